// How property lists store dates: the binary form's seconds since 2001 as a double, read to the
// microsecond, and the XML form's ISO 8601 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/Value.hpp"

namespace pelko::plist::detail {

/// Any double reads: a date beyond what Value::Date holds as the nearest one it holds, one that is
/// not a number as the earliest (a date that cannot be placed, shown as such).
Value::Date dateFromBinary(double secondsSinceReference);
/// The double that dateFromBinary reads back as `date` (to the microsecond).
double binaryFromDate(Value::Date date);

/// "YYYY-MM-DDTHH:MM:SSZ" (a fraction of a second or a missing "Z" allowed); none for other text.
std::optional<Value::Date> dateFromXML(std::string_view text);
/// Whole seconds, rounded down.
std::string xmlFromDate(Value::Date date);

}  // namespace pelko::plist::detail
