// How the XML form writes dates: ISO 8601 text of whole seconds (the binary form stores the double
// itself).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/Value.hpp"

namespace pelko::plist::detail {

/// "YYYY-MM-DDTHH:MM:SSZ" (a fraction of a second or a missing "Z" allowed) as its whole seconds;
/// none for other text.
std::optional<Date> dateFromXML(std::string_view text);
/// Whole seconds, rounded down; none for a date the text cannot hold (not a number, or beyond the
/// years 0000 to 9999).
std::optional<std::string> xmlFromDate(Date date);

}  // namespace pelko::plist::detail
