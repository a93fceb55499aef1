/*
 * Normalises the batch size: any value below 2, including 0 and negatives, is stored as 1, and the
 * other limits are stored as given.
 */
#include "core/storage/StorageScanLimits.hpp"

namespace pelko {

StoragePartitionScanLimits::StoragePartitionScanLimits(std::optional<std::int64_t> maxVisitedEntries,
                                                       std::optional<double> timeout, std::int64_t cloneProbeBatchSize)
    : maxVisitedEntries(maxVisitedEntries), timeout(timeout), cloneProbeBatchSize(cloneProbeBatchSize >= 2 ? cloneProbeBatchSize : 1) {}

}  // namespace pelko
