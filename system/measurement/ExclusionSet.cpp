/*
 * Turns lists of excluded paths into an ExclusionSet and tests paths against it.
 * normalizedExclusions strips trailing slashes, orders the paths by length and then text, and
 * drops duplicates. It keeps only paths with no kept ancestor, and records whether "/" is among
 * them, the shortest kept length and each kept path's parent. isExcluded climbs a path's ancestors
 * and stops once they are shorter than every kept path. relevantExclusions keeps exclusions at or
 * below a root and turns "/" into the root itself.
 */
#include "system/measurement/detail/ExclusionSet.hpp"

#include "platform/fs/Path.hpp"

#include <algorithm>

namespace pelko {

namespace {

std::string_view withoutTrailingSlash(std::string_view path) {
    // The size check leaves "/" itself intact, while "/a/" becomes "/a".
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

/// The member of `kept` that is `path` or one of its ancestors exists.
bool hasKeptAncestor(std::string_view path, const StringSet& kept) {
    for (;;) {
        if (kept.find(path) != kept.end()) return true;
        auto slash = path.rfind('/');
        // Stopping at slash 0 means "/" is never looked up; a kept root is tracked by
        // containsFileSystemRoot instead.
        if (slash == std::string_view::npos || slash == 0) return false;
        path = path.substr(0, slash);
    }
}

}  // namespace

std::vector<std::string> relevantExclusions(const std::vector<std::string>& exclusions, std::string_view rootPath) {
    rootPath = withoutTrailingSlash(rootPath);
    std::vector<std::string> relevant;
    for (const auto& exclusion : exclusions) {
        if (exclusion == "/") {
            relevant.emplace_back(rootPath);
            continue;
        }
        std::string_view path = withoutTrailingSlash(exclusion);
        if (fs::isSameOrDescendant(path, rootPath)) relevant.emplace_back(path);
    }
    return relevant;
}

ExclusionSet normalizedExclusions(const std::vector<std::string>& exclusions) {
    std::vector<std::string> sorted;
    sorted.reserve(exclusions.size());
    for (const auto& exclusion : exclusions) sorted.emplace_back(withoutTrailingSlash(exclusion));
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        // Length first: "/a" sorts before "/b" and "/a/b", so every ancestor precedes its
        // descendants.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    // The sort puts equal strings next to each other, so unique removes every duplicate.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    // Shorter paths come first, so an ancestor is always kept before anything below it.
    ExclusionSet set;
    for (auto& path : sorted) {
        // Once "/" is kept, every later path lies below it and is dropped.
        if (set.containsFileSystemRoot || hasKeptAncestor(path, set.paths)) continue;
        if (path == "/") set.containsFileSystemRoot = true;
        set.shortestPathLength = std::min(set.shortestPathLength, path.size());
        if (const auto slash = path.rfind('/'); slash != std::string::npos) {
            // The parent of "/a" is "/", and the parent of "/a/b" is "/a".
            set.parents.insert(slash == 0 ? std::string("/") : path.substr(0, slash));
        }
        set.paths.insert(std::move(path));
    }
    return set;
}

bool isExcluded(std::string_view path, const ExclusionSet& exclusions) {
    // With "/" excluded, every absolute path is excluded and no lookup is needed.
    if (exclusions.containsFileSystemRoot && !path.empty() && path.front() == '/') return true;
    if (exclusions.paths.empty() || path.size() < exclusions.shortestPathLength) return false;
    for (;;) {
        if (exclusions.paths.find(path) != exclusions.paths.end()) return true;
        auto slash = path.rfind('/');
        if (slash == std::string_view::npos || slash == 0) return false;
        path = path.substr(0, slash);
        // An ancestor shorter than every kept path cannot equal one of them, so the climb ends
        // early.
        if (path.size() < exclusions.shortestPathLength) return false;
    }
}

}  // namespace pelko
