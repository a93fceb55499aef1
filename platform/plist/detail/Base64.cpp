/*
 * Converts between bytes and standard base64 text. The encoder packs each run of three bytes into
 * a 24-bit group, writes four alphabet characters, and pads a short last group with '='. The
 * decoder looks each character up in a 256-entry table built at compile time from the same
 * alphabet, emits three bytes per four sextets, and checks padding placement and leftover sextets
 * once the text ends.
 */
#include "platform/plist/detail/Base64.hpp"

#include <array>
#include <cstdint>

namespace pelko::plist::detail {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks every byte outside the alphabet. '=' and white space are handled before any lookup.
constexpr std::array<std::int8_t, 256> sextets = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

}  // namespace

std::string base64Encoded(const Value::Data& bytes) {
    std::string out;
    // Four characters per started group of three: four bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Bytes missing from a short last group count as zero. A single 0x4D gives group 0x4D0000,
        // written as "TQ==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        out += alphabet[group >> 18 & 0x3F];
        out += alphabet[group >> 12 & 0x3F];
        out += left > 1 ? alphabet[group >> 6 & 0x3F] : '=';
        out += left > 2 ? alphabet[group & 0x3F] : '=';
    }
    return out;
}

std::optional<Value::Data> base64Decoded(std::string_view text) {
    Value::Data out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int filled = 0;   // sextets in the group so far
    int padding = 0;  // '=' seen; only more padding and white space may follow
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            // Padding completes a group of two or three sextets.
            if (filled + padding < 2) return std::nullopt;
            ++padding;
            if (filled + padding > 4) return std::nullopt;
            continue;
        }
        const std::int8_t sextet = sextets[static_cast<unsigned char>(c)];
        // A sextet after padding, or any byte outside the alphabet and white space, fails.
        if (sextet < 0 || padding > 0) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(sextet);
        if (++filled == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            filled = 0;
        }
    }
    // Padding must complete the group exactly, to four.
    if (padding > 0 && filled + padding != 4) return std::nullopt;
    // One leftover sextet cannot make a byte, and two or three leftovers need padding. Unpadded
    // text whose length is a multiple of four passes.
    if (filled == 1 || (filled > 1 && padding == 0)) return std::nullopt;
    // Two sextets carry 12 bits, one byte: "TQ" gives group 19·64 + 16 = 1232, and 1232 >> 4 = 77
    // = 0x4D.
    if (filled == 2) out.push_back(static_cast<std::uint8_t>(group >> 4));
    if (filled == 3) {
        // Three sextets carry 18 bits: two bytes, dropping the low two bits.
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

}  // namespace pelko::plist::detail
