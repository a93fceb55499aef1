// Text orderings: plain code-point order and the locale-aware comparisons used to sort names.
#pragma once

#include <string>
#include <string_view>

namespace pelko::text {

enum class ComparisonResult { orderedAscending = -1, orderedSame = 0, orderedDescending = 1 };

/// Plain text order: Unicode code points of the NFC forms, case significant, no locale ("Z" < "a").
ComparisonResult compare(std::string_view a, std::string_view b);

/// Case-insensitive, accent-sensitive comparison in the current locale (collator at secondary strength).
ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

/// The Finder-like order of the current locale: case-insensitive, digit runs compared as numbers ("17A9" < "17A10").
ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b);

/// Case-insensitive comparison without a locale: code points of the case-folded NFC forms.
ComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b);

/// Strict-weak-order functors for std::stable_sort and friends.
struct CodePointLess {
    bool operator()(std::string_view a, std::string_view b) const {
        return compare(a, b) == ComparisonResult::orderedAscending;
    }
};
struct LocalizedCaseInsensitiveLess {
    bool operator()(std::string_view a, std::string_view b) const {
        return localizedCaseInsensitiveCompare(a, b) == ComparisonResult::orderedAscending;
    }
};
struct LocalizedStandardLess {
    bool operator()(std::string_view a, std::string_view b) const {
        return localizedStandardCompare(a, b) == ComparisonResult::orderedAscending;
    }
};

/// The name of the locale the localized operations use (ICU's default, taken from the environment).
std::string currentLocaleIdentifier();

}  // namespace pelko::text
