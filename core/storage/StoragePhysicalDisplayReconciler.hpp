// StoragePhysicalDisplayReconciler: turns measured category sizes into sizes that add up to the
// volume's used bytes, taking out clone bytes counted twice and booking the gap on system data.
#pragma once

#include "models/SizeInfo.hpp"
#include "models/StorageCategoryID.hpp"
#include "models/StoragePhysicalDisplayLedger.hpp"
#include "models/StorageSharedBlockEvidence.hpp"

#include <cstdint>
#include <map>

namespace pelko {

struct StoragePhysicalDisplayReconciler {
    StoragePhysicalDisplayReconciler() = delete;

    /// Pure. The raw systemData and free entries are ignored: system data starts at
    /// `systemOwnedSize`. Each category loses at most its own size in clone bytes; what the
    /// categories still leave of the used bytes (negative counts as 0) is added to system data,
    /// and what they still exceed it by is reported as unresolved. Sums saturate.
    static StoragePhysicalDisplayLedger makeLedger(const std::map<StorageCategoryID, SizeInfo>& rawCategorySizes,
                                                   SizeInfo systemOwnedSize, const StorageSharedBlockEvidence& evidence,
                                                   std::int64_t usedBytes);
};

}  // namespace pelko
