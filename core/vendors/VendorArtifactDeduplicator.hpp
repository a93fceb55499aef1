// VendorArtifactDeduplicator: removes repeated and nested paths between the artifacts of one vendor.
#pragma once

#include "models/Artifact.hpp"

#include <vector>

namespace pelko {

struct VendorArtifactDeduplicator {
    /// Longest first path first (stable); each artifact keeps only URLs that are neither equal to nor
    /// inside a path an earlier artifact kept, and is dropped when none remain. Changed artifacts get
    /// a new identifier.
    static std::vector<Artifact> deduplicate(std::vector<Artifact> artifacts);
};

}  // namespace pelko
