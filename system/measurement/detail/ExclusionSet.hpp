// ExclusionSet: a walk's normalised list of excluded paths, and the path rules that build and test it.
#pragma once

#include "platform/base/StringSet.hpp"

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pelko {

/// Outermost excluded paths only: no member lies inside another.
struct ExclusionSet {
    StringSet paths;
    /// Length of the shortest member, in bytes; the largest value when the set is empty. Shorter
    /// paths can be neither members nor below one.
    std::size_t shortestPathLength = std::numeric_limits<std::size_t>::max();
    bool containsFileSystemRoot = false;  ///< "/" is a member: every absolute path is excluded
    /// The folders that hold a member directly ("/a" for "/a/b"), so that a walk that skips excluded
    /// folders looks members up only where they can be.
    StringSet parents;
};

/// The exclusions that concern a walk of `rootPath`, in the caller's order, each without one
/// trailing "/": those equal to the root or inside it. "/" stands for the whole root.
std::vector<std::string> relevantExclusions(const std::vector<std::string>& exclusions, std::string_view rootPath);

/// The outermost paths of the list, each without one trailing "/" ("/" itself stays).
ExclusionSet normalizedExclusions(const std::vector<std::string>& exclusions);

/// Whether the path or one of its ancestors is in the set.
bool isExcluded(std::string_view path, const ExclusionSet& exclusions);

}  // namespace pelko
