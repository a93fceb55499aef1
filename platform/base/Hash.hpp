// Hasher: combines the hashes of a value's fields in order, for std::hash specializations.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/StringSet.hpp"

namespace pelko {

class Hasher {
public:
    template <class T>
    Hasher& add(const T& value) {
        mix(std::hash<T>{}(value));
        return *this;
    }
    /// Text goes through the keyed hash, so values keyed by paths or names cannot be made to collide.
    Hasher& add(std::string_view text) {
        mix(TransparentStringHash{}(text));
        return *this;
    }
    Hasher& add(const std::string& text) { return add(std::string_view(text)); }
    /// An absent value adds the marker 0; a present one the marker 1 and then the value.
    template <class T>
    Hasher& add(const std::optional<T>& value) {
        mix(value ? 1 : 0);
        if (value) add(*value);
        return *this;
    }
    /// A list adds its count, then each element.
    template <class T>
    Hasher& add(const std::vector<T>& values) {
        mix(values.size());
        for (const auto& v : values) add(v);
        return *this;
    }
    /// An ordered map adds its count, then each key and value in key order, so equal maps hash
    /// alike however they were filled.
    template <class K, class V, class C, class A>
    Hasher& add(const std::map<K, V, C, A>& entries) {
        mix(entries.size());
        for (const auto& [key, value] : entries) add(key).add(value);
        return *this;
    }
    template <class Clock, class Duration>
    Hasher& add(const std::chrono::time_point<Clock, Duration>& t) {
        mix(std::hash<typename Duration::rep>{}(t.time_since_epoch().count()));
        return *this;
    }

    std::size_t value() const { return state_; }

private:
    void mix(std::size_t h) { state_ ^= h + 0x9e3779b97f4a7c15ull + (state_ << 6) + (state_ >> 2); }

    std::size_t state_ = 0;
};

}  // namespace pelko
