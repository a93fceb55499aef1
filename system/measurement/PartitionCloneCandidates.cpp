/*
 * Keeps bounded, best-ranked sets of files worth probing for clone sharing while a walk runs, then
 * probes a chosen batch of them. Each candidate goes both to one global heap and to the heap of
 * its category. Each heap keeps its weakest member at the front, so a better file can replace it.
 * select fills the batch in three steps: the communication category's share first, then an even
 * quota for each other category, then the global best, skipping repeated identities.
 * probeCloneCandidates probes that batch best-first and stops on cancellation or at the deadline.
 * It turns confirmed shared files into observations and failures into counts.
 */
#include "system/measurement/detail/PartitionCloneCandidates.hpp"

#include "platform/base/EnumText.hpp"
#include "platform/runtime/CancellationToken.hpp"

#include <algorithm>
#include <cerrno>

namespace pelko {

namespace {

// Used as the heap comparator, so the heap's front is the member that ranks last, the first to be
// evicted.
bool heapOrder(const PartitionCloneCandidate& a, const PartitionCloneCandidate& b) { return a.ranksBefore(b); }

// How often the batch looks at the clock and the task.
constexpr std::size_t kBatchCheckInterval = 64;

}  // namespace

// A limit of 0 or less keeps nothing. Below the limit anything is kept. At the limit, for example
// three members with a limit of 3, a file is kept only when it ranks before the front, the
// weakest.
bool PartitionCloneCandidateHeap::wouldKeep(std::int64_t bytes, std::string_view path,
                                            std::int64_t limit) const noexcept {
    if (limit <= 0) return false;
    if (static_cast<std::int64_t>(values.size()) < limit) return true;
    const auto& weakest = values.front();
    return PartitionCloneCandidate::ranksBefore(bytes, path, weakest.allocatedBytes, weakest.path);
}

void PartitionCloneCandidateHeap::insert(const PartitionCloneCandidate& candidate, std::int64_t limit) {
    if (!wouldKeep(candidate.allocatedBytes, candidate.path, limit)) return;
    // When full, pop_heap moves the weakest member to the back, where the candidate overwrites it.
    // push_heap then restores the order, so the size stays at the limit.
    if (static_cast<std::int64_t>(values.size()) >= limit) {
        std::pop_heap(values.begin(), values.end(), heapOrder);
        values.back() = candidate;
    } else {
        values.push_back(candidate);
    }
    std::push_heap(values.begin(), values.end(), heapOrder);
}

// Returns pointers into values, sorted best first. They stay valid only until the heap is next
// changed.
std::vector<const PartitionCloneCandidate*> PartitionCloneCandidateHeap::bestFirst() const {
    std::vector<const PartitionCloneCandidate*> members;
    members.reserve(values.size());
    for (const auto& value : values) members.push_back(&value);
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->ranksBefore(*b); });
    return members;
}

// Half the batch, rounded down, is reserved for communication: 5 gives 2, 0 gives 0. A maxCount of
// 1 gives 1, so a batch of one can still hold it.
std::int64_t PartitionCloneCandidateQueues::communicationShare(std::int64_t maxCount) noexcept {
    return maxCount == 1 ? 1 : maxCount / 2;
}

std::int64_t PartitionCloneCandidateQueues::categoryLimit(StorageCategoryID category, std::int64_t maxCount) noexcept {
    const std::int64_t share = communicationShare(maxCount);
    if (category == StorageCategoryID::communication) return share;
    // The categories that hold files: all but free, and communication has its own share.
    constexpr auto caseCount = static_cast<std::int64_t>(allCases<StorageCategoryID>().size());
    // Each remaining category gets a rounded-up share of what communication leaves, and never less
    // than 1. With four such categories and a maxCount of 10, communication takes 5, leaving 5,
    // and (5 + 3) / 4 gives 2.
    const std::int64_t others = std::max<std::int64_t>(caseCount - 1 - 1, 1);
    const std::int64_t rest = std::max<std::int64_t>(maxCount - share, 0);
    return std::max<std::int64_t>(1, (rest + others - 1) / others);
}

bool PartitionCloneCandidateQueues::wouldKeep(StorageCategoryID category, std::int64_t bytes, std::string_view path,
                                              std::int64_t maxCount) const {
    // A file is kept when either heap would take it, which matches offer inserting into both.
    if (global.wouldKeep(bytes, path, maxCount)) return true;
    const std::int64_t limit = categoryLimit(category, maxCount);
    auto found = byCategory.find(category);
    // A category with no heap yet takes the file whenever its limit is positive.
    return found == byCategory.end() ? limit > 0 : found->second.wouldKeep(bytes, path, limit);
}

void PartitionCloneCandidateQueues::offer(const PartitionCloneCandidate& candidate, std::int64_t maxCount) {
    global.insert(candidate, maxCount);
    // byCategory[] creates the category's heap on first use.
    byCategory[candidate.categoryID].insert(candidate, categoryLimit(candidate.categoryID, maxCount));
}

std::vector<PartitionCloneCandidate> PartitionCloneCandidateQueues::select(std::int64_t maxCount) const {
    std::vector<PartitionCloneCandidate> selection;
    if (maxCount < 1) return selection;
    // A file held by both the global heap and its category heap would otherwise be taken twice.
    // The identity set skips the repeat, so it does not count twice toward maxCount.
    FileSizeCalculator::FileIdentitySet chosen;
    auto take = [&](const PartitionCloneCandidate& candidate) {
        if (chosen.insert(candidate.identity).second) selection.push_back(candidate);
    };
    auto full = [&] { return static_cast<std::int64_t>(selection.size()) >= maxCount; };

    std::vector<StorageCategoryID> others;
    for (const auto& [category, heap] : byCategory) {
        if (category != StorageCategoryID::communication) others.push_back(category);
    }
    // The other categories are visited in case-name order rather than in the map's key order.
    std::sort(others.begin(), others.end(), caseNamePrecedes<StorageCategoryID>);

    if (auto communication = byCategory.find(StorageCategoryID::communication); communication != byCategory.end()) {
        const auto members = communication->second.bestFirst();
        const auto share = static_cast<std::size_t>(communicationShare(maxCount));
        for (std::size_t i = 0; i < members.size() && i < share; ++i) take(*members[i]);
    }

    // Example: maxCount 10, with 5 taken from communication and two other categories, gives a
    // quota of 2 each, and the global pass fills the last slot. The quota is at least 1 even when
    // the selection is already full, so full() is what bounds the loop.
    const std::int64_t quota = std::max<std::int64_t>(
        1, (maxCount - static_cast<std::int64_t>(selection.size())) /
               std::max<std::int64_t>(1, static_cast<std::int64_t>(others.size())));
    for (StorageCategoryID category : others) {
        const auto members = byCategory.at(category).bestFirst();
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(quota), members.size());
        for (std::size_t i = 0; i < count && !full(); ++i) take(*members[i]);
    }

    // Slots the quotas left unused are filled from the global heap's best, skipping files already
    // taken.
    for (const auto* candidate : global.bestFirst()) {
        if (full()) break;
        take(*candidate);
    }
    return selection;
}

// A file counts as an observable clone only with a nonzero clone ID, at least two references and
// all of its blocks shared.
bool isObservableClone(const FileSizeCalculator::APFSCloneMetadata& metadata) noexcept {
    return metadata.cloneID != 0 && metadata.cloneRefCount >= 2 && metadata.sharesAllBlocks();
}

CloneProbeBatchResult probeCloneCandidates(std::vector<PartitionCloneCandidate> candidates,
                                           std::optional<FileSizeCalculator::Deadline> deadline) {
    using Probe = FileSizeCalculator::APFSCloneMetadataProbeResult;
    // Sorted best first, so a stop on cancellation or at the deadline leaves only the weakest
    // candidates unprobed.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.ranksBefore(b); });
    CloneProbeBatchResult batch;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        // Checked at index 0 and then every kBatchCheckInterval candidates, so a batch already
        // past its deadline probes nothing.
        if (index % kBatchCheckInterval == 0 &&
            (platform::isCurrentTaskCancelled() ||
             (deadline && FileSizeCalculator::Deadline::clock::now() >= *deadline))) {
            break;
        }
        auto& candidate = candidates[index];
        // Counted before probing, so a failed or unshared probe still counts as probed.
        ++batch.probedCount;
        batch.probedIdentities.insert(candidate.identity);
        const URL url = URL::file(candidate.path);
        auto answer = FileSizeCalculator::apfsCloneMetadataProbe(url);
        if (auto* shared = std::get_if<Probe::Shared>(&answer.value)) {
            // The file may have been replaced since the walk saw it.
            auto identity = FileSizeCalculator::fileIdentity(url);
            // The observation is kept only when the path still names the file the walk saw and the
            // metadata is an observable clone. bucketIDs can be moved because the candidate is a
            // local copy that is not read again.
            if (identity && *identity == candidate.identity && isObservableClone(shared->metadata)) {
                batch.observations.emplace_back(candidate.identity.device, candidate.identity.inode,
                                                shared->metadata.cloneID, candidate.categoryID,
                                                candidate.allocatedBytes, std::move(candidate.bucketIDs));
            }
        } else if (auto* failure = std::get_if<Probe::Failure>(&answer.value)) {
            // Every failure is blocking. EPERM and EACCES are also counted as access denials.
            // Answers that are neither Shared nor Failure add nothing.
            ++batch.blockingFailureCount;
            ++batch.failureErrnoCounts[failure->errorNumber];
            if (failure->errorNumber == EPERM || failure->errorNumber == EACCES) ++batch.accessDeniedFailureCount;
        }
    }
    return batch;
}

}  // namespace pelko
