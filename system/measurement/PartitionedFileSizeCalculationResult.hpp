// PartitionedFileSizeCalculationResult: one tree's bytes split by storage category and by bucket,
// with the walk's error accounting and the clone evidence it gathered.
#pragma once

#include "models/SizeInfo.hpp"
#include "models/StorageCategoryID.hpp"
#include "system/measurement/APFSSharedBlockObservation.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pelko {

struct PartitionedFileSizeCalculationResult {
    std::map<StorageCategoryID, SizeInfo> sizes{};
    std::map<std::string, std::map<StorageCategoryID, SizeInfo>> bucketCategorySizes{};
    std::map<std::string, std::int64_t> bucketFileCounts{};
    /// No blocking error, no budget stop, no deadline stop; system-data gaps do not matter.
    bool isComplete = true;
    std::int64_t suppressedErrorCount = 0;  ///< blocking errors and system-data gaps, of walk and probes
    std::int64_t visitedEntryCount = 0;     ///< every entry read, filtered ones included
    bool wasBudgetLimited = false;
    bool didReachDeadline = false;
    std::int64_t cloneProbeCount = 0;  ///< probes made, during the walk and in the deferred pass
    std::vector<APFSSharedBlockObservation> cloneObservations{};
    /// Files probed by the deferred pass; empty when every file was probed during the walk.
    FileSizeCalculator::FileIdentitySet cloneProbeIdentities{};
    std::int64_t blockingErrorCount = 0;
    std::int64_t blockingAccessDeniedErrorCount = 0;  ///< of those, EPERM or EACCES
    std::int64_t systemDataGapCount = 0;
    std::set<std::string> incompleteBucketIDs{};  ///< buckets named by system-data gaps
    std::int64_t ftsBlockingErrorCount = 0;
    std::int64_t ftsBlockingAccessDeniedErrorCount = 0;
    /// Blocking access denials behind a folder whose mode shuts the user out, ascending.
    std::vector<std::string> ftsPOSIXModeProtectedBlockingAccessDeniedPaths{};
    std::int64_t ftsSystemDataGapCount = 0;
    std::int64_t cloneProbeBlockingErrorCount = 0;
    std::int64_t cloneProbeBlockingAccessDeniedErrorCount = 0;
    std::int64_t cloneProbeSystemDataGapCount = 0;
    std::map<std::int32_t, std::int64_t> cloneProbeFailureErrnoCounts{};

    bool operator==(const PartitionedFileSizeCalculationResult&) const = default;
};

}  // namespace pelko
