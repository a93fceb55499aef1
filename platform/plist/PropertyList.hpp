// Reading and writing property lists (XML and binary) as plist::Value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.hpp"
#include "platform/plist/Value.hpp"

namespace pelko::plist {

enum class Format { xml, binary };

/// Property lists nest at most this deep; deeper input is refused rather than risking the stack.
inline constexpr int maxNestingDepth = 512;

/// How far a binary list may expand when read. A binary list refers to its objects, and the library
/// under the reader copies a shared object once per reference, so a few hundred bytes can stand for
/// millions of values. A list may always hold as many values, and as many bytes of text and data, as
/// it has bytes (one that shares no array or dictionary never holds more values); sharing may
/// multiply them up to these multiples of its size, within the ceilings.
struct ExpansionLimits {
    std::uint64_t valuesPerByte;  ///< values per byte of the list
    std::uint64_t bytesPerByte;   ///< bytes of text and data per byte of the list
    std::uint64_t minBytes;       ///< bytes of text and data any list may hold, however small
    std::uint64_t maxValues;      ///< what sharing may reach at most, whatever the list's size
    std::uint64_t maxBytes;
};

/// Files. No writer shares arrays or dictionaries (ours doesn't either), and a string shared by
/// many references stays far below these.
inline constexpr ExpansionLimits fileExpansion{
    .valuesPerByte = 4, .bytesPerByte = 64, .minBytes = 1u << 20, .maxValues = 1u << 20, .maxBytes = 64u << 20};

/// Parses XML or binary bytes (the format is detected and, when asked, told through `format`).
/// Malformed, truncated, too deep or oversized input, and a binary list that would expand beyond
/// `limits`, give an error in the Cocoa domain (code 3840) saying why. Text and keys that are not
/// UTF-8 read with each malformed sequence as U+FFFD; when two keys of a dictionary read the same
/// that way, the first stays.
platform::Result<Value> parse(std::string_view bytes, Format* format = nullptr,
                              const ExpansionLimits& limits = fileExpansion);
platform::Result<Value> parse(const std::vector<std::uint8_t>& bytes, Format* format = nullptr,
                              const ExpansionLimits& limits = fileExpansion);

/// The bytes in the given format. Values that have no property-list form (a null anywhere, a string
/// or key holding NUL, which the reader could not take back), dates
/// outside 1901-12-14…2069-01-19 (the writer keeps whole seconds from 2001 in 32 bits), nesting
/// deeper than maxNestingDepth, and a binary form that shares its text and data so often that
/// reading it under `limits` would be refused, give an error in the Cocoa domain (code 3851).
platform::Result<std::string> write(const Value& value, Format format, const ExpansionLimits& limits = fileExpansion);
inline platform::Result<std::string> writeXML(const Value& value) { return write(value, Format::xml); }
inline platform::Result<std::string> writeBinary(const Value& value, const ExpansionLimits& limits = fileExpansion) {
    return write(value, Format::binary, limits);
}

/// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
inline constexpr std::int64_t referenceDateOffsetSeconds = 978307200;

}  // namespace pelko::plist
