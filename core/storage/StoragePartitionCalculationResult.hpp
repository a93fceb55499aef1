// StoragePartitionCalculationResult: the result of the partitioned pass over all categories, with
// the per-root system-data contributions it reports.
#pragma once

#include "core/storage/StorageCategorySizeTermination.hpp"
#include "core/storage/StorageFileTypeStatistic.hpp"
#include "models/SizeInfo.hpp"
#include "models/StorageCategoryID.hpp"
#include "models/StorageSharedBlockEvidence.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelko {

/// Why a system-data contribution root is incomplete, when known.
enum class StoragePartitionRootContributionLimitation { accessDenied };

const char* toString(StoragePartitionRootContributionLimitation value);
template <>
std::optional<StoragePartitionRootContributionLimitation> fromString<StoragePartitionRootContributionLimitation>(
    std::string_view text);

/// One system-data contribution root of the partitioned pass.
struct StoragePartitionRootContribution {
    SizeInfo folderSize{};      ///< everything measured under the root
    SizeInfo systemDataSize{};  ///< the part that counted as system data
    bool isComplete = false;
    std::optional<StoragePartitionRootContributionLimitation> limitation{};

    bool operator==(const StoragePartitionRootContribution&) const = default;
};

struct StoragePartitionCalculationResult {
    std::map<StorageCategoryID, SizeInfo> sizes{};
    /// Per system-data contribution root, keyed by its path.
    std::map<std::string, StoragePartitionRootContribution> systemDataRootContributions{};
    std::map<std::string, SizeInfo> communicationPhysicalSizesByPath{};
    std::vector<StorageFileTypeStatistic> documentFileTypeStatistics{};
    StorageSharedBlockEvidence sharedBlockEvidence{};
    StorageCategorySizeTermination termination = StorageCategorySizeTermination::unavailable;
    std::int64_t visitedEntryCount = 0;
    std::int64_t suppressedErrorCount = 0;
    /// Errors that leave part of the volume unmeasured: root probes, marker discovery, walk, clone probes.
    std::int64_t blockingErrorCount = 0;
    std::int64_t blockingAccessDeniedErrorCount = 0;
    std::int64_t systemDataGapCount = 0;
    std::set<std::string> incompleteBucketIDs{};
    std::int64_t markerDiscoverySuppressedErrorCount = 0;
    std::int64_t markerDiscoveryBlockingErrorCount = 0;
    std::int64_t markerDiscoveryBlockingAccessDeniedErrorCount = 0;
    std::int64_t rootProbeFailureCount = 0;  ///< accounting roots whose probe before the walk failed
    std::int64_t rootProbeAccessDeniedErrorCount = 0;
    std::map<std::int32_t, std::int64_t> rootProbeFailureErrnoCounts{};
    std::int64_t ftsBlockingErrorCount = 0;
    std::int64_t ftsBlockingAccessDeniedErrorCount = 0;
    std::vector<std::string> ftsPOSIXModeProtectedBlockingAccessDeniedPaths{};
    std::int64_t ftsSystemDataGapCount = 0;
    std::int64_t cloneProbeBlockingErrorCount = 0;
    std::int64_t cloneProbeBlockingAccessDeniedErrorCount = 0;
    std::int64_t cloneProbeSystemDataGapCount = 0;
    std::map<std::int32_t, std::int64_t> cloneProbeFailureErrnoCounts{};

    bool isComplete() const noexcept { return termination == StorageCategorySizeTermination::complete; }
    bool operator==(const StoragePartitionCalculationResult&) const = default;
};

}  // namespace pelko
