// PelkoCLIJSON: the one JSON form of pelkoctl's output: sorted keys, " : ", escaped slashes.
#pragma once

#include <string>

#include "platform/json/Coding.hpp"

namespace pelko {

struct PelkoCLIJSON {
    PelkoCLIJSON() = delete;

    /// The value as a pretty-printed document ending in one line feed: keys in ascending order at
    /// every level, two blanks per level, " : " between key and value, every "/" escaped, dates
    /// as ISO 8601 whole seconds in UTC, absent optionals left out. Throws json::EncodingError
    /// (e.g. for a non-finite number); nothing is returned then.
    template <class T>
    static std::string encode(const T& value) {
        json::Options options;
        options.dates = json::DateStrategy::iso8601;
        json::Document document;
        document.writer(options).value(value);
        return write(document.json()) + "\n";
    }

    /// The text of one JSON value in this form, without the final line feed.
    static std::string write(const json::Json& value);
};

}  // namespace pelko
