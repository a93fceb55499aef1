// plist::detail::Budget: what a property list of a given size may stand for, and what a reader has
// made of it so far.
#pragma once

#include <cstdint>
#include <string>

#include "platform/plist/PropertyList.hpp"

namespace pelko::plist::detail {

class Budget {
public:
    Budget(std::uint64_t listSize, const ExpansionLimits& limits);

    /// The most values, and bytes of text and data, the list may stand for (never less than its size).
    std::uint64_t maxValues() const { return maxValues_; }
    std::uint64_t maxBytes() const { return maxBytes_; }

    /// Counts `values` more values holding `bytes` more bytes; false once past the bound.
    bool spend(std::uint64_t values, std::uint64_t bytes);
    /// Whether one value standing for `values` values and `bytes` bytes fits; false when not.
    bool fits(std::uint64_t values, std::uint64_t bytes);
    /// Why the last spend or fits failed.
    const std::string& reason() const { return reason_; }

private:
    std::uint64_t maxValues_;
    std::uint64_t maxBytes_;
    std::uint64_t values_ = 0;
    std::uint64_t bytes_ = 0;
    std::string reason_;
};

}  // namespace pelko::plist::detail
