/*
 * Folds, lowercases and uppercases UTF-8 text through ICU's UTF-16 case mapping and normalization.
 * ASCII input takes byte-wise shortcuts wherever they give the same result. Other text is
 * converted to UTF-16, run through the chosen steps and converted back. folding applies width
 * narrowing, case folding and diacritic stripping in that order, then normalizes non-ASCII text to
 * NFC. A missing normalizer or a failed mapping leaves that step's input unchanged rather than
 * failing the call.
 */
#include "platform/text/Folding.hpp"

#include <cctype>
#include <cstring>

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

namespace {

bool isTurkic(std::string_view locale) {
    const auto& icu = detail::icu();
    const std::string name(locale);
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // An empty locale means ICU's default locale, so a caller must pass a non-empty name to keep
    // the environment out, as caseKey does.
    icu.uloc_getLanguage(locale.empty() ? icu.uloc_getDefault() : name.c_str(), language, sizeof language, &status);
    if (U_FAILURE(status)) return false;
    const std::string_view code(language);
    // Turkish and Azerbaijani are the languages whose dotted and dotless i fold differently.
    return code == "tr" || code == "az";
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

/// The text in the normalizer's form; unchanged when the normalizer is missing or fails.
std::u16string normalized(const std::u16string& s, const UNormalizer2* n) {
    // Empty text comes back as it is, and a failed normalization also returns the input.
    if (!n || s.empty()) return s;
    return detail::writtenUTF16(s.size(),
                                [&](char16_t* buffer, std::int32_t capacity, UErrorCode& status) {
                                    return detail::icu().unorm2_normalize(
                                        n, s.data(), static_cast<std::int32_t>(s.size()), buffer, capacity, &status);
                                })
        .value_or(s);
}

const UNormalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = detail::icu().unorm2_getNFCInstance(&status);
    return U_SUCCESS(status) ? n : nullptr;
}

/// Calls fn(c) with each code point of UTF-16 text.
template <typename Fn>
void forEachCodePoint(const std::u16string& s, Fn&& fn) {
    const auto length = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // U16_NEXT advances i by one unit, or by two for a surrogate pair; a lone surrogate comes
        // out as itself.
        U16_NEXT(s.data(), i, length, c);
        fn(c);
    }
}

void appendCodePoint(std::u16string& out, UChar32 c) {
    if (U16_LENGTH(c) == 1) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(U16_LEAD(c)));
        out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
}

/// Replaces full-width and half-width compatibility forms by what they decompose to.
std::u16string narrowWidths(const std::u16string& s) {
    const auto& icu = detail::icu();
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkd = icu.unorm2_getNFKDInstance(&status);
    if (U_FAILURE(status)) return s;
    std::u16string out;
    forEachCodePoint(s, [&](UChar32 c) {
        const auto type = icu.u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        // Only wide and narrow compatibility forms are decomposed. "Ａ" (U+FF21) becomes "A", while
        // ligatures and other compatibility characters stay.
        if (type == U_DT_WIDE || type == U_DT_NARROW) {
            std::u16string one;
            appendCodePoint(one, c);
            out += normalized(one, nfkd);
        } else {
            appendCodePoint(out, c);
        }
    });
    return out;
}

/// Drops the non-spacing combining marks of the decomposed text ("é" → "e"); letters without a
/// decomposition ("ø", "ł") stay as they are.
std::u16string stripDiacritics(const std::u16string& s, bool keepsKanaVoicingMarks) {
    const auto& icu = detail::icu();
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = icu.unorm2_getNFDInstance(&status);
    // Without NFD the text stays composed, so only marks that already stand alone are dropped.
    const std::u16string decomposed = normalized(s, U_SUCCESS(status) ? nfd : nullptr);
    std::u16string out;
    forEachCodePoint(decomposed, [&](UChar32 c) {
        // With keepsKanaVoicingMarks, "が" decomposes to "か" plus U+3099. The mark is kept, and the
        // final NFC in folding recomposes "が".
        const bool isKanaVoicing = c == 0x3099 || c == 0x309A;
        if (icu.u_charType(c) != U_NON_SPACING_MARK || (keepsKanaVoicingMarks && isKanaVoicing))
            appendCodePoint(out, c);
    });
    return out;
}

/// Full case mapping of UTF-16 text by one of ICU's u_strTo* or u_strFoldCase calls.
template <typename Map>
std::u16string mapped(const std::u16string& s, Map&& map) {
    if (s.empty()) return s;
    return detail::writtenUTF16(s.size(),
                                [&](char16_t* buffer, std::int32_t capacity, UErrorCode& status) {
                                    return map(buffer, capacity, s.data(), static_cast<std::int32_t>(s.size()), status);
                                })
        .value_or(s);
}

}  // namespace

std::string folding(std::string_view s, FoldingOptions options, std::string_view locale) {
    if (detail::isASCII(s)) {
        if (!options.caseInsensitive) return std::string(s);
        // For ASCII, case folding equals byte-wise lowercasing except for "I" under Turkic rules,
        // so only that case goes through ICU. ASCII has no width forms or combining marks, so the
        // other options change nothing.
        if (std::memchr(s.data(), 'I', s.size()) == nullptr || !isTurkic(locale)) return asciiLower(s);
    }
    std::u16string u = detail::toUTF16(s);
    if (options.widthInsensitive) u = narrowWidths(u);
    if (options.caseInsensitive) {
        // The special-I rule folds "I" to dotless "ı" and "İ" to "i" instead of using the default
        // mappings.
        const std::uint32_t rule = isTurkic(locale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
        u = mapped(
            u, [&](char16_t* out, std::int32_t capacity, const char16_t* in, std::int32_t length, UErrorCode& status) {
                return detail::icu().u_strFoldCase(out, capacity, in, length, rule, &status);
            });
    }
    if (options.diacriticInsensitive) u = stripDiacritics(u, options.keepsKanaVoicingMarks);
    // Stripping leaves decomposed text, and case folding can produce it too, so the result is
    // recomposed.
    return detail::toUTF8(normalized(u, nfcNormalizer()));
}

std::string foldedLowercase(std::string_view s) {
    return lowercased(folding(s, FoldingOptions{.caseInsensitive = true, .diacriticInsensitive = true}));
}

std::string lowercased(std::string_view s) {
    if (detail::isASCII(s)) return asciiLower(s);
    // "" is the root locale: no language's own rules.
    return detail::toUTF8(mapped(detail::toUTF16(s), [](char16_t* out, std::int32_t capacity, const char16_t* in,
                                                        std::int32_t length, UErrorCode& status) {
        return detail::icu().u_strToLower(out, capacity, in, length, "", &status);
    }));
}

std::string uppercased(std::string_view s) {
    if (detail::isASCII(s)) return asciiUpper(s);
    return detail::toUTF8(mapped(detail::toUTF16(s), [](char16_t* out, std::int32_t capacity, const char16_t* in,
                                                        std::int32_t length, UErrorCode& status) {
        return detail::icu().u_strToUpper(out, capacity, in, length, "", &status);
    }));
}

namespace {

/// Case-folded NFC, with no locale-specific rules, so equality is the same everywhere.
std::string caseKey(std::string_view s) { return folding(s, FoldingOptions{.caseInsensitive = true}, "root"); }

}  // namespace

// caseKey passes "root" rather than an empty locale, which isTurkic would replace by the default.
// Equality therefore does not depend on the environment.
bool equalsCaseInsensitive(std::string_view a, std::string_view b) { return caseKey(a) == caseKey(b); }

bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle) {
    // An empty needle gives false, even though find would report it at position 0.
    if (needle.empty()) return false;
    const FoldingOptions options{.caseInsensitive = true};
    // Unlike caseKey, this passes no locale name, so the "I" rule follows folding's default locale
    // argument.
    return folding(haystack, options).find(folding(needle, options)) != std::string::npos;
}

bool hasPrefixCaseInsensitive(std::string_view s, std::string_view prefix) {
    // Keys are compared after folding, which can change lengths. "Straße" keys to "strasse", so it
    // has the prefix "STRASS".
    return hasPrefix(caseKey(s), caseKey(prefix));
}

bool hasSuffixCaseInsensitive(std::string_view s, std::string_view suffix) {
    return hasSuffix(caseKey(s), caseKey(suffix));
}

}  // namespace pelko::text
