#include "platform/text/detail/ICU.hpp"

#include "platform/base/SystemLibrary.hpp"

#include <unicode/uvernum.h>

namespace pelko::text::detail {

#define PELKO_ICU_TEXT(x) #x
#define PELKO_ICU_NAME(x) PELKO_ICU_TEXT(x)

const ICU& icu() {
    // Most runs of our programs (every help screen) make no Unicode call, and loading ICU with each
    // program cost every start-up more than the rest of its libraries. The i18n library brings the
    // common one with it.
    static const ICU loaded = [] {
        const platform::SystemLibrary library("libicui18n.so." PELKO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM));
        ICU c{};
        // The member's name is the versioned one the headers make of it, so is the symbol's.
#define PELKO_BIND(function) library.bind(c.function, PELKO_ICU_NAME(function))
        PELKO_BIND(u_charType);
        PELKO_BIND(u_errorName);
        PELKO_BIND(u_getIntPropertyValue);
        PELKO_BIND(u_hasBinaryProperty);
        PELKO_BIND(u_strFoldCase);
        PELKO_BIND(u_strFromUTF8WithSub);
        PELKO_BIND(u_strToLower);
        PELKO_BIND(u_strToUpper);
        PELKO_BIND(u_strToUTF8WithSub);
        PELKO_BIND(ubrk_close);
        PELKO_BIND(ubrk_first);
        PELKO_BIND(ubrk_next);
        PELKO_BIND(ubrk_open);
        PELKO_BIND(ubrk_setText);
        PELKO_BIND(ubrk_setUText);
        PELKO_BIND(ucol_close);
        PELKO_BIND(ucol_open);
        PELKO_BIND(ucol_setAttribute);
        PELKO_BIND(ucol_setStrength);
        PELKO_BIND(ucol_strcollUTF8);
        PELKO_BIND(uloc_getDefault);
        PELKO_BIND(uloc_getLanguage);
        PELKO_BIND(unorm2_getNFCInstance);
        PELKO_BIND(unorm2_getNFDInstance);
        PELKO_BIND(unorm2_getNFKDInstance);
        PELKO_BIND(unorm2_isNormalized);
        PELKO_BIND(unorm2_normalize);
        PELKO_BIND(uregex_clone);
        PELKO_BIND(uregex_close);
        PELKO_BIND(uregex_end64);
        PELKO_BIND(uregex_findNext);
        PELKO_BIND(uregex_groupCount);
        PELKO_BIND(uregex_matches);
        PELKO_BIND(uregex_open);
        PELKO_BIND(uregex_replaceAll);
        PELKO_BIND(uregex_replaceFirst);
        PELKO_BIND(uregex_setText);
        PELKO_BIND(uregex_setUText);
        PELKO_BIND(uregex_start64);
        PELKO_BIND(uset_add);
        PELKO_BIND(uset_addAll);
        PELKO_BIND(uset_close);
        PELKO_BIND(uset_complement);
        PELKO_BIND(uset_contains);
        PELKO_BIND(uset_freeze);
        PELKO_BIND(uset_openEmpty);
        PELKO_BIND(uset_openPattern);
        PELKO_BIND(utext_close);
        PELKO_BIND(utext_openUTF8);
#undef PELKO_BIND
        return c;
    }();
    return loaded;
}

#undef PELKO_ICU_NAME
#undef PELKO_ICU_TEXT

std::u16string toUTF16(std::string_view s) {
    if (s.empty()) return {};
    // UTF-16 never needs more units than UTF-8 has bytes.
    return writtenUTF16(s.size(),
                        [&](char16_t* buffer, std::int32_t capacity, UErrorCode& status) {
                            std::int32_t length = 0;
                            icu().u_strFromUTF8WithSub(buffer, capacity, &length, s.data(),
                                                       static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &status);
                            return length;
                        })
        .value_or(std::u16string());
}

std::string toUTF8(std::u16string_view s) {
    if (s.empty()) return {};
    std::string out(s.size() * 3, '\0');  // at most three bytes for each unit
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu().u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, s.data(),
                             static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace pelko::text::detail
