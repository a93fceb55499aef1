// APFSSharedBlockAttribution: the bytes that clone observations show to be counted more than once.
#pragma once

#include "models/StorageSharedBlockEvidence.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace pelko {

struct APFSSharedBlockAttribution {
    StorageSharedBlockEvidence evidence;
    /// Bytes a bucket holds more than once inside itself.
    std::map<std::string, std::int64_t> duplicateAllocatedBytesByBucket{};
    /// Per bucket, the bytes of the copies naming it that are not their group's primary copy.
    std::map<std::string, std::int64_t> additiveDuplicateAllocatedBytesByBucket{};

    bool operator==(const APFSSharedBlockAttribution&) const = default;
};

}  // namespace pelko
