// CharacterSet: a set of Unicode scalars (white space, newlines, letters, ...) and the trimming and
// splitting that work with one.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::text {

class CharacterSet {
public:
    /// Space separators (category Zs) and the tab.
    static const CharacterSet& whitespaces();
    /// Line feed through carriage return, NEL, and the line and paragraph separators.
    static const CharacterSet& newlines();
    /// whitespaces() and newlines() together.
    static const CharacterSet& whitespacesAndNewlines();
    /// Letters, marks and numbers (categories L, M, N).
    static const CharacterSet& alphanumerics();
    /// Letters and marks (categories L, M).
    static const CharacterSet& letters();
    /// Decimal digits (category Nd).
    static const CharacterSet& decimalDigits();
    /// Control characters (categories Cc, Cf).
    static const CharacterSet& controlCharacters();

    /// The scalars of the given UTF-8 text.
    explicit CharacterSet(std::string_view characters);

    bool contains(char32_t scalar) const;
    /// True when every scalar of the text is in the set (true for the empty text).
    bool containsAll(std::string_view s) const;
    /// True when some scalar of the text is in the set.
    bool containsAny(std::string_view s) const;

    CharacterSet united(const CharacterSet& other) const;
    CharacterSet inverted() const;

private:
    struct Storage;
    explicit CharacterSet(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}
    static CharacterSet fromPattern(const char* pattern);
    std::shared_ptr<const Storage> storage_;  ///< immutable, so copies share it across threads
};

/// The text without the set's scalars at either end.
std::string trimming(std::string_view s, const CharacterSet& set);

/// Shorthand for trimming white space and newlines, the usual clean-up of names and tool output.
std::string trimmed(std::string_view s);

/// Splits at every scalar of the set; empty pieces are kept ("a,,b" → "a", "", "b").
std::vector<std::string> components(std::string_view s, const CharacterSet& separators);

/// Splits at every occurrence of the separator text; empty pieces are kept. An empty separator gives the whole text.
std::vector<std::string> components(std::string_view s, std::string_view separator);

/// Splits at the set's scalars and drops empty pieces ("  a  b " → "a", "b").
std::vector<std::string> splitDroppingEmpty(std::string_view s, const CharacterSet& separators);

/// Splits at the separator text and drops empty pieces ("/a//b/" split at "/" → "a", "b").
std::vector<std::string> splitDroppingEmpty(std::string_view s, std::string_view separator);

/// Joins pieces with the separator between them.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

/// Every occurrence of `target` replaced by `replacement` (an empty target changes nothing).
std::string replacingOccurrences(std::string_view s, std::string_view target, std::string_view replacement);

}  // namespace pelko::text
