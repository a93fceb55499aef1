// XPCMessage: one request or reply between a helper and its clients, and its wire form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelko::platform {

/// One typed argument or reply value. Absent texts travel as null, so a reply's "message or
/// absent" keeps its place.
using XPCValue = std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>>;

struct XPCMessage {
    enum class Kind : std::uint8_t {
        request = 1,
        reply = 2,
        /// The transport's own answer to a request its handler left unanswered.
        failure = 3,
    };
    Kind kind = Kind::request;
    std::uint64_t requestID = 0;  ///< a reply carries the id of its request
    std::string selector;
    std::vector<XPCValue> values;

    bool operator==(const XPCMessage&) const = default;

    /// Largest encoded message sent or accepted, in bytes.
    static constexpr std::size_t maxSize = 1024 * 1024;

    /// The payload (without the length prefix); none when larger than maxSize.
    std::optional<std::string> encode() const;
    /// Strict: none for an unknown kind or tag, a short or overlong payload, or trailing bytes.
    static std::optional<XPCMessage> decode(std::string_view payload);

    /// Typed access to values[index]; none when missing or of another type.
    std::optional<bool> boolAt(std::size_t index) const;
    std::optional<std::int64_t> integerAt(std::size_t index) const;
    std::optional<std::string> stringAt(std::size_t index) const;
    std::optional<std::vector<std::string>> stringsAt(std::size_t index) const;
    /// True when values[index] is present and null.
    bool isNullAt(std::size_t index) const;
};

/// A text that may be absent, as a value: null when absent.
XPCValue optionalText(const std::optional<std::string>& text);

}  // namespace pelko::platform
