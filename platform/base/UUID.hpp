// platform::UUID: a 128-bit universally unique identifier, written in upper-case 8-4-4-4-12 form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::platform {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    /// A new random (version 4) UUID, as the platform's UUID() makes one.
    UUID();
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    /// The all-zero UUID.
    static UUID nil() { return UUID(Bytes{}); }

    /// Parses the standard text form: 36 characters, hexadecimal digits of either case in groups of
    /// 8-4-4-4-12 joined by "-". Anything else (braces, missing hyphens, spaces) gives std::nullopt.
    static std::optional<UUID> parse(std::string_view text);

    /// Upper-case text, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;
    const Bytes& bytes() const noexcept { return bytes_; }

    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;

private:
    Bytes bytes_;
};

}  // namespace pelko::platform

template <>
struct std::hash<pelko::platform::UUID> {
    std::size_t operator()(const pelko::platform::UUID& uuid) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : uuid.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
