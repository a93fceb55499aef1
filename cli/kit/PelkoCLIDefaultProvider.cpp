#include "cli/kit/PelkoCLIDefaultProvider.hpp"

#include "cli/kit/PelkoCLIInspectionQuery.hpp"
#include "cli/kit/PelkoCLIUserError.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/fs/Root.hpp"

namespace pelko {

namespace {

/// The answer of every request whose services come in a later build of the command line.
[[noreturn]] void notBuiltYet() {
    throw PelkoCLIUserError("This command is not built yet.", PelkoCLIExitCode::software);
}

}  // namespace

AppInspectionService PelkoCLIDefaultProvider::productionInspectionService() {
    const VendorProfileRegistry& vendors = VendorProfileRegistry::sharedDefault();
    return AppInspectionService(
        ArtifactScanner(), UninstallerDiscoveryService(), EntitlementsReader(), LaunchdScanner(), ReceiptScanner(),
        DeepInspectorService(vendors),
        KernelExtensionAssociationService(vendors, ReceiptScanner(), KernelExtensionService(FileSizeCalculator()),
                                          URL(fs::homeDirectory(), true)),
        ConfidenceScoringService());
}

PelkoCLIDefaultProvider::PelkoCLIDefaultProvider() : appInspectionService(productionInspectionService()) {}

PelkoCLIStatusPayload PelkoCLIDefaultProvider::status() { notBuiltYet(); }
PelkoCLIRuntimeDiagnostics PelkoCLIDefaultProvider::runtimeDiagnostics() { notBuiltYet(); }
PelkoCLIDoctorPayload PelkoCLIDefaultProvider::doctor() { notBuiltYet(); }
PelkoCLIOpenPayload PelkoCLIDefaultProvider::openApp() { notBuiltYet(); }
PelkoCLIStoragePayload PelkoCLIDefaultProvider::storageSummary(bool, const PelkoCLITextProgress&) { notBuiltYet(); }
PelkoCLIQuarantinePayload PelkoCLIDefaultProvider::quarantineList() { notBuiltYet(); }

PelkoCLIInspectionPayload PelkoCLIDefaultProvider::inspectApp(const URL& app,
                                                              const PelkoCLIInspectionProgress& progress) {
    return PelkoCLIInspectionQuery::inspect(appInspectionService, app, progress);
}

}  // namespace pelko
