// VendorPathResolver: turns vendor path patterns into the items that exist on this Mac.
#pragma once

#include "platform/url/URL.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pelko {

struct VendorPathResolver {
    /// The existing items the patterns match, each once (by standardized path), sorted by path.
    static std::vector<URL> resolve(const std::vector<std::string>& patterns, const URL& home);

    /// One pattern, used as written: "~" and "~/…" expand against `home`, relative patterns start at
    /// `home`; literal components are tested for existence, wildcard components list the folder.
    static std::vector<URL> expand(std::string_view pattern, const URL& home);

    /// The children of `directory` whose names fit the wildcard component (case-sensitive). Hidden
    /// children are listed only for a component starting with "."; before the last component only
    /// folders are taken.
    static std::vector<URL> matchingChildren(const URL& directory, std::string_view component, bool isLast);
};

}  // namespace pelko
