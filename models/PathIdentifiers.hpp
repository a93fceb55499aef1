// The path lists inside identifiers built from URLs ("moveToTrash|/a;/b").
#pragma once

#include "platform/url/URL.hpp"

#include <string>
#include <vector>

namespace pelko {

/// The URLs' paths (escapes decoded, no trailing slash; not standardized) joined by ";", in list order.
std::string joinedPaths(const std::vector<URL>& urls);

/// The same, sorted first in code-point order of their NFC forms; the sort is stable and keeps duplicates.
std::string sortedJoinedPaths(const std::vector<URL>& urls);

}  // namespace pelko
