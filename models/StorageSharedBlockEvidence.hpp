// StorageSharedBlockEvidence: what a clone probe found, per storage category.
#pragma once

#include "models/StorageCategoryID.hpp"
#include "platform/json/Fwd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

namespace pelko {

/// JSON: every key required; the map is a flat array of alternating category texts and counts.
struct StorageSharedBlockEvidence {
    /// Allocated bytes counted more than once because files share blocks.
    std::map<StorageCategoryID, std::int64_t> duplicateAllocatedBytesByCategory{};
    std::int64_t probedFileCount = 0;
    std::int64_t observedGroupCount = 0;  ///< groups of files sharing blocks

    /// The sum of the map's values, negative ones counted as 0; saturates.
    std::int64_t duplicateAllocatedBytes() const;

    bool operator==(const StorageSharedBlockEvidence&) const = default;

    static StorageSharedBlockEvidence decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::StorageSharedBlockEvidence> {
    std::size_t operator()(const pelko::StorageSharedBlockEvidence& e) const noexcept;
};
