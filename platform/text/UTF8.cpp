#include "platform/text/UTF8.hpp"

#include <unicode/utf8.h>

namespace pelko::text {

namespace {

/// Walks UTF-8 text by scalar; malformed sequences yield a negative value (ICU's convention).
template <typename Fn>
void forEachScalar(std::string_view s, Fn&& fn) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        fn(c);
    }
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
    bool valid = true;
    forEachScalar(bytes, [&](UChar32 c) { valid = valid && c >= 0; });
    return valid;
}

std::string decodeUTF8Lossy(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    forEachScalar(bytes, [&](UChar32 c) { out += encodeScalar(c < 0 ? 0xFFFD : static_cast<char32_t>(c)); });
    return out;
}

std::size_t scalarCount(std::string_view s) {
    std::size_t n = 0;
    forEachScalar(s, [&](UChar32) { ++n; });
    return n;
}

std::u32string scalars(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    forEachScalar(s, [&](UChar32 c) { out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c)); });
    return out;
}

std::string encodeScalar(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    std::uint8_t buffer[4];
    std::int32_t length = 0;
    [[maybe_unused]] UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace pelko::text
