// The budgeted walks of the top items service: the folder breakdown and the cloud summary.
#include "core/storage/StorageAccountingPlan.hpp"
#include "core/storage/TopItemsService.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/runtime/CancellationToken.hpp"

#include <algorithm>
#include <set>

namespace pelko {


// Walks each folder within a shared entry budget and deadline. It collects one root item per
// folder, one item per direct non-link child, and the largest files across all folders. It stops
// early on a deadline, cancellation or exhausted budget and reports which one happened.
TopItemsRootAndChildScanResult TopItemsService::rootAndChildItemsWithReport(const std::vector<URL>& folders,
                                                                            bool includeHidden,
                                                                            std::optional<std::int64_t> maxVisited,
                                                                            std::optional<Deadline> deadline,
                                                                            std::int64_t topFileLimit) const {
    TopItemsRootAndChildScanResult report;
    std::optional<std::int64_t> remaining;
    // A budget below 1 is raised to 1 so the first folder still gets walked; no budget means no
    // limit.
    if (maxVisited) remaining = std::max<std::int64_t>(*maxVisited, 1);
    std::vector<TopItem> files;

    for (const auto& folder : folders) {
        if (deadlinePassed(deadline)) {
            report.didReachDeadline = true;
            break;
        }
        if (report.wasCancelled || platform::isCurrentTaskCancelled()) {
            report.wasCancelled = true;
            break;
        }
        if (remaining && *remaining < 1) {
            report.wasTruncated = true;
            break;
        }
        const auto status = fs::lstat(folder.path());
        // Missing paths, non-directories and packages are skipped silently, with no root item.
        if (!status || !status->isDirectory() || fs::hasPackageExtension(folder.path())) continue;

        FileSizeCalculator::DirectoryChildBreakdown breakdown;
        try {
            breakdown = fileSizeCalculator.directoryChildBreakdown(folder, {.includeHidden = includeHidden,
                                                                             .maxVisitedAfterRead = remaining,
                                                                             .deadline = deadline,
                                                                             .topFileLimit = topFileLimit});
        } catch (const platform::CancellationError&) {
            report.wasCancelled = true;
            break;
        } catch (const std::exception&) {
            // A failed walk still yields a root item with an empty size marked as not known, and
            // sets hadErrors; the loop goes on to the next folder.
            report.roots.push_back(makeItem(folder, {}, false));
            report.hadErrors = true;
            continue;
        }
        report.visitedEntryCount = satAdd(report.visitedEntryCount, breakdown.visitedEntryCount);
        // Example: 1000 left and a walk visiting 1200 leave 0, so the next folder trips the budget
        // check above.
        if (remaining) *remaining = std::max<std::int64_t>(*remaining - breakdown.visitedEntryCount, 0);
        report.wasTruncated = report.wasTruncated || breakdown.wasBudgetLimited;
        report.didReachDeadline = report.didReachDeadline || breakdown.didReachDeadline;
        report.hadErrors = report.hadErrors || breakdown.rootResult.suppressedErrorCount > 0;
        // On a deadline, this folder's files, root item and children are not added, while items
        // gathered from earlier folders remain.
        if (breakdown.didReachDeadline) break;

        for (const auto& file : breakdown.topFiles) files.push_back(makeItem(URL::file(file.path), file.size));

        const auto& total = breakdown.rootResult.size;
        // A zero total counts as known only when the folder is actually empty; otherwise the root
        // is flagged as unknown rather than 0 bytes.
        const bool knownTotal = total.allocatedBytes >= 1 || total.logicalBytes >= 1 || isEmptyFolder(folder.path(), includeHidden);
        report.roots.push_back(makeItem(folder, total, knownTotal));

        auto names = fs::listDirectory(folder.path());
        if (!names) continue;
        // The walk keys children by the folder's canonical path, so a folder reached through a
        // link still finds its children's sizes.
        const auto walkedFolder = canonicalPath(folder);
        for (const auto& name : *names) {
            if (!includeHidden && fs::isHiddenName(name)) continue;
            if (platform::isCurrentTaskCancelled()) {
                report.wasCancelled = true;
                break;
            }
            const auto path = fs::appendingPathComponent(folder.path(), name);
            const auto childStatus = fs::lstat(path);
            // Child links are left out even when the walk recorded a size under their name.
            if (childStatus && childStatus->isSymbolicLink()) continue;
            const bool isDirectory = childStatus && childStatus->isDirectory();
            const URL child(path, isDirectory);
            const auto walked = breakdown.childSizes.find(fs::appendingPathComponent(walkedFolder, name));
            if (walked != breakdown.childSizes.end()) {
                report.children.push_back(makeItem(child, walked->second));
            } else if (isDirectory) {
                report.children.push_back(makeItem(child, {}, isEmptyFolder(path, includeHidden)));
            } else if (auto size = fileSizeCalculator.resourceSize(child, true, true)) {
                report.children.push_back(makeItem(child, *size));
            }
        }
    }
    rankItems(files, false);
    // Ranks all collected files together and keeps at most topFileLimit, treating a negative limit
    // as 0; for example, 12 files and a limit of 5 keep the top 5.
    files.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(topFileLimit, 0, static_cast<std::int64_t>(files.size()))));
    report.files = std::move(files);
    return report;
}

std::pair<std::vector<TopItem>, std::vector<TopItem>> TopItemsService::rootAndChildItems(const std::vector<URL>& folders,
                                                                                         bool includeHidden) const {
    // Unbudgeted form: no visit limit, no deadline and a top-file limit of 0, so no files are
    // returned.
    auto report = rootAndChildItemsWithReport(folders, includeHidden, std::nullopt, std::nullopt, 0);
    return {std::move(report.roots), std::move(report.children)};
}

// Sums allocated and logical sizes over the folders, sharing one hardlink identity set across all
// walks. Excluded paths are passed under both standardized and canonical spellings, deduplicated
// by the set.
CloudStorageSummaryScanResult TopItemsService::cloudSummaryWithReport(const std::vector<URL>& folders,
                                                                      const CloudSummaryOptions& options) const {
    CloudStorageSummaryScanResult report;
    std::set<std::string> excludedSet;
    for (const auto& url : options.excluding) {
        excludedSet.insert(standardizedPath(url));
        excludedSet.insert(canonicalPath(url));
    }
    const std::vector<std::string> excluded(excludedSet.begin(), excludedSet.end());
    FileSizeCalculator::FileIdentitySet seenHardlinks;
    std::int64_t allocated = 0, logical = 0, cloud = 0;

    for (const auto& folder : folders) {
        // A missing folder is skipped before the cancellation, deadline and budget checks.
        if (!fs::exists(folder.path(), false)) continue;
        if (platform::isCurrentTaskCancelled()) {
            report.wasCancelled = true;
            break;
        }
        if (deadlinePassed(options.deadline)) {
            report.didReachDeadline = true;
            break;
        }
        // Example: a maxVisited of 500 after 450 visited leaves 50 for this folder; at 500 or more
        // the scan stops as truncated.
        const auto remaining = options.maxVisited - report.visitedEntryCount;
        if (remaining < 1) {
            report.wasTruncated = true;
            break;
        }
        FileSizeCalculationResult result;
        try {
            result = fileSizeCalculator.posixDirectorySizeResult(folder, seenHardlinks,
                                                                 {.excluding = excluded,
                                                                  .includeHidden = false,
                                                                  .maxVisitedEntries = remaining,
                                                                  .deadline = options.deadline,
                                                                  .progressIntervalEntries = 262144});
        } catch (const platform::CancellationError&) {
            report.wasCancelled = true;
            break;
        } catch (const std::exception&) {
            report.hadErrors = true;
            // A failing folder sets hadErrors and adds nothing to the totals.
            continue;
        }
        report.visitedEntryCount = satAdd(report.visitedEntryCount, result.visitedEntryCount);
        allocated = satAdd(allocated, result.size.allocatedBytes);
        logical = satAdd(logical, result.size.logicalBytes);
        // Cloud bytes count only the amount by which logical size exceeds allocated size, and only
        // when the option asks for it; for example, logical 900 and allocated 300 add 600.
        if (options.countsLogicalDeltaAsCloud && result.size.logicalBytes > result.size.allocatedBytes) {
            cloud = satAdd(cloud, result.size.logicalBytes - result.size.allocatedBytes);
        }
        report.hadErrors = report.hadErrors || result.suppressedErrorCount > 0;
        report.wasTruncated = report.wasTruncated || result.wasBudgetLimited;
        report.didReachDeadline = report.didReachDeadline || result.didReachDeadline;
        // A folder that hit its budget or deadline ends the loop, and folders after it are not
        // measured.
        if (result.wasBudgetLimited || result.didReachDeadline) break;
    }
    report.summary = CloudStorageSummary{
        .localBytes = allocated, .cloudBytes = cloud, .totalAllocatedBytes = allocated, .totalLogicalBytes = logical};
    return report;
}

}  // namespace pelko
