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

/// Parses XML or binary bytes (the format is detected and, when asked, told through `format`).
/// Malformed, truncated, too deep or oversized input gives an error in the Cocoa domain (code 3840)
/// saying why.
platform::Result<Value> parse(std::string_view bytes, Format* format = nullptr);
platform::Result<Value> parse(const std::vector<std::uint8_t>& bytes, Format* format = nullptr);

/// The bytes in the given format. Values that have no property-list form (a null anywhere, a string
/// or key holding NUL, which the reader could not take back), dates
/// outside 1901-12-14…2069-01-19 (the writer keeps whole seconds from 2001 in 32 bits) and nesting
/// deeper than maxNestingDepth give an error in the Cocoa domain (code 3851).
platform::Result<std::string> write(const Value& value, Format format);
inline platform::Result<std::string> writeXML(const Value& value) { return write(value, Format::xml); }
inline platform::Result<std::string> writeBinary(const Value& value) { return write(value, Format::binary); }

/// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
inline constexpr std::int64_t referenceDateOffsetSeconds = 978307200;

}  // namespace pelko::plist
