// ICU for the text services (not for callers outside platform/text): its C functions, opened at the
// first Unicode operation, and conversions between UTF-8 and ICU's UTF-16.
#pragma once

// Only ICU's C interface: the library is opened at run time, so nothing may need its C++ symbols.
#define U_SHOW_CPLUSPLUS_API 0

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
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
struct ICU {
    decltype(&::u_charType) u_charType;
    decltype(&::u_errorName) u_errorName;
    decltype(&::u_getIntPropertyValue) u_getIntPropertyValue;
    decltype(&::u_hasBinaryProperty) u_hasBinaryProperty;
    decltype(&::u_strFoldCase) u_strFoldCase;
    decltype(&::u_strFromUTF8WithSub) u_strFromUTF8WithSub;
    decltype(&::u_strToLower) u_strToLower;
    decltype(&::u_strToUpper) u_strToUpper;
    decltype(&::u_strToUTF8WithSub) u_strToUTF8WithSub;
    decltype(&::ubrk_close) ubrk_close;
    decltype(&::ubrk_first) ubrk_first;
    decltype(&::ubrk_next) ubrk_next;
    decltype(&::ubrk_open) ubrk_open;
    decltype(&::ubrk_setText) ubrk_setText;
    decltype(&::ubrk_setUText) ubrk_setUText;
    decltype(&::ucol_close) ucol_close;
    decltype(&::ucol_open) ucol_open;
    decltype(&::ucol_setAttribute) ucol_setAttribute;
    decltype(&::ucol_setStrength) ucol_setStrength;
    decltype(&::ucol_strcollUTF8) ucol_strcollUTF8;
    decltype(&::uloc_getDefault) uloc_getDefault;
    decltype(&::uloc_getLanguage) uloc_getLanguage;
    decltype(&::unorm2_getNFCInstance) unorm2_getNFCInstance;
    decltype(&::unorm2_getNFDInstance) unorm2_getNFDInstance;
    decltype(&::unorm2_getNFKDInstance) unorm2_getNFKDInstance;
    decltype(&::unorm2_isNormalized) unorm2_isNormalized;
    decltype(&::unorm2_normalize) unorm2_normalize;
    decltype(&::uregex_clone) uregex_clone;
    decltype(&::uregex_close) uregex_close;
    decltype(&::uregex_end64) uregex_end64;
    decltype(&::uregex_findNext) uregex_findNext;
    decltype(&::uregex_groupCount) uregex_groupCount;
    decltype(&::uregex_matches) uregex_matches;
    decltype(&::uregex_open) uregex_open;
    decltype(&::uregex_replaceAll) uregex_replaceAll;
    decltype(&::uregex_replaceFirst) uregex_replaceFirst;
    decltype(&::uregex_setText) uregex_setText;
    decltype(&::uregex_setUText) uregex_setUText;
    decltype(&::uregex_start64) uregex_start64;
    decltype(&::uset_add) uset_add;
    decltype(&::uset_addAll) uset_addAll;
    decltype(&::uset_close) uset_close;
    decltype(&::uset_complement) uset_complement;
    decltype(&::uset_contains) uset_contains;
    decltype(&::uset_freeze) uset_freeze;
    decltype(&::uset_openEmpty) uset_openEmpty;
    decltype(&::uset_openPattern) uset_openPattern;
    decltype(&::utext_close) utext_close;
    decltype(&::utext_openUTF8) utext_openUTF8;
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
