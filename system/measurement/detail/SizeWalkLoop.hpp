// The one loop of FileSizeCalculator's tree walks: budget, deadline, read, count, cancellation,
// error and filter tests. Each walk says how its budget is tested and which of an entry's tests
// comes first, and does its own work on the entries that pass.
#pragma once

#include "platform/base/Everlasting.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/detail/ExclusionSet.hpp"
#include "system/measurement/detail/PartitionWalkSteps.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace pelko::partition {

/// When the entry budget is tested.
enum class BudgetTest {
    /// Before each read: at most `budget` entries are read, and a budget of 0 or less reads nothing.
    beforeRead,
    /// After each read: at most `budget` entries are processed, and 0 or less still processes the
    /// root (a walk asked for a breakdown always has its root).
    afterRead,
};

/// Which test a failed entry meets first.
enum class EntryTestOrder {
    /// A failed entry counts as an error even when it is hidden or excluded.
    errorsFirst,
    /// A hidden or excluded entry is passed over even when it failed.
    filterFirst,
};

/// The rules of one walk. The budget test and the test order have no default: every walk states them.
struct SizeWalkRules {
    std::optional<std::int64_t> budget;  ///< entries; none is unlimited
    BudgetTest budgetTest;
    std::optional<FileSizeCalculator::Deadline> deadline;
    bool includeHidden;
    const ExclusionSet* exclusions;  ///< null leaves out nothing
    EntryTestOrder order;
};

/// What an entry handler tells the loop.
enum class WalkStep { next, stop };

enum class SizeWalkEnd {
    finished,  ///< the walker has no more entries (see readError)
    budget,
    deadline,
    stoppedByHandler,
};

struct SizeWalkOutcome {
    SizeWalkEnd end = SizeWalkEnd::finished;
    int readError = 0;  ///< the errno of a read that failed and ended the walk; 0 otherwise
};

/// Runs the walk. `visited` is the caller's count of entries read, so handlers see it as it grows.
/// A failed entry (a cycle, an unreadable folder, an entry without status) goes to
/// `onError(entry) -> WalkStep`; any other entry that passes the filter, folders and their
/// post-order visits included, to `onEntry(entry) -> WalkStep`. A filtered folder's contents are
/// not entered. The calling task's cancellation is looked at every checkInterval entries and once
/// more at the end, and throws CancellationError.
/// `filter` is the walk's own, which knows the folders the walker is in; the rules' hidden and
/// exclusion switches are then not looked at. A walker split off another goes on with a copy of
/// the filter that walk had when it split.
template <class OnError, class OnEntry>
SizeWalkOutcome runSizeWalk(fs::TreeWalker& walker, const SizeWalkRules& rules, EntryFilter& filter,
                            std::int64_t& visited, OnError&& onError, OnEntry&& onEntry) {
    DeadlineCheck deadline(rules.deadline);
    SizeWalkOutcome outcome;
    auto stopped = [&](WalkStep step) {
        if (step == WalkStep::next) return false;
        outcome.end = SizeWalkEnd::stoppedByHandler;
        return true;
    };
    for (;;) {
        if (rules.budget && rules.budgetTest == BudgetTest::beforeRead && (*rules.budget < 0 || visited >= *rules.budget)) {
            outcome.end = SizeWalkEnd::budget;
            break;
        }
        if (deadline.reached(walker)) {
            outcome.end = SizeWalkEnd::deadline;
            break;
        }
        const fs::TreeWalkEntry* entry = walker.read();
        if (!entry) {
            outcome.readError = walker.readError();
            break;
        }
        if (rules.budget && rules.budgetTest == BudgetTest::afterRead &&
            (*rules.budget <= 0 ? visited > 0 : visited >= *rules.budget)) {
            outcome.end = SizeWalkEnd::budget;
            break;
        }
        ++visited;
        checkCancellation(visited);

        const bool failed = isErrorEntry(entry->info);
        if (failed && rules.order == EntryTestOrder::errorsFirst) {
            if (stopped(onError(*entry))) break;
            continue;
        }
        if (filter.filters(*entry)) {
            if (entry->info == fs::TreeWalkInfo::directory) walker.skipDescendants();
            continue;
        }
        if (stopped(failed ? onError(*entry) : onEntry(*entry))) break;
    }
    if (platform::isCurrentTaskCancelled()) throw platform::CancellationError();
    return outcome;
}

template <class OnError, class OnEntry>
SizeWalkOutcome runSizeWalk(fs::TreeWalker& walker, const SizeWalkRules& rules, std::int64_t& visited,
                            OnError&& onError, OnEntry&& onEntry) {
    static const platform::Everlasting<ExclusionSet> noExclusions;
    EntryFilter filter(rules.includeHidden, rules.exclusions ? *rules.exclusions : *noExclusions);
    return runSizeWalk(walker, rules, filter, visited, std::forward<OnError>(onError), std::forward<OnEntry>(onEntry));
}

}  // namespace pelko::partition
