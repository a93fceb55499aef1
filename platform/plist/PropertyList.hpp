// Reading and writing property lists (XML and binary) as plist::Value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.hpp"
#include "platform/plist/Value.hpp"

namespace pelko::plist {

enum class Format { xml, binary };

/// Property lists nest at most this deep; deeper input is refused rather than risking the stack.
inline constexpr int maxNestingDepth = 512;

/// Parses XML or binary bytes (the format is detected). Malformed, truncated, too deep or oversized
/// input gives std::nullopt and, when asked, an error in the Cocoa domain (code 3840) saying why.
std::optional<Value> parse(std::string_view bytes, platform::Error* error = nullptr, Format* format = nullptr);
std::optional<Value> parse(const std::vector<std::uint8_t>& bytes, platform::Error* error = nullptr,
                           Format* format = nullptr);

/// The bytes in the given format. Values that have no property-list form (a null anywhere, a string
/// or key holding NUL, which the reader could not take back), dates
/// outside 1901-12-14…2069-01-19 (the writer keeps whole seconds from 2001 in 32 bits) and nesting
/// deeper than maxNestingDepth give std::nullopt and an error in the Cocoa domain (code 3851).
std::optional<std::string> write(const Value& value, Format format, platform::Error* error = nullptr);
inline std::optional<std::string> writeXML(const Value& value, platform::Error* error = nullptr) {
    return write(value, Format::xml, error);
}
inline std::optional<std::string> writeBinary(const Value& value, platform::Error* error = nullptr) {
    return write(value, Format::binary, error);
}

/// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
inline constexpr std::int64_t referenceDateOffsetSeconds = 978307200;

}  // namespace pelko::plist
