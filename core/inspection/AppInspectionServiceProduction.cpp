/*
 * Builds the production service from default collaborators; the deep inspector and
 * kernel-extension associator share the given vendor registry, the parameterless form passing the
 * process-wide default. The associator is given the home folder as it stands when production is
 * called.
 */
#include "core/inspection/AppInspectionService.hpp"

#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/fs/Root.hpp"

namespace pelko {

AppInspectionService AppInspectionService::production() { return production(VendorProfileRegistry::sharedDefault()); }

AppInspectionService AppInspectionService::production(const VendorProfileRegistry& vendors) {
    return AppInspectionService(
        ArtifactScanner(), UninstallerDiscoveryService(), EntitlementsReader(), LaunchdScanner(), ReceiptScanner(),
        DeepInspectorService(vendors),
        KernelExtensionAssociationService(vendors, ReceiptScanner(), KernelExtensionService(FileSizeCalculator()),
                                          URL::folder(fs::homeDirectory())),
        ConfidenceScoringService());
}

}  // namespace pelko
