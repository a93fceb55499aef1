/*
 * Sizes an app's bundle through the service's one size calculator in two ways: as a single item
 * with every measurement option on, or as a tree walk that counts hidden entries and stops at the
 * caller's visit budget or deadline. Neither method catches what the calculator throws.
 */
#include "core/inspection/AppsService.hpp"

namespace pelko {

// Only the size of the item result is returned; anything else the result carries is dropped.
SizeInfo AppsService::calculateAppSize(const AppEntity& app) const {
    return fileSizeCalculator
        .itemSizeResult(app.bundleURL, FileSizeCalculator::SizeOptions::everything())
        .size;
}

// Nothing is excluded, so the whole bundle tree counts; an absent budget or deadline is passed on
// as absent.
FileSizeCalculationResult AppsService::calculateAppSizeResult(const AppEntity& app,
                                                              std::optional<std::int64_t> maxVisitedEntries,
                                                              std::optional<FileSizeCalculator::Deadline> deadline) const {
    // Progress every 262,144 entries with nobody listening: the walk's cheapest setting.
    return fileSizeCalculator.posixDirectorySizeResult(app.bundleURL, {.excluding = {},
                                                                       .includeHidden = true,
                                                                       .maxVisitedEntries = maxVisitedEntries,
                                                                       .deadline = deadline,
                                                                       .progressIntervalEntries = 262144,
                                                                       .onProgress = {}});
}

}  // namespace pelko
