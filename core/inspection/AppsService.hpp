// AppsService: app discovery and app sizing for the main application, over the one discovery client
// and the one size calculator.
#pragma once

#include "models/AppEntity.hpp"
#include "system/measurement/FileSizeCalculator.hpp"
#include "system/scanners/AppDiscoveryClient.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace pelko {

struct AppsService {
    AppDiscoveryClient appDiscovery;
    FileSizeCalculator fileSizeCalculator;

    AppsService(AppDiscoveryClient appDiscovery, FileSizeCalculator fileSizeCalculator)
        : appDiscovery(std::move(appDiscovery)), fileSizeCalculator(fileSizeCalculator) {}

    std::vector<AppEntity> discoverApps() const { return appDiscovery.discoverApplications(); }
    ApplicationDiscoveryResult discoverAppsResult() const { return appDiscovery.discoverApplicationsResult(); }

    /// The bundle's size, hidden entries and slow walks included. Throws what the measurement throws.
    SizeInfo calculateAppSize(const AppEntity& app) const;
    /// The bundle's tree walk within an optional visit budget and deadline. Throws what the walk throws.
    FileSizeCalculationResult calculateAppSizeResult(const AppEntity& app, std::optional<std::int64_t> maxVisitedEntries,
                                                     std::optional<FileSizeCalculator::Deadline> deadline) const;
};

}  // namespace pelko
