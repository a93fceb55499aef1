// StorageDashboardPartitionScanMode: how the partitioned pass over all categories is limited.
#pragma once

namespace pelko {

enum class StorageDashboardPartitionScanMode {
    dashboardFastSnapshot,  ///< fixed limits: no entry budget, no deadline, whatever the caller passes
    precisePartition,       ///< the caller's limits
};

}  // namespace pelko
