// testing::pathsOf: the paths of a list of URLs, so tests compare results with plain Mac paths.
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

}  // namespace pelko::testing
