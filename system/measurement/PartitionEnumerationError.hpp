// PartitionEnumerationErrorContext and PartitionEnumerationErrorDisposition: what a partitioned
// walk's error policy is shown about a failing entry, and how it judges it.
#pragma once

#include "models/StorageCategoryID.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace pelko {

struct PartitionEnumerationErrorContext {
    std::optional<std::string> path{};  ///< the entry's path; none when reading the next entry failed
    std::int32_t errorNumber = 0;       ///< errno of the entry or of the failed read
    bool isRoot = false;                ///< the entry is the walk's root; false for a failed read
    /// Category of the nearest enclosing folder that gave one to everything below it.
    std::optional<StorageCategoryID> inheritedCategory{};
    std::optional<StorageCategoryID> effectiveCategory{};  ///< for callers that build contexts themselves
    /// The nearest existing folder at or above the path shuts the user out by its mode bits.
    bool hasPOSIXModeProtectedDirectoryBoundary = false;

    bool operator==(const PartitionEnumerationErrorContext&) const = default;
};

struct PartitionEnumerationErrorDisposition {
    /// The error hides data counted as system data; the named buckets become incomplete.
    struct SystemDataGap {
        std::set<std::string> bucketIDs;
        bool operator==(const SystemDataGap&) const = default;
    };
    /// The entry vanished or changed while walking; nothing is counted.
    struct IgnoredTransientRace {
        bool operator==(const IgnoredTransientRace&) const = default;
    };
    /// The measurement is incomplete.
    struct Blocking {
        bool operator==(const Blocking&) const = default;
    };

    std::variant<SystemDataGap, IgnoredTransientRace, Blocking> value;

    static PartitionEnumerationErrorDisposition systemDataGap(std::set<std::string> bucketIDs) {
        return {SystemDataGap{std::move(bucketIDs)}};
    }
    static PartitionEnumerationErrorDisposition ignoredTransientRace() { return {IgnoredTransientRace{}}; }
    static PartitionEnumerationErrorDisposition blocking() { return {Blocking{}}; }

    bool operator==(const PartitionEnumerationErrorDisposition&) const = default;
};

}  // namespace pelko
