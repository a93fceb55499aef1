// APFSSharedBlockObservation: one file found to share all its data blocks with a clone.
#pragma once

#include "models/StorageCategoryID.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

struct APFSSharedBlockObservation {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t cloneID = 0;
    StorageCategoryID categoryID = StorageCategoryID::other;  ///< the category the walk gave the file
    std::int64_t allocatedBytes = 0;
    std::optional<std::string> primaryBucketID{};    ///< the first of the file's buckets in ascending order
    std::optional<std::string> secondaryBucketID{};  ///< the second; further buckets are dropped

    APFSSharedBlockObservation() = default;
    /// The buckets are made distinct and sorted; the first two are kept.
    APFSSharedBlockObservation(std::uint64_t device, std::uint64_t inode, std::uint64_t cloneID,
                               StorageCategoryID categoryID, std::int64_t allocatedBytes,
                               std::vector<std::string> bucketIDs);

    bool operator==(const APFSSharedBlockObservation&) const = default;
};

}  // namespace pelko
