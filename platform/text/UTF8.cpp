/*
 * Checks, decodes and encodes Unicode scalars on top of ICU's scalar walk. Malformed UTF-8 is
 * either reported, counted or passed through scalarOrReplacement. encodeScalar turns surrogates
 * and values above U+10FFFF into U+FFFD.
 */
#include "platform/text/UTF8.hpp"

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

bool isValidUTF8(std::string_view bytes) {
    bool valid = true;
    // The lambda returns the same test it stores, so the first negative (malformed) value records
    // false and returns false to the walk. Empty input stays valid.
    detail::forEachScalar(bytes, [&](UChar32 c, std::size_t, std::size_t) { return valid = c >= 0; });
    return valid;
}

std::string decodeUTF8Lossy(std::string_view bytes) {
    // Valid input is copied unchanged, which skips the re-encoding below.
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    detail::forEachScalar(bytes, [&](UChar32 c, std::size_t, std::size_t) {
        out += encodeScalar(detail::scalarOrReplacement(c));
        return true;
    });
    return out;
}

std::string decodeUTF16Lossy(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    const auto length = static_cast<std::int64_t>(units.size());
    std::int64_t i = 0;
    while (i < length) {
        UChar32 c;
        U16_NEXT(units.data(), i, length, c);
        // ASCII units are appended directly; others, such as U+00E9, become two bytes (C3 A9)
        // through encodeScalar.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A lone surrogate comes out of U16_NEXT as itself; encodeScalar makes it U+FFFD.
            out += encodeScalar(static_cast<char32_t>(c));
        }
    }
    return out;
}

std::size_t scalarCount(std::string_view s) {
    std::size_t n = 0;
    detail::forEachScalar(s, [&](UChar32, std::size_t, std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::u32string scalars(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    detail::forEachScalar(s, [&](UChar32 c, std::size_t, std::size_t) {
        out.push_back(detail::scalarOrReplacement(c));
        return true;
    });
    return out;
}

std::string encodeScalar(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    // Four bytes hold the longest UTF-8 sequence: U+20AC takes three and U+1F600 takes four.
    std::uint8_t buffer[4];
    std::int32_t length = 0;
    [[maybe_unused]] UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace pelko::text
