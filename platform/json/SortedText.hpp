// json::sortedPrettyText: the exact text form of Pelko's fixed-format documents (sorted keys, pretty).
#pragma once

#include "platform/json/Fwd.hpp"

#include <string>

namespace pelko::json {

/// One JSON value as text: object keys in ascending byte order at every level, one member or
/// element per line, two blanks per level, " : " between key and value, "/" escaped as "\/",
/// empty containers as "{}" and "[]", whole numbers without a fraction; no final line feed.
/// Invalid UTF-8 in strings is replaced by U+FFFD. Throws EncodingError for a non-finite number.
std::string sortedPrettyText(const Json& value);

}  // namespace pelko::json
