// Case mapping and folding of text: lower/upper case, case- and diacritic-insensitive forms, and the
// case-insensitive tests built on them.
#pragma once

#include <string>
#include <string_view>

namespace pelko::text {

struct FoldingOptions {
    bool caseInsensitive = false;       ///< full Unicode case folding ("Straße" → "strasse")
    bool diacriticInsensitive = false;  ///< combining marks removed ("é" → "e")
    bool widthInsensitive = false;      ///< full-width and half-width forms to their ordinary forms
    /// With diacriticInsensitive: keep the kana voicing marks (U+3099, U+309A), so "ド" does not
    /// turn into "ト" (a different word, not an accent).
    bool keepsKanaVoicingMarks = false;
};

/// The text folded with the given options. `locale` (e.g. "tr") selects locale-specific case rules;
/// empty means the current locale. The result is in NFC.
std::string folding(std::string_view s, FoldingOptions options, std::string_view locale = {});

/// Case- and diacritic-folded, then lower-cased: the matching key most name comparisons use.
std::string foldedLowercase(std::string_view s);

/// Full Unicode lower-casing, independent of the locale ("İ" → "i̇", "ΣΑ" → "σα").
std::string lowercased(std::string_view s);

/// Full Unicode upper-casing, independent of the locale ("ß" → "SS").
std::string uppercased(std::string_view s);

/// Equality ignoring case (Unicode case folding, canonical equivalence).
bool equalsCaseInsensitive(std::string_view a, std::string_view b);

/// Containment ignoring case in the current locale (empty needle → false).
bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle);

/// Prefix and suffix tests ignoring case.
bool hasPrefixCaseInsensitive(std::string_view s, std::string_view prefix);
bool hasSuffixCaseInsensitive(std::string_view s, std::string_view suffix);

/// Plain byte-exact prefix and suffix tests, for symmetry with the case-insensitive forms.
inline bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
inline bool hasSuffix(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
/// Byte-exact containment; every text contains the empty text.
inline bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace pelko::text
