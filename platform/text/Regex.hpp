// Regex: a regular expression compiled once (ICU syntax) and matched against UTF-8 text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.hpp"
#include "platform/base/Result.hpp"

namespace pelko::text {

struct RegexOptions {
    bool caseInsensitive = false;
    bool anchorsMatchLines = false;          ///< "^" and "$" match at line breaks too
    bool dotMatchesLineSeparators = false;
};

/// One match; offsets are byte offsets into the searched UTF-8 text.
struct RegexMatch {
    std::size_t begin = 0;
    std::size_t end = 0;
    /// groups[0] is the whole match; a group that took no part in the match is absent.
    std::vector<std::optional<std::string>> groups;

    const std::string& text() const { return *groups.at(0); }
    /// The text of capture group `i`, absent when out of range or unmatched.
    std::optional<std::string> group(std::size_t i) const { return i < groups.size() ? groups[i] : std::nullopt; }
};

class Regex {
public:
    /// Compiles the pattern; a malformed one gives the reason.
    static platform::Result<Regex> make(std::string_view pattern, RegexOptions options = {});

    /// Compiles a pattern known to be valid (a constant); throws platform::ErrorException otherwise.
    explicit Regex(std::string_view pattern, RegexOptions options = {});

    /// True when the whole text matches.
    bool matches(std::string_view text) const;
    /// True when the pattern matches somewhere in the text.
    bool search(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    /// `replacement` may name groups as "$1"; "\\$" is a literal dollar.
    std::string replacingFirst(std::string_view text, std::string_view replacement) const;
    std::string replacingAll(std::string_view text, std::string_view replacement) const;

    const std::string& pattern() const { return pattern_; }

private:
    struct Compiled;
    Regex() = default;
    std::string pattern_;
    std::shared_ptr<const Compiled> compiled_;  ///< immutable; each call makes its own matcher
};

}  // namespace pelko::text
