// FileSizeCalculator::directoryChildBreakdown: a tree's total, its direct children and its largest files.
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "system/measurement/detail/SizeWalkLoop.hpp"
#include "system/measurement/PelkoSystemError.hpp"

#include <algorithm>

namespace pelko {

namespace {

/// Room set aside for the largest files up front; a longer list grows as files are found.
constexpr std::size_t kReservedCandidates = 1024;

using Candidate = FileSizeCalculator::DirectoryChildBreakdown::FileCandidate;

std::int64_t candidateKey(const Candidate& candidate) {
    return std::max(candidate.size.allocatedBytes, candidate.size.logicalBytes);
}

/// The largest files seen so far, at most `limit` of them, in the order they were taken in.
class TopFiles {
public:
    explicit TopFiles(std::int64_t limit) : limit_(limit > 0 ? static_cast<std::size_t>(limit) : 0) {
        // A generous limit ("keep them all") must not reserve room for files that never come.
        held_.reserve(std::min(limit_, kReservedCandidates));
    }

    void offer(std::string_view path, SizeInfo size) {
        if (limit_ == 0) return;
        std::int64_t key = std::max(size.allocatedBytes, size.logicalBytes);
        if (held_.size() < limit_) {
            held_.push_back(Candidate{std::string(path), size});
            if (held_.size() == limit_) findSmallest();
            return;
        }
        // Only a strictly larger file displaces the first of the smallest held.
        if (key <= smallestKey_) return;
        held_[smallest_].path.assign(path);
        held_[smallest_].size = size;
        findSmallest();
    }

    std::vector<Candidate> sorted() && {
        std::stable_sort(held_.begin(), held_.end(),
                         [](const Candidate& a, const Candidate& b) { return candidateKey(a) > candidateKey(b); });
        return std::move(held_);
    }

private:
    void findSmallest() {
        smallest_ = 0;
        for (std::size_t i = 1; i < held_.size(); ++i) {
            if (candidateKey(held_[i]) < candidateKey(held_[smallest_])) smallest_ = i;
        }
        smallestKey_ = candidateKey(held_[smallest_]);
    }

    std::size_t limit_;
    std::vector<Candidate> held_;
    std::size_t smallest_ = 0;
    std::int64_t smallestKey_ = 0;
};

/// Sums of the direct child being walked. A child's entries come together in a depth-first
/// walk, so one child is open at a time and its hard-link set lives only while it is.
struct ChildSums {
    std::string path;
    std::int64_t allocated = 0;
    std::int64_t logical = 0;
    bool hasFile = false;
    FileSizeCalculator::FileIdentitySet seen;

    void flushInto(std::map<std::string, SizeInfo>& childSizes) {
        if (hasFile) childSizes[path] = SizeInfo{allocated, logical};
        path.clear();
        allocated = logical = 0;
        hasFile = false;
        seen.clear();
    }
};

}  // namespace

FileSizeCalculator::DirectoryChildBreakdown FileSizeCalculator::directoryChildBreakdown(
    const URL& url, const ChildBreakdownOptions& options) const {
    const std::string rootPath = partition::resolvedWalkRoot(url);
    auto walker = fs::TreeWalker::open(rootPath, fs::TreeWalkOptions{.comfollow = false, .xdev = true});
    if (!walker) throw PelkoSystemError::fileSizeUnavailable(url);

    DirectoryChildBreakdown breakdown;
    TopFiles topFiles(options.topFileLimit);
    FileIdentitySet seen;
    ChildSums child;
    std::int64_t visited = 0;
    std::int64_t errors = 0;
    std::int64_t allocated = 0;
    std::int64_t logical = 0;

    using partition::WalkStep;
    const auto outcome = partition::runSizeWalk(
        *walker,
        partition::SizeWalkRules{
            // Tested after the read, so that even a budget of 0 has the root to break down.
            .budget = options.maxVisitedAfterRead,
            .budgetTest = partition::BudgetTest::afterRead,
            .deadline = options.deadline,
            .includeHidden = options.includeHidden,
            .exclusions = nullptr,
            .order = partition::EntryTestOrder::filterFirst,
        },
        visited,
        [&](const fs::TreeWalkEntry&) {
            ++errors;
            return WalkStep::next;
        },
        [&](const fs::TreeWalkEntry& entry) {
            // Only files add to a child, and a file's level-1 ancestor is never filtered or failed,
            // so the child may change here, after the filter.
            if (entry.level == 1 && entry.info != fs::TreeWalkInfo::directoryPostorder) {
                child.flushInto(breakdown.childSizes);
                child.path.assign(entry.path);
            }
            if (entry.info != fs::TreeWalkInfo::file) return WalkStep::next;

            const fs::FileStatus& status = entry.status;
            const SizeInfo size{clampToInt64(status.allocatedSize), clampToInt64(status.size)};
            const bool inChild = entry.level > 0;
            bool countsInTotal = true;
            bool countsInChild = inChild;
            if (status.linkCount >= 2) {
                const FileIdentity identity{status.device, status.inode};
                countsInTotal = seen.insert(identity).second;
                if (inChild) countsInChild = child.seen.insert(identity).second;
            }
            if (countsInTotal) {
                allocated = satAdd(allocated, size.allocatedBytes);
                logical = satAdd(logical, size.logicalBytes);
                topFiles.offer(entry.path, size);
            }
            if (countsInChild) {
                child.allocated = satAdd(child.allocated, size.allocatedBytes);
                child.logical = satAdd(child.logical, size.logicalBytes);
                child.hasFile = true;
            }
            return WalkStep::next;
        });
    if (outcome.readError != 0) ++errors;
    const bool budgetStop = outcome.end == partition::SizeWalkEnd::budget;
    const bool deadlineStop = outcome.end == partition::SizeWalkEnd::deadline;
    child.flushInto(breakdown.childSizes);

    breakdown.topFiles = std::move(topFiles).sorted();
    auto& result = breakdown.rootResult;
    result.size = SizeInfo{allocated, logical};
    result.suppressedErrorCount = errors;
    result.visitedEntryCount = visited;
    result.wasBudgetLimited = budgetStop;
    result.didReachDeadline = deadlineStop;
    result.isComplete = errors == 0 && !budgetStop && !deadlineStop;
    breakdown.visitedEntryCount = visited;
    breakdown.wasBudgetLimited = budgetStop;
    breakdown.didReachDeadline = deadlineStop;
    return breakdown;
}

}  // namespace pelko
