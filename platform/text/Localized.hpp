// The localized-text lookup: the English source text, with "%@" and "%ld" filled in order.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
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

/// Looks up `source` (the English text is the only table) and replaces each "%@" and "%ld", left to
/// right, by the next argument; "%%" writes one "%". A placeholder without an argument is left out;
/// arguments never get re-read as format text.
std::string localized(std::string_view source, std::initializer_list<LocalizedArgument> arguments = {});

}  // namespace pelko::text
