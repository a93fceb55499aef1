// A temp Mac home for storage accounting tests, and a dashboard service over it with a vendor
// index of the test's own profiles and a marker discovery cache on a test clock.
#pragma once

#include "core/storage/StorageDashboardService.hpp"
#include "core/vendors/VendorPathHintIndex.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/runtime/TestClock.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace pelko::storagetest {

class StorageServiceTest : public ::testing::Test {
protected:
    explicit StorageServiceTest(bool traversable = false)
        : root_(testing::MacRootOptions{.traversable = traversable, .home = "/Users/ann"}) {}

    /// A service over the home "/Users/ann" with the built-in signatures. The vendor index is
    /// built now, from what exists on disk at this moment.
    StorageDashboardService service(const std::vector<VendorProfile>& vendors = {},
                                    std::optional<std::vector<URL>> discoveryBases = std::nullopt,
                                    std::optional<std::vector<StorageAccountingRoot>> accountingRoots = std::nullopt,
                                    std::optional<std::size_t> partitionWalkThreads = std::nullopt) {
        StorageDashboardService::Configuration configuration;
        configuration.partitionWalkThreads = partitionWalkThreads;
        configuration.accountingRoots = std::move(accountingRoots);
        configuration.signatureRegistry = StorageSignatureRegistry::builtIn();
        configuration.vendorHints = std::make_shared<VendorPathHintIndex>(VendorProfileRegistry(vendors), home_);
        configuration.gameMarkerDiscoveryBases = std::move(discoveryBases);
        configuration.markerDiscoveryCache = cache_;
        StorageDashboardService s(std::move(configuration));
        s.setGameMarkerDiscoveryObserver([this] { ++discoveryWalks_; });
        return s;
    }

    std::string home(std::string_view relative) const { return "/Users/ann/" + std::string(relative); }

    testing::MacRoot root_;
    URL home_{"/Users/ann", true};
    std::shared_ptr<platform::TestClock> clock_ = std::make_shared<platform::TestClock>();
    std::shared_ptr<MarkerRootsDiscoveryCache> cache_ = std::make_shared<MarkerRootsDiscoveryCache>(clock_);
    std::atomic<int> discoveryWalks_{0};
};

}  // namespace pelko::storagetest
