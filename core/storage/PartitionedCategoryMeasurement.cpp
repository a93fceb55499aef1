// The partitioned pass: every category of the volume sized in one walk over the accounting plan.
#include "core/storage/StorageDashboardService.hpp"
#include "core/storage/detail/PartitionClassification.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/WalkRoot.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/Clock.hpp"
#include "system/measurement/PartitionedFileSizeCalculationResult.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace pelko {

namespace {

using Clock = std::chrono::steady_clock;
using enum StorageCategorySizeTermination;

void addSize(SizeInfo& total, const SizeInfo& size) {
    total.allocatedBytes = satAdd(total.allocatedBytes, size.allocatedBytes);
    total.logicalBytes = satAdd(total.logicalBytes, size.logicalBytes);
}

// A category missing from totals starts from a default SizeInfo through operator[].
void addSizes(std::map<StorageCategoryID, SizeInfo>& totals, const std::map<StorageCategoryID, SizeInfo>& sizes) {
    for (const auto& [category, size] : sizes) addSize(totals[category], size);
}

/// What the pass gathers from its roots' walks.
struct PassTotals {
    std::map<StorageCategoryID, SizeInfo> sizes;
    std::map<std::string, std::map<StorageCategoryID, SizeInfo>> bucketSizes;
    std::map<std::string, std::int64_t> bucketFileCounts;
    std::int64_t cloneProbeCount = 0;
    std::vector<APFSSharedBlockObservation> cloneObservations;
    std::set<std::string> protectedPaths;

    // Merges one root's walk into the pass. Bucket file counts below zero are clamped to zero
    // before adding. Clone observations are moved out of the walk, which is why the walk is taken
    // by non-const reference. Protected paths go into a set, so a path reported by several roots
    // appears once. The error counters go straight into the result.
    void add(PartitionedFileSizeCalculationResult& walk, StoragePartitionCalculationResult& result) {
        addSizes(sizes, walk.sizes);
        for (const auto& [bucket, categorySizes] : walk.bucketCategorySizes) addSizes(bucketSizes[bucket], categorySizes);
        for (const auto& [bucket, count] : walk.bucketFileCounts) {
            auto& total = bucketFileCounts[bucket];
            total = satAdd(total, std::max<std::int64_t>(count, 0));
        }
        cloneProbeCount = satAdd(cloneProbeCount, walk.cloneProbeCount);
        std::move(walk.cloneObservations.begin(), walk.cloneObservations.end(), std::back_inserter(cloneObservations));
        protectedPaths.insert(walk.ftsPOSIXModeProtectedBlockingAccessDeniedPaths.begin(),
                              walk.ftsPOSIXModeProtectedBlockingAccessDeniedPaths.end());

        result.visitedEntryCount = satAdd(result.visitedEntryCount, walk.visitedEntryCount);
        result.suppressedErrorCount = satAdd(result.suppressedErrorCount, walk.suppressedErrorCount);
        result.blockingAccessDeniedErrorCount =
            satAdd(result.blockingAccessDeniedErrorCount, walk.blockingAccessDeniedErrorCount);
        result.systemDataGapCount = satAdd(result.systemDataGapCount, walk.systemDataGapCount);
        result.incompleteBucketIDs.insert(walk.incompleteBucketIDs.begin(), walk.incompleteBucketIDs.end());
        result.ftsBlockingErrorCount = satAdd(result.ftsBlockingErrorCount, walk.ftsBlockingErrorCount);
        result.ftsBlockingAccessDeniedErrorCount =
            satAdd(result.ftsBlockingAccessDeniedErrorCount, walk.ftsBlockingAccessDeniedErrorCount);
        result.ftsSystemDataGapCount = satAdd(result.ftsSystemDataGapCount, walk.ftsSystemDataGapCount);
        result.cloneProbeBlockingErrorCount = satAdd(result.cloneProbeBlockingErrorCount, walk.cloneProbeBlockingErrorCount);
        result.cloneProbeBlockingAccessDeniedErrorCount =
            satAdd(result.cloneProbeBlockingAccessDeniedErrorCount, walk.cloneProbeBlockingAccessDeniedErrorCount);
        result.cloneProbeSystemDataGapCount = satAdd(result.cloneProbeSystemDataGapCount, walk.cloneProbeSystemDataGapCount);
        for (const auto& [error, count] : walk.cloneProbeFailureErrnoCounts) {
            auto& total = result.cloneProbeFailureErrnoCounts[error];
            total = satAdd(total, count);
        }
    }
};

}  // namespace

// The order of steps matters. The category root lists need the game roots, the places need the
// root lists, and roots are claimed only after those that lead elsewhere have been removed.
PartitionClassificationContext StorageDashboardService::partitionClassificationContext(const URL& home) const {
    using enum StorageCategoryID;
    PartitionClassificationContext context;
    // The pass always looks afresh; a complete pass seeds the cache for later discoveries.
    context.discovery = discoverGameMarkerRoots(home, true);
    context.gameRoots = gameRoots(home, context.discovery.roots);

    for (const auto& [extension, category] : signatureRegistry.packageCategoryByExtension()) {
        context.extensionCategories.emplace(extension, category);
    }
    // "app" always maps to apps, whatever the registry maps it to.
    context.extensionCategories["app"] = apps;

    context.categoryRootLists = categoryRootLists(home, context.gameRoots);
    // A root whose link leads elsewhere claims nothing and is not walked: what it reaches keeps
    // the category of the place it lies in.
    context.places = storagePlaces(home, context.categoryRootLists);
    for (auto& [category, roots] : context.categoryRootLists) {
        std::erase_if(roots, [&, category = category](const URL& root) { return context.places.leadsElsewhere(root, category); });
        for (const auto& root : roots) claimRootPath(context.rootCategories, canonicalPath(root), category);
    }
    std::vector<URL> systemFolders{home.appendingPathComponent("Library", true)};
    for (const char* path : {"/Library", "/System", "/private/var", "/usr", "/Users/Shared"}) {
        systemFolders.push_back(URL::folder(path));
    }
    // The system folders are system data only where no category lists that very folder.
    for (const auto& folder : systemFolders) claimRootPath(context.rootCategories, canonicalPath(folder), systemData);
    // Collects every claimed path whose final category is not system data.
    for (const auto& [path, category] : context.rootCategories) {
        if (category != systemData) context.nonSystemDataRootPaths.push_back(path);
    }

    for (const auto& root : developmentRoots(home)) {
        if (auto name = hiddenHomeTopLevelName(root, home)) context.developmentHiddenNames.insert(std::move(*name));
    }

    struct Keyed {
        std::string path;
        std::size_t length;
    };
    std::vector<Keyed> contribution;
    for (const auto& root : systemDataContributionRootList(home)) {
        auto path = canonicalPath(root);
        const auto length = pathLength(path);
        contribution.push_back({std::move(path), length});
    }
    // Longest paths come first, and the stable sort keeps list order among equal lengths. A nested
    // root such as "<p>/Caches" therefore comes before "<p>".
    std::stable_sort(contribution.begin(), contribution.end(),
                     [](const Keyed& a, const Keyed& b) { return a.length > b.length; });
    for (auto& keyed : contribution) context.contributionRootPaths.push_back(std::move(keyed.path));

    for (const auto& root : communicationRoots(home)) context.communicationRootPaths.insert(canonicalPath(root));
    // Override roots whose default category is communication also count as communication roots.
    if (accountingRootOverride_) {
        for (const auto& root : *accountingRootOverride_) {
            if (root.defaultCategory == communication) context.communicationRootPaths.insert(canonicalPath(root.url));
        }
    }
    return context;
}

// With an override the plan is exactly the override's roots, and no category roots are added.
// Otherwise the base roots come first: the home as documents without its Library, then the Library
// and system folders as system data, /Applications as apps, the default accounting roots, and
// other users' homes as system data.
std::vector<AccountingPlanRoot> StorageDashboardService::accountingPlan(const URL& home,
                                                                        const PartitionClassificationContext& context) const {
    using enum StorageCategoryID;
    std::vector<AccountingPlanRoot> plan;
    if (accountingRootOverride_) {
        for (const auto& root : *accountingRootOverride_) plan.push_back({root.url, root.defaultCategory, root.exclusions});
        return plan;
    }
    const auto library = home.appendingPathComponent("Library", true);
    plan.push_back({home, documents, {library}});
    plan.push_back({library, systemData, {}});
    plan.push_back({URL::folder("/Applications"), apps, {}});
    plan.push_back({URL::folder("/System"), systemData, {URL::folder("/System/Volumes")}});
    for (const char* path : {"/Library", "/private/var", "/usr", "/Users/Shared"}) {
        plan.push_back({URL::folder(path), systemData, {}});
    }
    for (const auto& root : defaultAccountingRoots()) plan.push_back({root.url, root.defaultCategory, root.exclusions});
    for (const auto& folder : otherUserHomeFolders(home)) plan.push_back({folder, systemData, {}});

    std::vector<std::string> basePaths;
    for (const auto& root : plan) basePaths.push_back(canonicalPath(root.url));
    // Category roots outside every base root are walked as roots of their own.
    for (const auto& [category, roots] : context.categoryRootLists) {
        for (const auto& root : roots) {
            // A category root outside every base, such as a Steam library on another disk, is
            // appended with its category and no exclusions. The device check below may still drop
            // it.
            if (!isPathInsideAny(canonicalPath(root), basePaths)) plan.push_back({root, category, {}});
        }
    }
    return plan;
}

// Sizes every category in one pass. The steps are: set the limits, build the context and sorted
// plan, open each root once, walk the kept roots in order with a share of the remaining budget and
// time, merge each walk, then decide the termination and derive the statistics.
StoragePartitionCalculationResult StorageDashboardService::calculatePartitionedCategorySizesResult(
    StorageDashboardPartitionScanMode mode, const std::optional<StoragePartitionScanLimits>& limits,
    bool fullDiskAccessConfirmed, const PartitionUpdateHandler& onUpdate) const {
    // The fast snapshot ignores the limits passed in and uses the automatic preview limits.
    const auto effective = mode == StorageDashboardPartitionScanMode::dashboardFastSnapshot
                               ? std::optional<StoragePartitionScanLimits>(StoragePartitionScanLimits::automaticPreview())
                               : limits;
    const std::optional<std::int64_t> budget = effective ? effective->maxVisitedEntries : std::nullopt;
    std::optional<Clock::time_point> deadline;
    if (effective && effective->timeout) {
        // A negative timeout is clamped to zero. The deadline is then now, so the first loop check
        // stops with deadlineExceeded unless the budget stops it first.
        deadline = Clock::now() + platform::secondsToDuration(std::max(*effective->timeout, 0.0));
    }

    const URL homeURL(canonicalPath(home()), true);
    const auto context = partitionClassificationContext(homeURL);
    const auto& discovery = context.discovery;
    // If the identity of "/" cannot be read, no root is dropped for being on another device.
    const auto rootIdentity = FileSizeCalculator::fileIdentity(URL::folder("/"));

    auto plan = accountingPlan(homeURL, context);
    sortAccountingPlan(plan, homeURL);

    // Each root is opened once, here; what is decided about it below and what its walk counts are
    // the folder opened then, whatever its links lead to by the time it is walked.
    StoragePartitionCalculationResult result;
    std::vector<AccountingPlanRoot> kept;
    std::vector<fs::WalkRoot> opened;
    std::vector<OpenedRootCheck::Root> openedPlaces;
    for (auto& root : plan) {
        // A root that the roots already kept cover is not opened.
        if (planCovers(kept, canonicalPath(root.url))) continue;
        auto walkRoot = fs::WalkRoot::open(root.url.path());
        if (!walkRoot) {
            // An error code of 0 is counted as EIO. ENOENT skips the root silently. Any other
            // error counts as a probe failure, and EACCES or EPERM also counts as access denied.
            const int error = walkRoot.errorCode() != 0 ? walkRoot.errorCode() : EIO;
            if (error == ENOENT) continue;
            ++result.rootProbeFailureCount;
            ++result.rootProbeFailureErrnoCounts[error];
            if (error == EACCES || error == EPERM) ++result.rootProbeAccessDeniedErrorCount;
            continue;
        }
        // Other volumes are not part of this one's accounting.
        if (rootIdentity && walkRoot->status().device != rootIdentity->device) continue;
        // openedPlaces, kept and opened are appended together, so index i names the same root in
        // each; openedCheck.admits(i) and the loop below rely on this.
        openedPlaces.push_back({standardizedPath(root.url), {walkRoot->path(), canonicalPaths(root.exclusions)}});
        kept.push_back(std::move(root));
        opened.push_back(std::move(*walkRoot));
    }
    OpenedRootCheck openedCheck(std::move(openedPlaces));
    // True when the list for the root's default category holds a URL with the same standardized
    // path.
    const auto isCategoryRoot = [&](const AccountingPlanRoot& root) {
        return std::any_of(context.categoryRootLists.begin(), context.categoryRootLists.end(), [&](const auto& list) {
            return list.first == root.defaultCategory &&
                   std::any_of(list.second.begin(), list.second.end(),
                               [&](const URL& url) { return standardizedPath(url) == standardizedPath(root.url); });
        });
    };

    result.markerDiscoverySuppressedErrorCount = discovery.suppressedErrorCount;
    result.markerDiscoveryBlockingErrorCount = discovery.blockingErrorCount;
    result.markerDiscoveryBlockingAccessDeniedErrorCount = discovery.blockingAccessDeniedErrorCount;
    // These totals start from the probe failures and the discovery, and the walks add to them
    // through totals.add.
    result.suppressedErrorCount = satAdd(result.rootProbeFailureCount, discovery.suppressedErrorCount);
    result.blockingAccessDeniedErrorCount =
        satAdd(result.rootProbeAccessDeniedErrorCount, discovery.blockingAccessDeniedErrorCount);
    // The running termination starts as partial when any root failed to open or the discovery was
    // incomplete.
    auto running = result.rootProbeFailureCount > 0 || !discovery.isComplete ? partial : complete;

    PassTotals totals;
    // One set goes to every root's walk, so file identities seen under one root are known to the
    // roots after it.
    FileSizeCalculator::FileIdentitySet seenHardlinks;
    std::optional<StorageCategorySizeTermination> stop;
    const std::size_t n = kept.size();
    for (std::size_t i = 0; i < n && !stop; ++i) {
        platform::checkCancellation();
        std::optional<std::int64_t> remaining;
        if (budget) {
            // The remaining budget is the overall budget minus the entries visited by all earlier
            // roots.
            remaining = *budget - result.visitedEntryCount;
            if (*remaining <= 0) {
                stop = budgetExceeded;
                break;
            }
        }
        const auto now = Clock::now();
        if (deadline && now >= *deadline) {
            stop = deadlineExceeded;
            break;
        }
        const auto& root = kept[i];
        const auto& walkRoot = opened[i];
        // Decided on the folder opened: a category root whose link leads elsewhere by then, or a
        // linked root that would count what another root counts, is not measured.
        if ((isCategoryRoot(root) && context.places.leadsElsewhere(root.url, walkRoot.path(), root.defaultCategory)) ||
            !openedCheck.admits(i)) {
            continue;
        }
        // rootsLeft counts this root and every root after it, including any that will be skipped.
        const auto rootsLeft = static_cast<std::int64_t>(n - i);
        std::optional<std::int64_t> rootBudget;
        // Each root's visit budget is worked out from the remaining budget and rootsLeft, and its
        // deadline from now, the overall deadline and rootsLeft.
        if (remaining) rootBudget = partitionRootVisitBudget(*remaining, rootsLeft);
        std::optional<Clock::time_point> rootDeadline;
        if (deadline) rootDeadline = partitionRootDeadline(now, *deadline, rootsLeft);

        const PartitionRootClassifier classifier(context, fs::standardizePath(walkRoot.path()), root.defaultCategory,
                                                 fullDiskAccessConfirmed);
        FileSizeCalculator::PartitionedWalkOptions options{
            .excluding = standardizedPaths(root.exclusions),
            .includeHidden = true,
            .maxVisitedEntries = rootBudget,
            .deadline = rootDeadline,
            .cloneProbeDeadline = std::nullopt,
            .cloneProbeThresholdBytes = std::nullopt,
            .maxCloneProbeCount = 0,
            .bucketForPath = {},
            .additionalBucketIDsForPath = {},
            .inheritedCategoryForDirectory = {},
            .filesOfFolder = {},
            .collectExhaustiveCloneEvidence = true,
            .cloneMetadataProbe = {},
            .fileIdentityProbe = {},
            .enumerationErrorDisposition = {},
            .walkThreadCount = partitionWalkThreads_,
            .classifiersForThread = {},
        };
        classifier.install(options);
        auto walk = fileSizeCalculator.posixPartitionedDirectorySizeResult(walkRoot, seenHardlinks, options,
                                                                           classifier.classifiers().categoryForPath);

        // onUpdate receives the running totals after each root, not only at the end.
        totals.add(walk, result);
        if (onUpdate) onUpdate(totals.sizes);

        auto t = running;
        // Reaching the deadline on the last root stops the pass. An earlier root leaves the stop
        // to the deadline check at the top of the next iteration.
        if (walk.didReachDeadline) {
            t = deadlineExceeded;
            if (rootsLeft <= 1) stop = deadlineExceeded;
        }
        // The pass stops on the budget when there was no overall budget, when this root had the
        // whole remaining budget, or when it is the last root. Otherwise a root that used only its
        // share lets the next root carry on with what is left.
        if (!stop && walk.wasBudgetLimited) {
            // A root that had the whole remaining budget used it up; otherwise the next root gets its share.
            if (!budget || rootBudget == remaining || rootsLeft <= 1) stop = budgetExceeded;
            t = budgetExceeded;
        }
        // A complete walk keeps the running state, so one partial root leaves the pass partial
        // afterwards. An incomplete walk makes it partial unless the cause was the budget or the
        // deadline.
        if (walk.isComplete) {
            running = t;
        } else {
            running = t == budgetExceeded || t == deadlineExceeded ? t : partial;
        }
    }

    // An explicit stop replaces the running state, and cancellation always makes the result
    // partial.
    result.termination = stop ? *stop : running;
    if (platform::isCurrentTaskCancelled()) result.termination = partial;

    result.sizes = std::move(totals.sizes);
    // Zero sizes are filled in only for a complete pass, so a category missing from a partial
    // result was not measured. free is never filled in.
    if (result.termination == complete) {
        for (const auto category : allCases<StorageCategoryID>()) {
            if (category != StorageCategoryID::free) result.sizes.try_emplace(category, SizeInfo{});
        }
    }

    // The clone attribution is computed once and feeds both the communication sizes and the
    // document file-type statistics.
    const auto attribution = FileSizeCalculator::sharedBlockAttribution(totals.cloneObservations, totals.cloneProbeCount);
    result.sharedBlockEvidence = attribution.evidence;
    result.systemDataRootContributions =
        systemDataRootContributions(totals.bucketSizes, context.contributionRootPaths, result.incompleteBucketIDs);
    result.communicationPhysicalSizesByPath =
        communicationPhysicalSizes(totals.bucketSizes, context.communicationRootPaths, attribution);
    result.documentFileTypeStatistics = fileTypeStatistics(totals.bucketSizes, attribution, totals.bucketFileCounts);

    // The blocking total is the sum of the probe failures, the discovery's blocking errors, the
    // fts blocking errors and the clone probe blocking errors.
    result.blockingErrorCount = satAdd(satAdd(result.rootProbeFailureCount, discovery.blockingErrorCount),
                                       satAdd(result.ftsBlockingErrorCount, result.cloneProbeBlockingErrorCount));
    result.ftsPOSIXModeProtectedBlockingAccessDeniedPaths.assign(totals.protectedPaths.begin(),
                                                                 totals.protectedPaths.end());

    // Only a pass that saw everything may stand in for a later discovery.
    if (result.termination == complete && discovery.isComplete) seedGameMarkerDiscovery(discovery, homeURL);
    return result;
}

std::map<StorageCategoryID, SizeInfo> StorageDashboardService::calculatePartitionedCategorySizes(
    StorageDashboardPartitionScanMode mode, const std::optional<StoragePartitionScanLimits>& limits,
    bool fullDiskAccessConfirmed, const PartitionUpdateHandler& onUpdate) const {
    return calculatePartitionedCategorySizesResult(mode, limits, fullDiskAccessConfirmed, onUpdate).sizes;
}

// Runs a precise pass with no limits and full disk access not confirmed. A category missing from
// the sizes gives none, and this always happens after a partial pass that measured nothing for it.
std::optional<SizeInfo> StorageDashboardService::calculateSizeForCategory(StorageCategoryID category) const {
    const auto sizes =
        calculatePartitionedCategorySizes(StorageDashboardPartitionScanMode::precisePartition, std::nullopt, false);
    const auto found = sizes.find(category);
    if (found == sizes.end()) return std::nullopt;
    return found->second;
}

}  // namespace pelko
