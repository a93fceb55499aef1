#include "platform/plist/detail/Budget.hpp"

#include <algorithm>

namespace pelko::plist {

namespace {

/// Bounds stay below 2^32, so the binary reader may keep its counts in 32 bits.
constexpr std::uint64_t ceiling = (std::uint64_t{1} << 32) - 2;

std::uint64_t scaled(std::uint64_t size, std::uint64_t perByte, std::uint64_t limit) {
    return perByte != 0 && size > limit / perByte ? limit : std::min(size * perByte, limit);
}

std::uint64_t scaled(std::uint64_t size, double perByte, std::uint64_t limit) {
    const double values = static_cast<double>(size) * perByte;
    return values >= static_cast<double>(limit) ? limit : static_cast<std::uint64_t>(values);
}

}  // namespace

namespace detail {

Budget::Budget(std::uint64_t listSize, const ExpansionLimits& limits)
    : maxValues_(std::min(std::max(limits.minValues, scaled(listSize, limits.valuesPerByte, limits.maxValues)), ceiling)),
      maxBytes_(std::min(std::max({listSize, limits.minBytes, scaled(listSize, limits.bytesPerByte, limits.maxBytes)}),
                         ceiling)) {}

bool Budget::fits(std::uint64_t values, std::uint64_t bytes) {
    if (values > maxValues_) {
        reason_ = "property list would stand for more than " + std::to_string(maxValues_) + " values";
        return false;
    }
    if (bytes > maxBytes_) {
        reason_ = "property list would stand for more than " + std::to_string(maxBytes_) + " bytes of text and data";
        return false;
    }
    return true;
}

bool Budget::spend(std::uint64_t values, std::uint64_t bytes) {
    // Each count is checked before it grows past the bound, so the sums cannot overflow.
    values_ += std::min(values, maxValues_ + 1);
    bytes_ += std::min(bytes, maxBytes_ + 1);
    return fits(values_, bytes_);
}

}  // namespace detail

}  // namespace pelko::plist
