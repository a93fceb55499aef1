/*
 * Makes and prints UUIDs through libuuid, opened at first need and bound into a function table,
 * and parses the 8-4-4-4-12 text form by hand.
 */
#include "platform/base/UUID.hpp"

#include "platform/base/HexDigit.hpp"
#include "platform/base/SystemLibrary.hpp"

#include <uuid/uuid.h>

namespace pelko::platform {

namespace {

/// libuuid, opened at the first new identifier or identifier text.
#define PELKO_UUID_FUNCTIONS(F) F(uuid_generate_random) F(uuid_unparse_upper)
struct UUIDLibrary {
    PELKO_UUID_FUNCTIONS(PELKO_SYSTEM_FUNCTION_MEMBER)
};

const UUIDLibrary& uuidLibrary() {
    // The lambda runs once; the SystemLibrary goes out of scope, but it never closes its handle,
    // so the bound pointers stay valid.
    static const UUIDLibrary loaded = [] {
        const SystemLibrary library("libuuid.so.1");
        UUIDLibrary table{};
        PELKO_UUID_FUNCTIONS(PELKO_SYSTEM_FUNCTION_BIND)
        return table;
    }();
    return loaded;
}

}  // namespace

UUID::UUID() { uuidLibrary().uuid_generate_random(bytes_.data()); }

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Hyphens sit at offsets 8, 13, 18 and 23, and every other pair of characters is one byte,
        // so 32 digits fill all 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    // uuid_unparse_upper writes 36 characters and a terminating NUL, hence 37.
    char buffer[37];
    uuidLibrary().uuid_unparse_upper(bytes_.data(), buffer);
    return std::string(buffer, 36);
}

}  // namespace pelko::platform
