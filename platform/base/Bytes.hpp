// Saturating arithmetic for byte counts: sums of sizes clamp instead of overflowing.
#pragma once

#include <cstdint>
#include <limits>

namespace pelko {

/// a + b, clamped to the range of uint64_t.
constexpr std::uint64_t satAdd(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

/// a + b, clamped to the range of int64_t.
constexpr std::int64_t satAdd(std::int64_t a, std::int64_t b) noexcept {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

/// a - b for unsigned counts, never below zero.
constexpr std::uint64_t satSub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

/// a * b, clamped to the range of uint64_t.
constexpr std::uint64_t satMul(std::uint64_t a, std::uint64_t b) noexcept {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

/// Converts an unsigned count to int64_t, clamping at INT64_MAX.
constexpr std::int64_t clampToInt64(std::uint64_t v) noexcept {
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
}

}  // namespace pelko
