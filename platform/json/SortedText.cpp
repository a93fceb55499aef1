/*
 * Prints a JSON tree as indented text with object keys sorted, whatever order the members were
 * inserted in. writeValue recurses through objects and arrays, adding two spaces of indent per
 * level and writing "key : value" pairs. writeString and writeDouble produce the string and number
 * text, and sortedPrettyText starts the recursion at indent zero.
 */
#include "platform/json/SortedText.hpp"

#include "platform/json/DecodingError.hpp"
#include "platform/text/UTF8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace pelko::json {

namespace {

void writeString(std::string& out, std::string_view raw) {
    // Invalid UTF-8 goes through text::decodeUTF8Lossy before escaping rather than failing the
    // output.
    const std::string text = text::isValidUTF8(raw) ? std::string(raw) : text::decodeUTF8Lossy(raw);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        // Slashes are escaped as \/ as well.
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void writeDouble(std::string& out, double value) {
    if (!std::isfinite(value)) throw EncodingError("Unable to encode a non-finite number as JSON.");
    // Shortest text that reads back as the same number; whole values come out without a fraction.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    // The 64-byte buffer is wide enough for the shortest form of any finite double.
    out.append(buffer, end);
}

void writeValue(std::string& out, const Json& value, std::size_t indent) {
    // Children are indented two spaces more than the closing bracket, which sits at indent.
    const std::string inner(indent + 2, ' ');
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        // Byte order of UTF-8 keys is code point order.
        std::vector<std::pair<const std::string*, const Json*>> members;
        for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
        // Keys compare by bytes, so "B" (0x42) sorts before "a" (0x61).
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        out += "{\n";
        for (std::size_t i = 0; i < members.size(); ++i) {
            out += inner;
            writeString(out, *members[i].first);
            out += " : ";
            writeValue(out, *members[i].second, indent + 2);
            // Every member but the last is followed by a comma.
            out += i + 1 < members.size() ? ",\n" : "\n";
        }
        out += std::string(indent, ' ') + "}";
        return;
    }
    case nlohmann::json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += inner;
            writeValue(out, value[i], indent + 2);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        out += std::string(indent, ' ') + "]";
        return;
    }
    case nlohmann::json::value_t::string: writeString(out, value.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case nlohmann::json::value_t::number_float: writeDouble(out, value.get<double>()); return;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    // Binary and discarded values have no JSON text and print as null.
    case nlohmann::json::value_t::binary: out += "null"; return;
    }
}

}  // namespace

std::string sortedPrettyText(const Json& value) {
    std::string out;
    writeValue(out, value, 0);
    return out;
}

}  // namespace pelko::json
