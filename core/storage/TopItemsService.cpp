// The shared rules of the top items service and the largest-files walk.
#include "core/storage/TopItemsService.hpp"

#include "core/storage/StorageAccountingPlan.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/runtime/CancellationToken.hpp"

#include <algorithm>
#include <set>

namespace pelko {

namespace {

std::int64_t rankingKey(const TopItem& item, bool preferAllocatedSize) {
    if (!item.sizeIsKnown) return 0;
    return preferAllocatedSize ? item.size.allocatedBytes : std::max(item.size.allocatedBytes, item.size.logicalBytes);
}

bool isPackage(const fs::FileStatus& status, std::string_view path) {
    return status.isDirectory() && fs::hasPackageExtension(path);
}

}  // namespace

std::vector<std::string> TopItemsService::exclusionPaths(const std::vector<URL>& excluding) {
    std::set<std::string> paths;
    for (const auto& url : excluding) {
        paths.insert(standardizedPath(url));
        paths.insert(canonicalPath(url));
    }
    return {paths.begin(), paths.end()};
}

bool TopItemsService::deadlinePassed(const std::optional<Deadline>& deadline) {
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

TopItem TopItemsService::makeItem(const URL& url, SizeInfo size, bool sizeIsKnown) {
    return TopItem{.url = url, .name = url.lastPathComponent(), .size = size, .sizeIsKnown = sizeIsKnown};
}

bool TopItemsService::isEmptyFolder(const std::string& path, bool includeHidden) {
    auto names = fs::listDirectory(path);
    if (!names) return false;
    return std::all_of(names->begin(), names->end(),
                       [includeHidden](const std::string& name) { return !includeHidden && fs::isHiddenName(name); });
}

bool TopItemsService::isCloudPlaceholder(const FileSizeCalculator::ResourceSnapshot& values) {
    using State = FileSizeCalculator::CloudDownloadState;
    if (!values.isUbiquitous) return false;
    return values.cloudDownloadState != State::current && values.cloudDownloadState != State::downloaded;
}

bool TopItemsService::isInsideCloudFolder(const URL& url) {
    const URL home(fs::standardizePath(fs::homeDirectory()), true);
    const std::vector<std::string> cloudFolders{home.appendingPathComponent("Library/CloudStorage", true).path(),
                                                home.appendingPathComponent("Library/Mobile Documents", true).path()};
    return isPathInsideAny(standardizedPath(url), cloudFolders) || isPathInsideAny(canonicalPath(url), cloudFolders);
}

void TopItemsService::insertBounded(TopItem item, std::vector<TopItem>& list, std::int64_t limit,
                                    bool preferAllocatedSize) {
    if (limit < 1) return;
    if (static_cast<std::int64_t>(list.size()) < limit) {
        list.push_back(std::move(item));
        return;
    }
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (rankingKey(list[i], preferAllocatedSize) < rankingKey(list[smallest], preferAllocatedSize)) smallest = i;
    }
    // Ties keep the item already listed.
    if (rankingKey(list[smallest], preferAllocatedSize) >= rankingKey(item, preferAllocatedSize)) return;
    list[smallest] = std::move(item);
}

void TopItemsService::rankItems(std::vector<TopItem>& items, bool preferAllocatedSize) {
    std::stable_sort(items.begin(), items.end(), [preferAllocatedSize](const TopItem& a, const TopItem& b) {
        return rankingKey(a, preferAllocatedSize) > rankingKey(b, preferAllocatedSize);
    });
}

TopItemsRecursiveScanResult TopItemsService::topFilesRecursivelyWithReport(const std::vector<URL>& roots,
                                                                           const LargestFilesOptions& options) const {
    TopItemsRecursiveScanResult report;
    if (options.limit < 1) return report;
    const auto excluded = exclusionPaths(options.excluding);
    FileSizeCalculator::FileIdentitySet seen;
    std::vector<TopItem> kept;
    kept.reserve(static_cast<std::size_t>(std::min<std::int64_t>(options.limit, 4096)));

    const auto offer = [&](const URL& url, const fs::FileStatus& status, bool package) {
        const bool isDirectory = status.isDirectory();
        const auto values = FileSizeCalculator::resourceSnapshot(status, isDirectory);
        const auto sizes = FileSizeCalculator::sizeInfo(values, true).value_or(SizeInfo{});
        auto allocated = sizes.allocatedBytes;
        auto logical = sizes.logicalBytes;
        const auto& allocatedValue = isDirectory ? values.totalFileAllocatedSize : values.fileAllocatedSize;
        const auto& logicalValue = isDirectory ? values.totalFileSize : values.fileSize;
        if (options.preferAllocatedSize && allocated == 0 && logical >= 1 && !allocatedValue &&
            !isCloudPlaceholder(values) && !isInsideCloudFolder(url)) {
            allocated = logical;
        }
        if (package && !allocatedValue && !logicalValue && options.allowSlowForPackages) {
            try {
                const auto full = fileSizeCalculator.itemSizeResult(
                    url, {.allowSlow = true,
                          .includeHidden = options.includeHidden,
                          .includeCloudMetadata = true,
                          .countsLogicalAsAllocatedWhenMissing = true});
                allocated = full.size.allocatedBytes;
                logical = full.size.logicalBytes;
            } catch (const platform::CancellationError&) {
                report.wasCancelled = true;  // the walk looks at the flag before its next entry
            } catch (const std::exception&) {
                // The package keeps the sizes of its own values.
            }
        }
        insertBounded(makeItem(url, {allocated, logical}), kept,
                      options.limit, options.preferAllocatedSize);
    };
    /// Hard links count once over all roots.
    const auto firstSighting = [&seen](const fs::FileStatus& status) {
        return seen.insert({status.device, status.inode}).second;
    };

    for (const auto& root : roots) {
        if (!fs::exists(root.path(), false)) continue;
        if (deadlinePassed(options.deadline)) {
            report.didReachDeadline = true;
            break;
        }
        if (report.wasCancelled || platform::isCurrentTaskCancelled()) {
            report.wasCancelled = true;
            break;
        }
        if (isPathInsideAny(standardizedPath(root), excluded)) continue;
        const auto rootStatus = fs::lstat(root.path());
        if (!rootStatus) {
            report.hadErrors = true;
            continue;
        }
        if (rootStatus->isSymbolicLink()) continue;
        const bool rootIsPackage = isPackage(*rootStatus, root.path());
        if (rootStatus->isRegularFile() || rootIsPackage) {
            if (rootStatus->isRegularFile() && !firstSighting(*rootStatus)) continue;
            offer(root, *rootStatus, rootIsPackage);
            continue;
        }

        fs::DirectoryEnumerator walk(root.path(), {.recursive = true,
                                                   .skipsHiddenFiles = !options.includeHidden,
                                                   .skipsPackageDescendants = true,
                                                   .errorHandler = [&report](const std::string&, const platform::Error&) {
                                                       report.hadErrors = true;
                                                       return true;
                                                   }});
        std::int64_t visited = 0;
        while (const auto* entry = walk.next()) {
            if (platform::isCurrentTaskCancelled()) {
                report.wasCancelled = true;
                break;
            }
            if (isPathInsideAny(entry->path, excluded)) {
                walk.skipDescendants();
                continue;
            }
            if (++visited > options.maxVisited) {
                report.wasTruncated = true;
                break;
            }
            if (visited % 512 == 0 && deadlinePassed(options.deadline)) {
                report.didReachDeadline = true;
                break;
            }
            if (static_cast<std::int64_t>(entry->depth) > options.maxDepth) {
                walk.skipDescendants();
                report.wasTruncated = true;
                continue;
            }
            const auto status = walk.status();
            if (!status) {
                report.hadErrors = true;
                continue;
            }
            if (status->isSymbolicLink()) continue;
            const bool package = isPackage(*status, entry->path);
            if (!status->isRegularFile() && !package) continue;
            if (status->isRegularFile() && !firstSighting(*status)) continue;
            offer(URL(entry->path, status->isDirectory()), *status, package);
        }
    }
    rankItems(kept, options.preferAllocatedSize);
    report.items = std::move(kept);
    return report;
}

}  // namespace pelko
