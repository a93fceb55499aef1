// PelkoDropRouting: dropped items split into application bundles and other items.
#pragma once

#include "platform/url/URL.hpp"

#include <cstddef>
#include <functional>
#include <vector>

namespace pelko {

struct PelkoDropRouting {
    std::vector<URL> appURLs{};   ///< items whose extension is "app" in any letter case, normalised, in drop order
    std::vector<URL> fileURLs{};  ///< every other item, normalised, in drop order

    bool operator==(const PelkoDropRouting&) const = default;

    /// Resolves links and then standardizes each URL, drops repeats of a path (the first one
    /// stays), and sorts by extension only: a plain file named "x.app" counts as an app. An item
    /// that does not resolve to an app keeps its own name with only its parent folders resolved,
    /// so a link to a file or folder stays the link.
    static PelkoDropRouting classify(const std::vector<URL>& urls);
};

}  // namespace pelko

template <>
struct std::hash<pelko::PelkoDropRouting> {
    std::size_t operator()(const pelko::PelkoDropRouting& routing) const noexcept;
};
