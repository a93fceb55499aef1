// StoragePhysicalDisplayLedger: per-category sizes to display once shared blocks are taken out
// and the remaining gap to the volume's used bytes is accounted for.
#pragma once

#include "models/SizeInfo.hpp"
#include "models/StorageCategoryID.hpp"
#include "platform/json/Fwd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

namespace pelko {

/// JSON: every key required; the maps are flat arrays of alternating category texts and values.
struct StoragePhysicalDisplayLedger {
    /// Allocated bytes less the applied clone bytes; systemData raised by the residual.
    std::map<StorageCategoryID, SizeInfo> categorySizes{};
    /// Clone bytes actually taken out of each category; no entry where nothing was taken.
    std::map<StorageCategoryID, std::int64_t> appliedCloneBytesByCategory{};
    std::int64_t rawOveraccountedBytes = 0;         ///< categories over used bytes before the clone bytes
    std::int64_t unresolvedOveraccountedBytes = 0;  ///< and still over after them
    std::int64_t systemDataResidualBytes = 0;       ///< used bytes the categories do not explain

    bool operator==(const StoragePhysicalDisplayLedger&) const = default;

    static StoragePhysicalDisplayLedger decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::StoragePhysicalDisplayLedger> {
    std::size_t operator()(const pelko::StoragePhysicalDisplayLedger& l) const noexcept;
};
