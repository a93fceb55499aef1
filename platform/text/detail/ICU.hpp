// ICU for the text services (not for callers outside platform/text): its C functions, opened at the
// first Unicode operation, and conversions between UTF-8 and ICU's UTF-16.
#pragma once

// Only ICU's C interface: the library is opened at run time, so nothing may need its C++ symbols.
#define U_SHOW_CPLUSPLUS_API 0

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/SystemLibrary.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/uregex.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace pelko::text::detail {

/// The ICU functions the text services call. ICU's headers give each function its versioned name
/// (`ucol_open` is `ucol_open_72`), so members and symbols are those of the version built against.
#define PELKO_ICU_FUNCTIONS(F) \
    F(u_charType) \
    F(u_errorName) \
    F(u_getCombiningClass) \
    F(u_getIntPropertyValue) \
    F(u_hasBinaryProperty) \
    F(u_strFoldCase) \
    F(u_strFromUTF8WithSub) \
    F(u_strToLower) \
    F(u_strToUpper) \
    F(ubrk_close) \
    F(ubrk_first) \
    F(ubrk_next) \
    F(ubrk_open) \
    F(ubrk_setText) \
    F(ubrk_setUText) \
    F(ucnv_close) \
    F(ucnv_open) \
    F(ucnv_toUChars) \
    F(ucol_close) \
    F(ucol_open) \
    F(ucol_setAttribute) \
    F(ucol_setStrength) \
    F(ucol_strcollUTF8) \
    F(uloc_getDefault) \
    F(uloc_getLanguage) \
    F(unorm2_getNFCInstance) \
    F(unorm2_getNFDInstance) \
    F(unorm2_getNFKDInstance) \
    F(unorm2_isNormalized) \
    F(unorm2_normalize) \
    F(uregex_clone) \
    F(uregex_close) \
    F(uregex_end64) \
    F(uregex_findNext) \
    F(uregex_groupCount) \
    F(uregex_matches) \
    F(uregex_open) \
    F(uregex_replaceAll) \
    F(uregex_replaceFirst) \
    F(uregex_setText) \
    F(uregex_setUText) \
    F(uregex_start64) \
    F(uset_add) \
    F(uset_addAll) \
    F(uset_close) \
    F(uset_complement) \
    F(uset_contains) \
    F(uset_freeze) \
    F(uset_openEmpty) \
    F(uset_openPattern) \
    F(utext_close) \
    F(utext_openUTF8)
struct ICU {
    PELKO_ICU_FUNCTIONS(PELKO_SYSTEM_FUNCTION_MEMBER)
};

/// ICU, opened at the first call (once, whichever threads ask) and never closed; throws
/// std::runtime_error naming the library or function when the installed ICU lacks it.
const ICU& icu();

/// UTF-8 → UTF-16; malformed sequences become U+FFFD.
std::u16string toUTF16(std::string_view s);

/// UTF-16 → UTF-8; unpaired surrogates become U+FFFD.
std::string toUTF8(std::u16string_view s);

/// Calls an ICU function that writes UTF-16 into a buffer of a given capacity as
/// `write(buffer, capacity, status)` and returns the length, growing the buffer when it asks for
/// more. None when the function fails.
template <typename Write>
std::optional<std::u16string> writtenUTF16(std::size_t expectedLength, Write&& write) {
    std::u16string out(expectedLength, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = write(out.data(), static_cast<std::int32_t>(out.size()), status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = write(out.data(), static_cast<std::int32_t>(out.size()), status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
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
