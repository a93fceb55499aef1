// The limits of storage measurements: the main application's budget constants and the scan limits
// of the partitioned and the per-category measurements.
#pragma once

#include <cstdint>
#include <optional>

namespace pelko {

/// Budgets offered to the main application; nothing in this library reads them.
struct StoragePipelineBudget {
    StoragePipelineBudget() = delete;
    static constexpr double previewTimeout = 24.0;  ///< seconds
    static constexpr std::int64_t previewVisitedEntryLimit = 600000;
    static constexpr std::int64_t preciseCloneProbeBatchSize = 40000;
};

/// Limits of the partitioned measurement of all categories.
struct StoragePartitionScanLimits {
    std::optional<std::int64_t> maxVisitedEntries{};  ///< entry budget of the walk; none is no budget
    std::optional<double> timeout{};                  ///< seconds until the walk's deadline; none is no deadline
    std::int64_t cloneProbeBatchSize = 1;             ///< at least 1; the partitioned pass does not read it

    StoragePartitionScanLimits() = default;
    /// A batch size below 1 is stored as 1.
    StoragePartitionScanLimits(std::optional<std::int64_t> maxVisitedEntries, std::optional<double> timeout,
                               std::int64_t cloneProbeBatchSize);

    static StoragePartitionScanLimits unbounded() { return {std::nullopt, std::nullopt, 40000}; }
    static StoragePartitionScanLimits automaticPreview() { return {std::nullopt, std::nullopt, 40000}; }

    bool operator==(const StoragePartitionScanLimits&) const = default;
};

/// Limits of the per-category measurements; stored as given.
struct StorageCategorySizeScanLimits {
    std::optional<std::int64_t> maxVisitedEntries{};  ///< shared by all roots of one request
    std::optional<double> timeout{};                  ///< seconds; a negative value counts as 0 when used

    static StorageCategorySizeScanLimits unbounded() { return {}; }
    static StorageCategorySizeScanLimits automaticPrecise() { return {}; }
    static StorageCategorySizeScanLimits automaticPreview() { return {}; }

    bool operator==(const StorageCategorySizeScanLimits&) const = default;
};

}  // namespace pelko
