// Text in a named character encoding (Shift_JIS, windows-1252, MacRoman…) read as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelko::text {

/// The bytes read in the encoding named `charset` (an IANA or ICU name, in any case), as UTF-8;
/// bytes that are not valid in it read as U+FFFD. None when no such encoding is known.
std::optional<std::string> decodeToUTF8(std::string_view bytes, std::string_view charset);

}  // namespace pelko::text
