// Conversions between UTF-8 and ICU strings, shared by the text services (not for callers outside platform/text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/unistr.h>
#include <unicode/utf8.h>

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

/// Walks UTF-8 text by scalar: fn(c, start, end) gets each scalar with its byte range, a malformed
/// sequence as a negative value (ICU's convention); the walk stops when fn returns false.
template <typename Fn>
void forEachScalar(std::string_view s, Fn&& fn) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (!fn(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i))) return;
    }
}

/// A scalar from forEachScalar, malformed ones as U+FFFD.
inline char32_t scalarOrReplacement(UChar32 c) { return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c); }

}  // namespace pelko::text::detail
