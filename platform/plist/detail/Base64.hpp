// Base64 as the XML form holds data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/Value.hpp"

namespace pelko::plist::detail {

/// Padded, on one line.
std::string base64Encoded(const Value::Data& bytes);
/// White space anywhere is passed over; other characters outside the alphabet, a group cut short
/// and padding before the end give none.
std::optional<Value::Data> base64Decoded(std::string_view text);

}  // namespace pelko::plist::detail
