// SharedBlockProbeContinuationResult: what a further round of clone probing over a walked tree found.
#pragma once

#include "system/measurement/APFSSharedBlockObservation.hpp"

#include <cstdint>
#include <vector>

namespace pelko {

struct SharedBlockProbeContinuationResult {
    std::vector<APFSSharedBlockObservation> observations{};  ///< found by this call only; without buckets
    std::int64_t probeCount = 0;
    /// Walk errors that ended the call, and blocking probe failures.
    std::int64_t suppressedErrorCount = 0;
    bool didReachDeadline = false;
    /// The prior and the new observations together evidence the target's duplicate bytes.
    bool didReachEvidenceTarget = false;

    bool operator==(const SharedBlockProbeContinuationResult&) const = default;
};

}  // namespace pelko
