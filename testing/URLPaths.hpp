// testing::pathsOf and folderURLs: between URLs and plain Mac paths, so tests build inputs and compare
// results with paths.
#pragma once

#include "platform/url/URL.hpp"

#include <string>
#include <vector>

namespace pelko::testing {

inline std::vector<std::string> pathsOf(const std::vector<URL>& urls) {
    std::vector<std::string> out;
    out.reserve(urls.size());
    for (const auto& url : urls) out.push_back(url.path());
    return out;
}

/// Folder URLs of plain Mac paths, in order.
inline std::vector<URL> folderURLs(const std::vector<std::string>& paths) {
    std::vector<URL> out;
    out.reserve(paths.size());
    for (const auto& path : paths) out.push_back(URL::folder(path));
    return out;
}

}  // namespace pelko::testing
