// FileSizeCalculator's continuation of clone probing over a tree already measured.
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/detail/PartitionCloneCandidates.hpp"
#include "system/measurement/detail/PartitionWalkSteps.hpp"
#include "system/measurement/detail/SizeWalkLoop.hpp"
#include "system/measurement/PelkoSystemError.hpp"

#include <algorithm>

namespace pelko {

namespace {

// Walks a tree and gathers files big enough to probe into batches. Each full batch is probed, and
// probing stops at the deadline or once prior and new observations together meet the
// duplicate-bytes target.
class ProbeContinuation {
public:
    // The constructor keeps references to the options, the category callback and the caller's
    // probed-identity set, so all three must outlive the object. Threshold and batch size are
    // raised to at least 1, and the prior probe count and target to at least 0.
    ProbeContinuation(const FileSizeCalculator::SharedBlockProbeContinuationOptions& options,
                      const std::function<StorageCategoryID(std::string_view)>& categoryForPath,
                      FileSizeCalculator::FileIdentitySet& alreadyProbed)
        : options_(options),
          categoryForPath_(categoryForPath),
          alreadyProbed_(alreadyProbed),
          threshold_(std::max<std::int64_t>(options.cloneProbeThresholdBytes, 1)),
          batchSize_(static_cast<std::size_t>(std::max<std::int64_t>(options.cloneProbeBatchSize, 1))),
          priorProbeCount_(std::max<std::int64_t>(options.priorProbeCount, 0)) {
        if (options.duplicateEvidenceTargetBytes) target_ = std::max<std::int64_t>(*options.duplicateEvidenceTargetBytes, 0);
    }

    // Evidence is recomputed from the full list of prior plus new observations on each call.
    // Without a target, the result is always false.
    bool targetMet() const {
        if (!target_) return false;
        std::vector<APFSSharedBlockObservation> all = options_.priorObservations;
        all.insert(all.end(), result_.observations.begin(), result_.observations.end());
        const auto evidence = FileSizeCalculator::sharedBlockEvidence(all, priorProbeCount_ + result_.probeCount);
        return evidence.duplicateAllocatedBytes() >= *target_;
    }

    SharedBlockProbeContinuationResult run(fs::TreeWalker& walker, const ExclusionSet& exclusions) {
        using partition::WalkStep;
        const auto outcome = partition::runSizeWalk(
            walker,
            partition::SizeWalkRules{
                .budget = std::nullopt,
                .budgetTest = partition::BudgetTest::beforeRead,
                .deadline = options_.deadline,
                .includeHidden = options_.includeHidden,
                .exclusions = &exclusions,
                .order = partition::EntryTestOrder::filterFirst,
            },
            entriesRead_,
            [&](const fs::TreeWalkEntry& entry) {
                // Entries below the root that vanished during the walk are skipped. Any other
                // error, or any error at the root, is counted and ends the walk.
                if (entry.level > 0 && fs::isVanishedError(entry.errorNumber)) return WalkStep::next;
                // Without an error policy, a tree that cannot be read through is not worth probing further.
                ++result_.suppressedErrorCount;
                return WalkStep::stop;
            },
            [&](const fs::TreeWalkEntry& entry) {
                // The category stack is updated for every entry before a file is considered, so
                // the category the file inherits matches its place in the tree.
                stack_.visit(entry, options_.inheritedCategoryForDirectory);
                if (entry.info == fs::TreeWalkInfo::file) consider(entry);
                // Probing happens only once the batch is full. The walk stops only when that batch
                // ends the call through the deadline or the target.
                return pending_.size() >= batchSize_ && probePending() ? WalkStep::stop : WalkStep::next;
            });
        // Only a finished walk probes the last partial batch. On a deadline, a budget or a handler
        // stop, the pending candidates are dropped.
        switch (outcome.end) {
            case partition::SizeWalkEnd::finished: return finish(outcome.readError);
            case partition::SizeWalkEnd::deadline: result_.didReachDeadline = true; break;
            case partition::SizeWalkEnd::budget:
            case partition::SizeWalkEnd::stoppedByHandler: break;
        }
        return result_;
    }

private:
    bool deadlinePassed() const {
        return options_.deadline && FileSizeCalculator::Deadline::clock::now() >= *options_.deadline;
    }

    // Files without status, or below the threshold, are skipped, and so are identities already
    // probed. Only files with two or more links are added to the shared set, so later links to the
    // same inode, in this call or a later one, are not probed again.
    void consider(const fs::TreeWalkEntry& entry) {
        if (!entry.hasStat) return;
        const fs::FileStatus& status = entry.status;
        const std::int64_t allocated = clampToInt64(status.allocatedSize);
        if (allocated < threshold_) return;
        const FileSizeCalculator::FileIdentity identity{status.device, status.inode};
        if (alreadyProbed_.count(identity) != 0) return;
        if (status.linkCount >= 2) alreadyProbed_.insert(identity);
        const auto inherited = stack_.top();
        // A category inherited from an enclosing directory wins; otherwise the callback classifies
        // the path.
        const StorageCategoryID category = inherited ? *inherited : categoryForPath_(entry.path);
        pending_.push_back(PartitionCloneCandidate{std::string(entry.path), identity, category, {}, allocated});
    }

    /// Probes the pending batch; true when the call ends with it.
    bool probePending() {
        // The size is taken before the move, to detect a batch that was cut short.
        const std::size_t size = pending_.size();
        auto batch = probeCloneCandidates(std::move(pending_), options_.deadline);
        // Clearing after the move leaves pending_ in a known empty state for the next batch.
        pending_.clear();
        result_.probeCount += batch.probedCount;
        for (auto& observation : batch.observations) result_.observations.push_back(std::move(observation));
        result_.suppressedErrorCount += batch.blockingFailureCount;
        if (batch.blockingFailureCount > 0) batchFailed_ = true;
        // Cancellation is checked after the batch's results are absorbed, so what was probed is
        // still counted before the throw.
        if (platform::isCurrentTaskCancelled()) throw platform::CancellationError();
        // A deadline ends the call only when it cut this batch short; a fully probed batch lets
        // the walk go on.
        if (static_cast<std::size_t>(batch.probedCount) < size && deadlinePassed()) {
            result_.didReachDeadline = true;
            return true;
        }
        if (targetMet()) {
            result_.didReachEvidenceTarget = true;
            return true;
        }
        return false;
    }

    SharedBlockProbeContinuationResult finish(int readError) {
        // A read error that is not a vanished entry is counted, and the remaining candidates are
        // left unprobed.
        if (readError != 0 && !fs::isVanishedError(readError)) {
            ++result_.suppressedErrorCount;
            return result_;
        }
        // Once a batch has failed, the last partial one is not worth its probes.
        if (batchFailed_ || pending_.empty()) return result_;
        probePending();
        return result_;
    }

    const FileSizeCalculator::SharedBlockProbeContinuationOptions& options_;
    const std::function<StorageCategoryID(std::string_view)>& categoryForPath_;
    FileSizeCalculator::FileIdentitySet& alreadyProbed_;
    const std::int64_t threshold_;
    const std::size_t batchSize_;
    const std::int64_t priorProbeCount_;
    std::optional<std::int64_t> target_;

    SharedBlockProbeContinuationResult result_;
    std::int64_t entriesRead_ = 0;
    partition::CategoryStack stack_;
    std::vector<PartitionCloneCandidate> pending_;
    bool batchFailed_ = false;
};

}  // namespace

// If the prior evidence already meets the target, the call returns at once without walking. An
// excluded root gives an empty result. The walk does not follow links and stays on one device, and
// a walker that cannot open throws fileSizeUnavailable.
SharedBlockProbeContinuationResult FileSizeCalculator::continuePosixPartitionedSharedBlockProbe(
    const URL& url, FileIdentitySet& alreadyProbedIdentities, const SharedBlockProbeContinuationOptions& options,
    const std::function<StorageCategoryID(std::string_view path)>& categoryForPath) const {
    ProbeContinuation continuation(options, categoryForPath, alreadyProbedIdentities);
    if (continuation.targetMet()) return SharedBlockProbeContinuationResult{.didReachEvidenceTarget = true};
    auto root = partition::prepareRoot(url, options.excluding);
    if (root.isExcluded) return SharedBlockProbeContinuationResult{};
    auto walker = fs::TreeWalker::open(root.path, fs::TreeWalkOptions{.comfollow = false, .xdev = true});
    if (!walker) throw PelkoSystemError::fileSizeUnavailable(url);
    return continuation.run(*walker, root.exclusions);
}

}  // namespace pelko
