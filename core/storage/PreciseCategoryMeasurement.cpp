// The precise measurement of one category: as one total, or root by root.
#include "core/storage/StorageDashboardService.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/WalkRoot.hpp"
#include "platform/runtime/Clock.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_set>

namespace pelko {

namespace {

std::optional<FileSizeCalculator::Deadline> requestDeadline(const StorageCategorySizeScanLimits& limits) {
    if (!limits.timeout) return std::nullopt;
    return std::chrono::steady_clock::now() + platform::secondsToDuration(std::max(*limits.timeout, 0.0));
}

/// Each exclusion by its own path and by the path it leads to, as the walk meets either.
std::vector<std::string> walkExclusionPaths(const std::vector<URL>& exclusions) {
    auto out = standardizedPaths(exclusions);
    for (const auto& exclusion : exclusions) out.push_back(canonicalPath(exclusion));
    return out;
}

/// A category's roots as a request handles them.
struct RequestRoots {
    /// Pruned: a duplicate, or an existing root inside another that is measured, is left out.
    std::vector<URL> listed;
    /// Standardized paths of the listed roots whose link leads elsewhere: listed, not measured.
    StringSet unmeasured;
    /// The roots that are measured, unpruned: those a documents root's cloud links are sought to.
    std::vector<URL> measured;
    /// The category's exclusions but those that are other categories' roots leading elsewhere:
    /// what such a root reaches is left to the category of the place it lies in.
    std::vector<URL> exclusions;
};

RequestRoots requestRoots(const StorageCategoryOwnership& owned, const StoragePlaces& places) {
    RequestRoots out;
    const auto& roots = owned.roots;
    for (const auto& root : roots) {
        if (places.leadsElsewhere(root, owned.categoryID)) {
            out.unmeasured.insert(standardizedPath(root));
        } else {
            out.measured.push_back(root);
        }
    }
    // A root that is not measured counts nothing below it, so it hides no other root.
    out.listed = pruneOverlappingRoots(roots, [&](const URL& root) { return !out.unmeasured.contains(standardizedPath(root)); });
    std::copy_if(owned.exclusions.begin(), owned.exclusions.end(), std::back_inserter(out.exclusions),
                 [&](const URL& exclusion) { return !places.isUnmeasuredRoot(exclusion); });
    return out;
}

bool deadlinePassed(const std::optional<FileSizeCalculator::Deadline>& deadline) {
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

/// The roots of a request, each opened once before any is walked and decided on the folder
/// opened: one whose link by then leads elsewhere, or would count what another root counts
/// (OpenedRootCheck), is listed without a size, as any root that leads elsewhere.
struct OpenedRequestRoot {
    const URL* url = nullptr;
    std::optional<fs::WalkRoot> opened;  ///< none when nothing could be opened at its path
    bool measured = false;
    std::vector<URL> exclusions;             ///< what it leaves out, pruned, as its row lists them
    std::vector<std::string> walkExclusions;  ///< the paths its walk leaves out
};

/// `exclusionsOf`: a root's exclusions before pruning.
std::vector<OpenedRequestRoot> openRequestRoots(const RequestRoots& roots, const StoragePlaces& places,
                                                StorageCategoryID category,
                                                const std::function<std::vector<URL>(const URL&)>& exclusionsOf) {
    std::vector<OpenedRequestRoot> out;
    std::vector<OpenedRootCheck::Root> checked;
    std::vector<std::size_t> checkedIndexes;
    for (const auto& root : roots.listed) {
        OpenedRequestRoot& r = out.emplace_back();
        r.url = &root;
        if (auto walkRoot = fs::WalkRoot::open(root.path())) r.opened.emplace(std::move(*walkRoot));
        r.measured = !roots.unmeasured.contains(standardizedPath(root)) && r.opened &&
                     !places.leadsElsewhere(root, r.opened->path(), category);
        if (!r.measured) continue;
        const auto unpruned = exclusionsOf(root);
        r.exclusions = pruneOverlappingRoots(unpruned);
        r.walkExclusions = walkExclusionPaths(unpruned);
        checked.push_back({standardizedPath(root), {r.opened->path(), r.walkExclusions}});
        checkedIndexes.push_back(out.size() - 1);
    }
    OpenedRootCheck check(std::move(checked));
    for (std::size_t i = 0; i < checkedIndexes.size(); ++i) {
        if (!check.admits(i)) out[checkedIndexes[i]].measured = false;
    }
    return out;
}

}  // namespace

std::vector<URL> StorageDashboardService::rootExclusions(StorageCategoryID category, const URL& root,
                                                         const std::vector<URL>& categoryRoots,
                                                         const std::vector<URL>& categoryExclusions) const {
    return pruneOverlappingRoots(unprunedRootExclusions(category, root, categoryRoots, categoryExclusions));
}

std::vector<URL> StorageDashboardService::unprunedRootExclusions(StorageCategoryID category, const URL& root,
                                                                 const std::vector<URL>& categoryRoots,
                                                                 const std::vector<URL>& categoryExclusions) const {
    // By canonical path too: the walk follows a root that is a link, and sees its target's paths.
    const std::vector<std::string> rootPaths{standardizedPath(root), canonicalPath(root)};
    std::vector<URL> out;
    for (const auto& exclusion : categoryExclusions) {
        if (isPathInsideAny(standardizedPath(exclusion), rootPaths) || isPathInsideAny(canonicalPath(exclusion), rootPaths)) {
            out.push_back(exclusion);
        }
    }
    if (category == StorageCategoryID::documents) {
        for (auto& child : pruneOverlappingRoots(cloudLinkedChildren(root, categoryRoots))) out.push_back(std::move(child));
    }
    return out;
}

FileSizeCalculationResult StorageDashboardService::walkCategoryRoot(const fs::WalkRoot& root,
                                                                    const std::vector<std::string>& excluding,
                                                                    std::optional<std::int64_t> remainingBudget,
                                                                    std::optional<FileSizeCalculator::Deadline> deadline,
                                                                    FileSizeCalculator::FileIdentitySet& seenHardlinks) const {
    return fileSizeCalculator.posixDirectorySizeResult(root, seenHardlinks,
                                                       {.excluding = excluding,
                                                        .includeHidden = true,
                                                        .maxVisitedEntries = remainingBudget,
                                                        .deadline = deadline,
                                                        .progressIntervalEntries = 262144});
}

StorageCategorySizeCalculationResult StorageDashboardService::calculatePreciseSizeResult(
    StorageCategoryID category, const StorageCategorySizeScanLimits& limits) const {
    using enum StorageCategorySizeTermination;
    StorageCategorySizeCalculationResult result;  // unavailable, nothing visited
    if (category == StorageCategoryID::free) return result;
    const auto owned = ownership(category, StorageCategoryRootScope::size, true);
    const auto homeURL = home();
    const auto places = storagePlaces(homeURL, categoryRootLists(homeURL, gamesRoots(homeURL, true)));
    const auto roots = requestRoots(owned, places);
    if (roots.listed.empty()) return result;

    const auto deadline = requestDeadline(limits);
    StringSet seenKeys;
    FileSizeCalculator::FileIdentitySet seenHardlinks;
    SizeInfo total;
    bool allComplete = true;
    bool measuredAny = false;
    const auto finish = [&](StorageCategorySizeTermination termination) {
        result.size = measuredAny ? std::optional<SizeInfo>(total) : std::nullopt;
        result.termination = measuredAny ? termination : unavailable;
        return result;
    };

    const auto opened = openRequestRoots(roots, places, category, [&](const URL& root) {
        return unprunedRootExclusions(category, root, roots.measured, roots.exclusions);
    });
    for (const auto& root : opened) {
        // A root that leads elsewhere adds nothing: its bytes are counted where it leads.
        if (!root.measured) continue;
        if (limits.maxVisitedEntries && result.visitedEntryCount >= *limits.maxVisitedEntries) return finish(budgetExceeded);
        if (deadlinePassed(deadline)) return finish(deadlineExceeded);
        if (!seenKeys.insert(root.opened->path()).second) continue;
        std::optional<std::int64_t> remaining;
        if (limits.maxVisitedEntries) remaining = *limits.maxVisitedEntries - result.visitedEntryCount;
        FileSizeCalculationResult walk;
        try {
            walk = walkCategoryRoot(*root.opened, root.walkExclusions, remaining, deadline, seenHardlinks);
        } catch (const platform::CancellationError&) {
            throw platform::CancellationError();
        } catch (const std::exception&) {
            ++result.suppressedErrorCount;
            allComplete = false;
            continue;
        }
        total.allocatedBytes = satAdd(total.allocatedBytes, walk.size.allocatedBytes);
        total.logicalBytes = satAdd(total.logicalBytes, walk.size.logicalBytes);
        result.visitedEntryCount = satAdd(result.visitedEntryCount, walk.visitedEntryCount);
        result.suppressedErrorCount = satAdd(result.suppressedErrorCount, walk.suppressedErrorCount);
        measuredAny = true;
        if (walk.didReachDeadline) return finish(deadlineExceeded);
        if (walk.wasBudgetLimited) return finish(budgetExceeded);
        allComplete = allComplete && walk.isComplete;
    }
    return finish(allComplete && result.suppressedErrorCount == 0 ? complete : partial);
}

std::optional<SizeInfo> StorageDashboardService::calculatePreciseSize(StorageCategoryID category) const {
    return calculatePreciseSizeResult(category, StorageCategorySizeScanLimits::unbounded()).size;
}

StorageCategoryRootContributionsResult StorageDashboardService::rootContributionsResult(
    StorageCategoryID category, StorageCategoryRootScope scope, bool includeDiscovered,
    const StorageCategorySizeScanLimits& limits) const {
    StorageCategoryRootContributionsResult result{.isComplete = true};
    if (category == StorageCategoryID::free) return result;
    const auto owned = ownership(category, scope, includeDiscovered);
    const auto homeURL = home();
    const auto places = storagePlaces(homeURL, categoryRootLists(homeURL, gamesRoots(homeURL, includeDiscovered)));
    const auto roots = requestRoots(owned, places);
    if (roots.listed.empty()) return result;

    const auto deadline = requestDeadline(limits);
    StringSet seenKeys;
    FileSizeCalculator::FileIdentitySet seenHardlinks;
    bool allComplete = true;
    auto opened = openRequestRoots(roots, places, category, [&](const URL& root) {
        return unprunedRootExclusions(category, root, roots.measured, roots.exclusions);
    });
    for (auto& root : opened) {
        if (!root.opened || !seenKeys.insert(root.opened->path()).second) continue;
        if (!root.measured) {
            // Listed without a size; its bytes are counted where it leads, so nothing is missing.
            result.contributions.push_back({.categoryID = category, .root = *root.url, .size = std::nullopt, .exclusions = {}});
            continue;
        }
        StorageCategoryRootContribution contribution{
            .categoryID = category, .root = *root.url, .size = std::nullopt, .exclusions = std::move(root.exclusions)};
        std::optional<std::int64_t> remaining;
        if (limits.maxVisitedEntries) remaining = *limits.maxVisitedEntries - result.visitedEntryCount;
        if ((remaining && *remaining < 1) || deadlinePassed(deadline)) {
            allComplete = false;
        } else {
            try {
                const auto walk =
                    walkCategoryRoot(*root.opened, root.walkExclusions, remaining, deadline, seenHardlinks);
                contribution.size = walk.size;
                result.visitedEntryCount = satAdd(result.visitedEntryCount, walk.visitedEntryCount);
                result.suppressedErrorCount = satAdd(result.suppressedErrorCount, walk.suppressedErrorCount);
                allComplete = allComplete && walk.isComplete;
            } catch (const platform::CancellationError&) {
                // The per-root view never fails, not even when cancelled: the root is listed without a size.
                allComplete = false;
            } catch (const std::exception&) {
                // The per-root view never fails: a root that could not be walked is listed without a size.
                allComplete = false;
            }
        }
        result.contributions.push_back(std::move(contribution));
    }
    sortRootContributions(result.contributions);
    result.isComplete = allComplete && result.suppressedErrorCount == 0;
    return result;
}

std::vector<StorageCategoryRootContribution> StorageDashboardService::rootContributions(
    StorageCategoryID category, StorageCategoryRootScope scope, bool includeDiscovered) const {
    return rootContributionsResult(category, scope, includeDiscovered, StorageCategorySizeScanLimits::unbounded())
        .contributions;
}

}  // namespace pelko
