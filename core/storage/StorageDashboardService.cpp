/*
 * Builds the service from a Configuration, moving each override in, and answers the calls that
 * need no walk. The home folder, vendor index and discovery cache are each the override when one
 * was given, else the shared default, chosen again at every call. The initial overview reads the
 * system volume once.
 */
#include "core/storage/StorageDashboardService.hpp"

#include "core/vendors/VendorPathHintIndex.hpp"
#include "platform/fs/Root.hpp"

#include <algorithm>
#include <thread>

namespace pelko {

// Delegates with an all-default Configuration, so the shipped signature registry is loaded here.
StorageDashboardService::StorageDashboardService() : StorageDashboardService(Configuration{}) {}

StorageDashboardService::StorageDashboardService(Configuration configuration)
    : volumeInfoClient(std::move(configuration.volumeInfoClient)),
      fileSizeCalculator(configuration.fileSizeCalculator),
      signatureRegistry(std::move(configuration.signatureRegistry)),
      volumeLocationChecker(std::move(configuration.volumeLocationChecker)),
      vendorHints_(std::move(configuration.vendorHints)),
      homeDirectoryOverride_(std::move(configuration.homeDirectory)),
      accountingRootOverride_(std::move(configuration.accountingRoots)),
      gameMarkerDiscoveryBasesOverride_(std::move(configuration.gameMarkerDiscoveryBases)),
      markerDiscoveryCache_(std::move(configuration.markerDiscoveryCache)),
      partitionWalkThreads_(configuration.partitionWalkThreads.value_or(
          // A few threads reach most of what the disk gives; the rest of the machine stays free.
          std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4))) {}

URL StorageDashboardService::home() const {
    // Without an override, the home folder is read on every call rather than kept.
    return homeDirectoryOverride_ ? *homeDirectoryOverride_ : URL::folder(fs::homeDirectory());
}

const VendorPathHintIndex& StorageDashboardService::vendorIndex() const {
    return vendorHints_ ? *vendorHints_ : VendorPathHintIndex::sharedDefault();
}

MarkerRootsDiscoveryCache& StorageDashboardService::discoveryCache() const {
    // Returns a reference either to the cache behind the held override pointer or to the one
    // MarkerRootsDiscoveryCache::shared() points to.
    return markerDiscoveryCache_ ? *markerDiscoveryCache_ : *MarkerRootsDiscoveryCache::shared();
}

StorageOverview StorageDashboardService::initialOverview() const {
    const auto volume = volumeInfoClient.systemVolume();
    StorageOverview overview;
    overview.volumeName = volume.name;
    overview.totalBytes = volume.totalBytes;
    overview.availableBytes = volume.availableBytes;
    overview.physicalAvailableBytes = volume.physicalAvailableBytes;
    for (const auto category : allCases<StorageCategoryID>()) {
        // Each category except free gets an entry with only its id set, in allCases order.
        if (category != StorageCategoryID::free) overview.categories.push_back({.id = category});
    }
    return overview;
}

std::optional<VendorPathHint> StorageDashboardService::vendorHint(const URL& url, StorageCategoryID category) const {
    return vendorIndex().hint(url, category);
}

std::vector<URL> StorageDashboardService::vendorRoots(StorageCategoryID category) const {
    return vendorIndex().roots(category);
}

}  // namespace pelko
