// The strict JSON reader: json::Value, json::Object and json::Array, views at a coding path.
#pragma once

#include "platform/json/DecodingError.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/json/Options.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pelko::json {

/// A read-only view of one JSON value and where it sits in its document. The viewed JSON and the
/// options must outlive the view. Every accessor throws DecodingError on a mismatch.
class Value {
public:
    Value(const Json& json, const Options& options, std::string codingPath = {});

    const std::string& codingPath() const { return path_; }
    const Options& options() const { return *options_; }
    const Json& raw() const { return *json_; }

    bool isNull() const;
    bool isObject() const;
    bool isArray() const;
    bool isString() const;

    std::string string() const;
    bool boolean() const;
    double number() const;
    /// An integer that must fit T: 9223372036854775808 as int64_t or -1 as unsigned fail with typeMismatch.
    template <class T>
    T integer() const {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
        if constexpr (std::is_signed_v<T>) {
            return static_cast<T>(signedInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
        } else {
            return static_cast<T>(unsignedInRange(std::numeric_limits<T>::max()));
        }
    }
    Object object() const;
    Array array() const;

    /// Decodes this value as T through Coding<T>.
    template <class T>
    T as() const;

    /// For an object holding exactly one of `caseNames` as a key (other keys ignored): that name and
    /// its value, which must be an object. Otherwise typeMismatch "Invalid number of keys found, expected one.".
    std::pair<std::string, Object> singleKeyCase(std::initializer_list<std::string_view> caseNames) const;

    [[noreturn]] void fail(DecodingErrorKind kind, const std::string& description) const;
    [[noreturn]] void dataCorrupted(const std::string& description) const {
        fail(DecodingErrorKind::dataCorrupted, description);
    }

private:
    std::int64_t signedInRange(std::int64_t min, std::int64_t max) const;
    std::uint64_t unsignedInRange(std::uint64_t max) const;
    [[noreturn]] void mismatch(const char* expected) const;
    /// The number is an integer, but not one of the type asked for.
    [[noreturn]] void integerOutOfRange() const;

    const Json* json_;
    const Options* options_;
    std::string path_;
};

/// A JSON object being decoded. Unknown keys are ignored; for optionals, missing and null are alike.
class Object {
public:
    Object(const Value& value) : value_(value) {}

    const Value& value() const { return value_; }
    const std::string& codingPath() const { return value_.codingPath(); }
    bool contains(std::string_view key) const;
    /// The keys in document order.
    std::vector<std::string> keys() const;

    /// The member at `key`: keyNotFound when missing, valueNotFound when null.
    Value member(std::string_view key) const;
    /// The member at `key`, or nothing when missing or null.
    std::optional<Value> optionalMember(std::string_view key) const;

    template <class T>
    T required(std::string_view key) const {
        return member(key).template as<T>();
    }
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        auto v = optionalMember(key);
        if (!v) return std::nullopt;
        return v->template as<T>();
    }
    template <class T>
    std::vector<T> requiredArray(std::string_view key) const {
        return required<std::vector<T>>(key);
    }
    template <class T>
    std::optional<std::vector<T>> optionalArray(std::string_view key) const {
        return optional<std::vector<T>>(key);
    }

private:
    Value value_;
};

/// A JSON array being decoded.
class Array {
public:
    Array(const Value& value) : value_(value) {}

    const Value& value() const { return value_; }
    std::size_t size() const;
    /// The element at index i, with coding path "<path>[i]".
    Value at(std::size_t i) const;

    /// Every element decoded as T; one bad element fails the whole array.
    template <class T>
    std::vector<T> elements() const {
        std::vector<T> out;
        const auto n = size();
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(at(i).template as<T>());
        return out;
    }

private:
    Value value_;
};

}  // namespace pelko::json
