// The fts-style tree walk of FileSizeCalculator and the rules it shares with the partitioned walk.
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/detail/ExclusionSet.hpp"
#include "system/measurement/detail/PartitionWalkSteps.hpp"
#include "system/measurement/detail/SizeWalkLoop.hpp"
#include "system/measurement/PelkoSystemError.hpp"

#include <cerrno>
#include <unistd.h>

namespace pelko {

// A new hardlink set for each call means a file with several names inside this tree counts once,
// but nothing is shared with other calls.
FileSizeCalculationResult FileSizeCalculator::posixDirectorySizeResult(const URL& url,
                                                                       const PosixWalkOptions& options) const {
    FileIdentitySet seenHardlinks;
    return posixDirectorySizeResult(url, seenHardlinks, options);
}

namespace {

/// The walk of posixDirectorySizeResult, by a walker the caller made for `rootPath` (which reads
/// nothing before its first entry).
FileSizeCalculationResult walkSizes(const std::string& rootPath, fs::Result<fs::TreeWalker> walker, const URL& url,
                                    FileSizeCalculator::FileIdentitySet& seenHardlinks,
                                    const FileSizeCalculator::PosixWalkOptions& options);

}  // namespace

FileSizeCalculationResult FileSizeCalculator::posixDirectorySizeResult(const URL& url, FileIdentitySet& seenHardlinks,
                                                                       const PosixWalkOptions& options) const {
    const std::string rootPath = partition::resolvedWalkRoot(url);
    // xdev keeps the walk on the root's device, so volumes mounted below the root are not counted;
    // comfollow false means a symbolic link given as the root is not followed.
    return walkSizes(rootPath, fs::TreeWalker::open(rootPath, fs::TreeWalkOptions{.comfollow = false, .xdev = true}), url,
                     seenHardlinks, options);
}

FileSizeCalculationResult FileSizeCalculator::posixDirectorySizeResult(const fs::WalkRoot& root,
                                                                       FileIdentitySet& seenHardlinks,
                                                                       const PosixWalkOptions& options) const {
    // The standardised path is used both for matching exclusions and for the URL of any error.
    const std::string rootPath = fs::standardizePath(root.path());
    return walkSizes(rootPath, fs::TreeWalker::open(root, fs::TreeWalkOptions{.comfollow = false, .xdev = true}),
                     URL(rootPath, root.status().isDirectory()), seenHardlinks, options);
}

namespace {

FileSizeCalculationResult walkSizes(const std::string& rootPath, fs::Result<fs::TreeWalker> walker, const URL& url,
                                    FileSizeCalculator::FileIdentitySet& seenHardlinks,
                                    const FileSizeCalculator::PosixWalkOptions& options) {
    using FileIdentity = FileSizeCalculator::FileIdentity;
    const ExclusionSet exclusions = normalizedExclusions(relevantExclusions(options.excluding, rootPath));
    // An excluded root returns the default result before the walker is checked, so an excluded
    // root that cannot be opened does not throw.
    if (isExcluded(rootPath, exclusions)) return FileSizeCalculationResult{};
    // A walker that cannot be opened throws rather than returning an incomplete result.
    if (!walker) throw PelkoSystemError::fileSizeUnavailable(url);

    // Clamping avoids a modulo by zero: an interval of 0 or below reports after every entry.
    const std::int64_t interval = std::max<std::int64_t>(options.progressIntervalEntries, 1);
    std::int64_t visited = 0;
    std::int64_t countedFiles = 0;
    std::int64_t errors = 0;
    std::int64_t allocated = 0;
    std::int64_t logical = 0;

    auto report = [&] {
        // visited is advanced by runSizeWalk. With an interval of 100, snapshots go out at 100,
        // 200 and so on, and only when one of those visits calls report.
        if (!options.onProgress || visited % interval != 0) return;
        FileSizeCalculationResult snapshot;
        snapshot.size = SizeInfo{allocated, logical};
        snapshot.isComplete = false;
        snapshot.suppressedErrorCount = errors;
        snapshot.visitedEntryCount = visited;
        options.onProgress(snapshot);
    };

    using partition::WalkStep;
    const auto outcome = partition::runSizeWalk(
        *walker,
        partition::SizeWalkRules{
            .budget = options.maxVisitedEntries,
            .budgetTest = partition::BudgetTest::beforeRead,
            .deadline = options.deadline,
            .includeHidden = options.includeHidden,
            .exclusions = &exclusions,
            // Unlike the partitioned walks, this one tests an entry for failure before filtering it:
            // a hidden or excluded entry that failed (one without status) still counts as an error.
            .order = partition::EntryTestOrder::errorsFirst,
        },
        visited,
        [&](const fs::TreeWalkEntry&) {
            // A failed entry is counted and skipped, and the walk goes on.
            ++errors;
            return WalkStep::next;
        },
        [&](const fs::TreeWalkEntry& entry) {
            if (entry.info != fs::TreeWalkInfo::file) {
                // Directories and other non-file entries report only after a first file is
                // counted, so no all-zero snapshot is sent.
                if (countedFiles > 0) report();
                return WalkStep::next;
            }
            const fs::FileStatus& status = entry.status;
            // Only files with two or more links enter the set. The first name seen inserts and is
            // counted; each later name of the same device and inode is skipped.
            if (status.linkCount >= 2 && !seenHardlinks.insert(FileIdentity{status.device, status.inode}).second) {
                return WalkStep::next;
            }
            // Unsigned sizes are clamped to int64 and summed with saturation, so the totals cannot
            // wrap.
            allocated = satAdd(allocated, clampToInt64(status.allocatedSize));
            logical = satAdd(logical, clampToInt64(status.size));
            ++countedFiles;
            report();
            return WalkStep::next;
        });
    // A read error at the end of the walk counts as one more suppressed error.
    if (outcome.readError != 0) ++errors;
    const bool budgetStop = outcome.end == partition::SizeWalkEnd::budget;
    const bool deadlineStop = outcome.end == partition::SizeWalkEnd::deadline;

    FileSizeCalculationResult result;
    result.size = SizeInfo{allocated, logical};
    result.suppressedErrorCount = errors;
    result.visitedEntryCount = visited;
    result.wasBudgetLimited = budgetStop;
    result.didReachDeadline = deadlineStop;
    // A count is complete only with no errors and neither limit reached. A single failed entry
    // marks the whole total incomplete.
    result.isComplete = errors == 0 && !budgetStop && !deadlineStop;
    return result;
}

}  // namespace

PartitionEnumerationErrorDisposition FileSizeCalculator::defaultPartitionEnumerationErrorDisposition(
    const PartitionEnumerationErrorContext& context) {
    // A failure at the root always blocks. Below the root, only an entry that vanished during the
    // walk is ignored, and every other error blocks.
    if (context.isRoot) return PartitionEnumerationErrorDisposition::blocking();
    const int error = context.errorNumber;
    if (fs::isVanishedError(error)) {
        return PartitionEnumerationErrorDisposition::ignoredTransientRace();
    }
    return PartitionEnumerationErrorDisposition::blocking();
}

std::set<std::uint32_t> FileSizeCalculator::effectiveGroupIDs() {
    // The effective group is added first, because getgroups may leave it out.
    std::set<std::uint32_t> groups{static_cast<std::uint32_t>(::getegid())};
    // Asking for 0 groups returns the count. On failure it returns -1, and the set then holds only
    // the effective group.
    int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> list(static_cast<std::size_t>(count));
        int read = ::getgroups(count, list.data());
        // The loop runs to the count actually returned, so a failed second call, returning -1,
        // adds nothing.
        for (int i = 0; i < read; ++i) groups.insert(static_cast<std::uint32_t>(list[static_cast<std::size_t>(i)]));
    }
    return groups;
}

bool FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary(std::string_view path, std::string_view rootPath,
                                                                std::uint32_t userID,
                                                                const std::set<std::uint32_t>& groupIDs) {
    // Moves up from path, one parent at a time, while lstat is refused. The first folder that can
    // be examined decides whether the caller may enter and list it.
    std::string current(path);
    for (;;) {
        // Only folders below the root count; the root itself never does, with or without a trailing "/".
        if (!fs::isSameOrDescendant(current, rootPath) || fs::isSameOrDescendant(rootPath, current)) return false;
        auto status = fs::lstat(current);
        if (!status) {
            int error = status.errorCode();
            if (error != EACCES && error != EPERM) return false;
            auto slash = current.rfind('/');
            // Example: "/a/b/c" gives "/a/b", "/a" gives "/", and a path with no slash gives an
            // empty string, which ends the search.
            std::string parent = slash == std::string::npos ? std::string() : current.substr(0, slash == 0 ? 1 : slash);
            if (parent == current || parent.empty() || parent == rootPath) return false;
            current = std::move(parent);
            continue;
        }
        // A caller with user ID 0 is never reported as blocked, and a non-folder is never a
        // boundary.
        if (!status->isDirectory() || userID == 0) return false;
        std::uint32_t bits;
        // Only one class of bits applies: owner when the uid matches, else group when any of the
        // caller's groups matches, else other.
        if (userID == status->uid) bits = (status->mode >> 6) & 07;
        else if (groupIDs.count(status->gid) != 0) bits = (status->mode >> 3) & 07;
        else bits = status->mode & 07;
        // Both read (4) and search (1) are needed. Mode 0750 seen through the group class gives 5,
        // which is not a boundary; seen through the other class it gives 0, which is.
        return (bits & 05) != 05;
    }
}

}  // namespace pelko
