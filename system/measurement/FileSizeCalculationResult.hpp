// FileSizeCalculationResult: what one size measurement found and what it passed over.
#pragma once

#include "models/SizeInfo.hpp"

#include <cstdint>

namespace pelko {

struct FileSizeCalculationResult {
    SizeInfo size;            ///< allocated and logical bytes of everything counted
    bool isComplete = true;   ///< nothing was passed over: no suppressed error, no budget or deadline stop
    std::int64_t suppressedErrorCount = 0;  ///< errors counted and skipped instead of thrown
    std::int64_t visitedEntryCount = 0;     ///< entries read by a tree walk; 0 from other measurements
    bool wasBudgetLimited = false;          ///< stopped at its visit budget
    bool didReachDeadline = false;          ///< stopped because its deadline had passed

    bool operator==(const FileSizeCalculationResult&) const = default;
};

}  // namespace pelko
