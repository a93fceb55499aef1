// ByteCount: one byte count and its display text.
#pragma once

#include "platform/base/ByteCountFormatter.hpp"
#include "platform/json/Fwd.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace pelko {

struct ByteCount {
    std::int64_t bytes = 0;

    /// Below a decimal trillion (either sign) the formatter's automatic unit; from 10^12 bytes on,
    /// always terabytes with zero-padded fraction digits ("1.00 TB"), never petabytes.
    std::string formatted(platform::ByteCountFormatter::CountStyle countStyle) const;

    bool operator==(const ByteCount&) const = default;

    /// JSON {"bytes": n}; a bare number is not a ByteCount.
    static ByteCount decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::ByteCount> {
    std::size_t operator()(const pelko::ByteCount& b) const noexcept { return std::hash<std::int64_t>{}(b.bytes); }
};
