// The localized-text lookup L(key, table): a JSON string table of the user's language when one is
// installed, else the English source text; formats fill only "%@" and "%ld", in order.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pelko::text {

/// One argument of a localized format: a text for "%@" or an integer for "%ld".
class LocalizedArgument {
public:
    LocalizedArgument(std::string s) : value_(std::move(s)) {}
    LocalizedArgument(std::string_view s) : value_(std::string(s)) {}
    LocalizedArgument(const char* s) : value_(std::string(s ? s : "")) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    LocalizedArgument(T n) : value_(static_cast<std::int64_t>(n)) {}

    /// The argument as it is written into the text (integers in decimal).
    std::string text() const;

private:
    std::variant<std::string, std::int64_t> value_;
};

/// The text of `key` (its English source text) in the string table `table` of the user's language:
/// the key's string in the main bundle's resource "<language>.lproj/<table>.json", a JSON object of
/// key to text, made safe to show by the display rule (text::displaySafe). English, no main bundle,
/// no such table, a table that is not such an object, or a key it lacks or holds no string for: the
/// key itself. Tables are read once per process.
std::string L(std::string_view key, std::string_view table = "Localizable");

/// Replaces each "%@" and "%ld" of `format`, left to right, by the next argument; "%%" writes one
/// "%". A placeholder without an argument is left out; arguments never get re-read as format text.
std::string substituting(std::string_view format, std::initializer_list<LocalizedArgument> arguments);

/// L(source) with the arguments filled in by substituting().
std::string localized(std::string_view source, std::initializer_list<LocalizedArgument> arguments = {});

/// The user's language for the lookups: the language part of LANGUAGE, LC_ALL, LC_MESSAGES or LANG
/// (the first one set), "en" for none or for "C" and "POSIX".
std::string preferredLanguage();

/// Sets the language of the lookups for its lifetime, and forgets the tables read so far (tests).
class ScopedPreferredLanguage {
public:
    explicit ScopedPreferredLanguage(std::string language);
    ~ScopedPreferredLanguage();
    ScopedPreferredLanguage(const ScopedPreferredLanguage&) = delete;
    ScopedPreferredLanguage& operator=(const ScopedPreferredLanguage&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace pelko::text
