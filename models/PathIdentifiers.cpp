/*
 * Builds the path part of URL-based identifiers, either in list order or sorted.
 */
#include "models/PathIdentifiers.hpp"

#include "platform/text/Comparison.hpp"

#include <algorithm>

namespace pelko {

namespace {

// Separators go only between entries: {"/b", "/a"} gives "/b;/a", and an empty list gives an empty
// string.
std::string join(const std::vector<std::string>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i != 0) out += ';';
        out += paths[i];
    }
    return out;
}

std::vector<std::string> pathsOf(const std::vector<URL>& urls) {
    std::vector<std::string> paths;
    paths.reserve(urls.size());
    for (const auto& url : urls) paths.push_back(url.path());
    return paths;
}

}  // namespace

std::string joinedPaths(const std::vector<URL>& urls) { return join(pathsOf(urls)); }

std::string sortedJoinedPaths(const std::vector<URL>& urls) {
    auto paths = pathsOf(urls);
    // Sorting the same input gives "/a;/b", so the identifier stays the same whatever order the
    // URLs came in.
    std::stable_sort(paths.begin(), paths.end(), text::CodePointLess{});
    return join(paths);
}

}  // namespace pelko
