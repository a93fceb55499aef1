#include "platform/text/Folding.hpp"

#include <cctype>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

namespace {

bool isTurkic(std::string_view locale) {
    std::string language;
    if (locale.empty()) {
        language = icu::Locale::getDefault().getLanguage();
    } else {
        language = icu::Locale(std::string(locale).c_str()).getLanguage();
    }
    return language == "tr" || language == "az";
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

const icu::Normalizer2* normalizer(const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = instance(status);
    return U_SUCCESS(status) ? n : nullptr;
}

icu::UnicodeString normalized(const icu::UnicodeString& s, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    const icu::Normalizer2* n = normalizer(instance);
    if (!n) return s;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = n->normalize(s, status);
    return U_SUCCESS(status) ? out : s;
}

/// Replaces full-width and half-width compatibility forms by what they decompose to.
icu::UnicodeString narrowWidths(const icu::UnicodeString& s) {
    const icu::Normalizer2* nfkd = normalizer(&icu::Normalizer2::getNFKDInstance);
    if (!nfkd) return s;
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        if (type == U_DT_WIDE || type == U_DT_NARROW) {
            UErrorCode status = U_ZERO_ERROR;
            out.append(nfkd->normalize(icu::UnicodeString(c), status));
        } else {
            out.append(c);
        }
        i += U16_LENGTH(c);
    }
    return out;
}

/// Drops the non-spacing combining marks of the decomposed text ("é" → "e"); letters without a
/// decomposition ("ø", "ł") stay as they are.
icu::UnicodeString stripDiacritics(const icu::UnicodeString& s, bool keepsKanaVoicingMarks) {
    const icu::UnicodeString decomposed = normalized(s, &icu::Normalizer2::getNFDInstance);
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        const bool isKanaVoicing = c == 0x3099 || c == 0x309A;
        if (u_charType(c) != U_NON_SPACING_MARK || (keepsKanaVoicingMarks && isKanaVoicing)) out.append(c);
        i += U16_LENGTH(c);
    }
    return out;
}

}  // namespace

std::string folding(std::string_view s, FoldingOptions options, std::string_view locale) {
    if (detail::isASCII(s)) {
        if (!options.caseInsensitive) return std::string(s);
        if (std::memchr(s.data(), 'I', s.size()) == nullptr || !isTurkic(locale)) return asciiLower(s);
    }
    icu::UnicodeString u = detail::toICU(s);
    if (options.widthInsensitive) u = narrowWidths(u);
    if (options.caseInsensitive) {
        u.foldCase(isTurkic(locale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    }
    if (options.diacriticInsensitive) u = stripDiacritics(u, options.keepsKanaVoicingMarks);
    return detail::toUTF8(normalized(u, &icu::Normalizer2::getNFCInstance));
}

std::string foldedLowercase(std::string_view s) {
    return lowercased(folding(s, FoldingOptions{.caseInsensitive = true, .diacriticInsensitive = true}));
}

std::string lowercased(std::string_view s) {
    if (detail::isASCII(s)) return asciiLower(s);
    icu::UnicodeString u = detail::toICU(s);
    u.toLower(icu::Locale::getRoot());
    return detail::toUTF8(u);
}

std::string uppercased(std::string_view s) {
    if (detail::isASCII(s)) return asciiUpper(s);
    icu::UnicodeString u = detail::toICU(s);
    u.toUpper(icu::Locale::getRoot());
    return detail::toUTF8(u);
}

namespace {

/// Case-folded NFC, with no locale-specific rules, so equality is the same everywhere.
std::string caseKey(std::string_view s) { return folding(s, FoldingOptions{.caseInsensitive = true}, "root"); }

}  // namespace

bool equalsCaseInsensitive(std::string_view a, std::string_view b) { return caseKey(a) == caseKey(b); }

bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return false;
    const FoldingOptions options{.caseInsensitive = true};
    return folding(haystack, options).find(folding(needle, options)) != std::string::npos;
}

bool hasPrefixCaseInsensitive(std::string_view s, std::string_view prefix) {
    return hasPrefix(caseKey(s), caseKey(prefix));
}

bool hasSuffixCaseInsensitive(std::string_view s, std::string_view suffix) {
    return hasSuffix(caseKey(s), caseKey(suffix));
}

}  // namespace pelko::text
