// Grapheme clusters (user-perceived characters) of UTF-8 text: counting, splitting and cutting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::text {

/// The number of grapheme clusters ("e" + U+0301 is one, a flag of two regional indicators is one).
std::size_t graphemeCount(std::string_view s);

/// The grapheme clusters in order.
std::vector<std::string> graphemes(std::string_view s);

/// The first `count` grapheme clusters (the whole text when it has no more).
std::string graphemePrefix(std::string_view s, std::size_t count);

/// The text cut to at most `maxCount` clusters, the last kept cluster replaced by `ellipsis` when cut.
/// With `maxCount` 0 the result is empty.
std::string truncatedToGraphemes(std::string_view s, std::size_t maxCount, std::string_view ellipsis = "…");

}  // namespace pelko::text
