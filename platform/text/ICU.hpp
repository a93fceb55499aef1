// Conversions between UTF-8 and ICU strings, shared by the text services (not for callers outside platform/text).
#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace pelko::text::detail {

/// UTF-8 → ICU; malformed sequences become U+FFFD.
inline icu::UnicodeString toICU(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

inline std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

/// True when every byte is 7-bit ASCII, where most of the work can be skipped.
inline bool isASCII(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

}  // namespace pelko::text::detail
