// The JSON writer: json::Writer fills one value; ObjectWriter keeps keys in the order written.
#pragma once

#include "platform/json/DecodingError.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/json/Options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace pelko::json {

/// Writes one JSON value in place. The target JSON and the options must outlive the writer.
class Writer {
public:
    Writer(Json& target, const Options& options) : json_(&target), options_(&options) {}

    const Options& options() const { return *options_; }
    Json& raw() { return *json_; }

    void null();
    void string(std::string_view text);
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    /// Throws EncodingError for NaN and infinities, which JSON cannot hold.
    void number(double value);
    template <class T>
    void integer(T value) {
        if constexpr (std::is_signed_v<T>) {
            integer(static_cast<std::int64_t>(value));
        } else {
            unsignedInteger(static_cast<std::uint64_t>(value));
        }
    }
    ObjectWriter object();
    ArrayWriter array();
    /// Makes this value {"<caseName>": {}} and returns the writer of the inner object.
    ObjectWriter singleKeyCase(std::string_view caseName);

    /// Writes `value` through Coding<T>.
    template <class T>
    void value(const T& value);

private:
    Json* json_;
    const Options* options_;
};

/// Writes the members of a JSON object in the order they are given.
class ObjectWriter {
public:
    ObjectWriter(Json& target, const Options& options) : json_(&target), options_(&options) {}

    /// The writer of a new member `key` (replacing an earlier one of the same name, keeping its place).
    Writer member(std::string_view key);

    template <class T>
    void field(std::string_view key, const T& value) {
        member(key).value(value);
    }
    /// Left out when absent, never written as null.
    template <class T>
    void optional(std::string_view key, const std::optional<T>& value) {
        if (value) member(key).value(*value);
    }

private:
    Json* json_;
    const Options* options_;
};

/// Appends elements to a JSON array.
class ArrayWriter {
public:
    ArrayWriter(Json& target, const Options& options) : json_(&target), options_(&options) {}

    Writer append();
    template <class T>
    void element(const T& value) {
        append().value(value);
    }

private:
    Json* json_;
    const Options* options_;
};

}  // namespace pelko::json
