// TopItemsService: the largest items of the storage views: the largest files under folders,
// listings of given items and folders, a one-walk folder breakdown and a cloud-storage summary.
#pragma once

#include "models/StorageOverview.hpp"
#include "models/TopItem.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace pelko {

/// How a budgeted walk of the top items service ended; complete when no flag is set.
struct TopItemsScanFlags {
    bool wasTruncated = false;  ///< an entry budget or a depth limit cut the walk
    bool hadErrors = false;     ///< something could not be read and was skipped
    bool wasCancelled = false;
    bool didReachDeadline = false;

    bool isComplete() const noexcept { return !wasTruncated && !hadErrors && !wasCancelled && !didReachDeadline; }
    bool operator==(const TopItemsScanFlags&) const = default;
};

struct TopItemsRecursiveScanResult : TopItemsScanFlags {
    std::vector<TopItem> items{};  ///< ranked, largest first

    bool operator==(const TopItemsRecursiveScanResult&) const = default;
};

struct TopItemsRootAndChildScanResult : TopItemsScanFlags {
    std::vector<TopItem> roots{};     ///< one per measured folder, in the order given
    std::vector<TopItem> children{};  ///< the folders' direct children, in listing order
    std::vector<TopItem> files{};     ///< the largest files of all folders, ranked
    std::int64_t visitedEntryCount = 0;

    bool operator==(const TopItemsRootAndChildScanResult&) const = default;
};

struct CloudStorageSummaryScanResult : TopItemsScanFlags {
    CloudStorageSummary summary{};
    std::int64_t visitedEntryCount = 0;

    bool operator==(const CloudStorageSummaryScanResult&) const = default;
};

/// A value without state; every operation runs synchronously on the caller's thread and polls the
/// current task's cancellation. Items carry the URL as listed or enumerated and no dates; listings
/// rank by display size (the larger of allocated and logical bytes), stably.
class TopItemsService {
public:
    using Deadline = FileSizeCalculator::Deadline;

    struct LargestFilesOptions {
        std::int64_t limit = 0;       ///< items kept; below 1 returns nothing without touching the disk
        std::int64_t maxDepth = 0;    ///< 1 lists a folder root's direct children only
        std::int64_t maxVisited = 0;  ///< entry budget of each root (not of the whole call)
        bool allowSlowForPackages = false;  ///< walk a package whose own values carry no size
        bool includeHidden = false;
        bool preferAllocatedSize = false;  ///< rank by allocated bytes instead of display size
        std::vector<URL> excluding{};      ///< neither listed nor entered nor counted
        std::optional<Deadline> deadline{};  ///< looked at before each root and every 512 entries
    };

    FileSizeCalculator fileSizeCalculator{};

    // The largest files.

    TopItemsRecursiveScanResult topFilesRecursivelyWithReport(const std::vector<URL>& roots,
                                                              const LargestFilesOptions& options) const;
    std::vector<TopItem> topFilesRecursively(const std::vector<URL>& roots, const LargestFilesOptions& options) const {
        return topFilesRecursivelyWithReport(roots, options).items;
    }

    // Listings one level deep.

    /// The given items that exist and have a size, ranked, the first `limit`.
    std::vector<TopItem> sizedItems(const std::vector<URL>& items, std::int64_t limit, bool allowSlow,
                                    bool includeHidden) const;
    /// The given plain folders (packages left out); a folder whose size cannot be read is listed
    /// with size zero and sizeIsKnown false.
    std::vector<TopItem> directoryItems(const std::vector<URL>& folders, std::int64_t limit, bool allowSlow,
                                        bool includeHidden) const;
    /// The plain subfolders of the folders, as directoryItems lists them.
    std::vector<TopItem> childDirectories(const std::vector<URL>& folders, std::int64_t limit, bool allowSlow,
                                          bool includeHidden) const;
    /// Every child with a size, in listing order; throws platform::ErrorException when an existing
    /// folder cannot be listed.
    std::vector<TopItem> children(const URL& folder, bool allowSlow, bool includeHidden) const;
    /// The children of each folder that can be listed, concatenated.
    std::vector<TopItem> children(const std::vector<URL>& folders, bool allowSlow, bool includeHidden) const;
    std::vector<TopItem> topChildren(const URL& folder, std::int64_t limit, bool allowSlow, bool includeHidden) const;
    std::vector<TopItem> topChildren(const std::vector<URL>& folders, std::int64_t limit, bool allowSlow,
                                     bool includeHidden) const;
    /// The files and packages directly inside, each measured in full; throws the listing failure.
    std::vector<TopItem> topFiles(const URL& folder, std::int64_t limit, bool includeHidden) const;
    std::vector<TopItem> topFiles(const std::vector<URL>& folders, std::int64_t limit, bool includeHidden) const;

    // Budgeted walks.

    /// Each folder walked once for its total, its direct children and its largest files; the
    /// budget is shared by all folders.
    TopItemsRootAndChildScanResult rootAndChildItemsWithReport(const std::vector<URL>& folders, bool includeHidden,
                                                               std::optional<std::int64_t> maxVisited,
                                                               std::optional<Deadline> deadline,
                                                               std::int64_t topFileLimit) const;
    std::pair<std::vector<TopItem>, std::vector<TopItem>> rootAndChildItems(const std::vector<URL>& folders,
                                                                            bool includeHidden) const;

    struct CloudSummaryOptions {
        std::int64_t maxDepth = 0;           ///< accepted; has no effect
        std::int64_t maxVisited = 0;         ///< entry budget shared by all folders
        bool allowSlowForPackages = false;   ///< accepted; has no effect
        bool countsLogicalDeltaAsCloud = false;  ///< logical bytes above allocated ones count as cloud-only
        std::vector<URL> excluding{};
        std::optional<Deadline> deadline{};
    };
    CloudStorageSummaryScanResult cloudSummaryWithReport(const std::vector<URL>& folders,
                                                         const CloudSummaryOptions& options) const;
    CloudStorageSummary cloudSummary(const std::vector<URL>& folders, const CloudSummaryOptions& options) const {
        return cloudSummaryWithReport(folders, options).summary;
    }

    // Rules shared by the operations.

    /// A cloud item without a local copy (a cloud item whose download state is unknown counts).
    static bool isCloudPlaceholder(const FileSizeCalculator::ResourceSnapshot& values);
    /// Inside the current user's "Library/CloudStorage" or "Library/Mobile Documents", by the
    /// standardized or the canonical path.
    static bool isInsideCloudFolder(const URL& url);
    /// Offers an item to a list of at most `limit` items: a full list replaces its first smallest
    /// entry only by a strictly larger item.
    static void insertBounded(TopItem item, std::vector<TopItem>& list, std::int64_t limit, bool preferAllocatedSize);
    /// Stable, largest ranking key first.
    static void rankItems(std::vector<TopItem>& items, bool preferAllocatedSize);

private:
    static TopItem makeItem(const URL& url, SizeInfo size, bool sizeIsKnown = true);
    static bool deadlinePassed(const std::optional<Deadline>& deadline);
    /// A folder that lists without error and without entries (hidden ones count only when included).
    static bool isEmptyFolder(const std::string& path, bool includeHidden);
    /// Standardized and canonical paths of the excluded URLs, once each.
    static std::vector<std::string> exclusionPaths(const std::vector<URL>& excluding);
};

}  // namespace pelko
