// EmptyFolderCleaner: removes the folders that a removal left empty, climbing towards the volume root.
#pragma once

#include "platform/url/URL.hpp"

#include <vector>

namespace pelko {

class EmptyFolderCleaner {
public:
    /// Climbs from the parent of `item` (already gone) and removes each folder that is empty,
    /// stopping at the first one that holds anything (hidden files count), cannot be listed or
    /// removed, is named in `stopAt` (compared standardized), is the volume's root, or is "/".
    /// Returns the removed folders, deepest first, as URLs derived from `item`. Never throws.
    std::vector<URL> removeEmptyAncestors(const URL& item, const std::vector<URL>& stopAt) const;
};

}  // namespace pelko
