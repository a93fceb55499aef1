/*
 * Turns an XPCMessage into bytes and back, and reads its values by type. Every number is written
 * highest byte first. A message is a kind byte, the 8-byte request id, the selector as a 4-byte
 * length and its bytes, a 4-byte value count, and then each value as a tag byte and its body.
 * decode follows the same layout through Reader, so a short or inconsistent payload gives none
 * rather than part of a message. For example, a request with id 7, selector "ping" and no values
 * encodes to 1 + 8 + 4 + 4 + 4 = 21 bytes.
 */
#include "platform/xpc/XPCMessage.hpp"

namespace pelko::platform {

namespace {

// Tag bytes written before each value; decode refuses any other byte, so changing one breaks every
// existing reader of the format.
enum Tag : std::uint8_t { tagNull = 0, tagBool = 1, tagInteger = 2, tagString = 3, tagStrings = 4 };

// Writes v as four bytes, highest first: 300 becomes 00 00 01 2C.
void putU32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
void putU64(std::string& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
// A text is its byte length as four bytes and then its bytes, with no terminator, so it may be
// empty.
void putText(std::string& out, std::string_view text) {
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// A cursor over a payload. Each read first checks how many bytes are left, and pos_ never passes
// the size, so the subtraction cannot wrap. It gives none when too few bytes remain.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool atEnd() const { return pos_ == bytes_.size(); }
    std::optional<std::uint8_t> u8() {
        if (bytes_.size() - pos_ < 1) return std::nullopt;
        return static_cast<std::uint8_t>(bytes_[pos_++]);
    }
    std::optional<std::uint64_t> uN(int n) {
        if (bytes_.size() - pos_ < static_cast<std::size_t>(n)) return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes_[pos_++]);
        return v;
    }
    // The length is checked against the bytes left before anything is copied, so a huge claimed
    // length in a short payload fails instead of allocating.
    std::optional<std::string> text() {
        auto size = uN(4);
        if (!size || bytes_.size() - pos_ < *size) return std::nullopt;
        std::string s(bytes_.substr(pos_, *size));
        pos_ += *size;
        return s;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> XPCMessage::encode() const {
    std::string out;
    out.push_back(static_cast<char>(kind));
    putU64(out, requestID);
    putText(out, selector);
    putU32(out, static_cast<std::uint32_t>(values.size()));
    for (const auto& value : values) {
        if (std::holds_alternative<std::monostate>(value)) {
            out.push_back(static_cast<char>(tagNull));
        } else if (auto* b = std::get_if<bool>(&value)) {
            out.push_back(static_cast<char>(tagBool));
            out.push_back(*b ? 1 : 0);
        } else if (auto* n = std::get_if<std::int64_t>(&value)) {
            out.push_back(static_cast<char>(tagInteger));
            // Negative integers travel as their two's-complement bits: -1 becomes eight FF bytes,
            // and decode casts them back to -1.
            putU64(out, static_cast<std::uint64_t>(*n));
        } else if (auto* s = std::get_if<std::string>(&value)) {
            out.push_back(static_cast<char>(tagString));
            putText(out, *s);
        } else {
            const auto& list = std::get<std::vector<std::string>>(value);
            out.push_back(static_cast<char>(tagStrings));
            putU32(out, static_cast<std::uint32_t>(list.size()));
            for (const auto& s : list) putText(out, s);
        }
        // Checked after each value, so an oversized message stops growing once it passes maxSize
        // instead of after every value is appended.
        if (out.size() > maxSize) return std::nullopt;
    }
    if (out.size() > maxSize) return std::nullopt;
    return out;
}

std::optional<XPCMessage> XPCMessage::decode(std::string_view payload) {
    if (payload.size() > maxSize) return std::nullopt;
    Reader r(payload);
    XPCMessage m;
    auto kind = r.u8();
    // Only 1, 2 and 3 name a Kind; 0 and anything larger are refused.
    if (!kind || *kind < 1 || *kind > 3) return std::nullopt;
    m.kind = static_cast<Kind>(*kind);
    auto id = r.uN(8);
    auto selector = r.text();
    auto count = r.uN(4);
    if (!id || !selector || !count) return std::nullopt;
    m.requestID = *id;
    m.selector = std::move(*selector);
    // Every value takes at least one byte, so a larger count is a lie.
    if (*count > payload.size()) return std::nullopt;
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto tag = r.u8();
        if (!tag) return std::nullopt;
        switch (*tag) {
            case tagNull:
                m.values.emplace_back(std::monostate{});
                break;
            case tagBool: {
                auto b = r.u8();
                // Only 0 and 1 are booleans; any other byte makes the payload malformed rather
                // than reading as true.
                if (!b || *b > 1) return std::nullopt;
                m.values.emplace_back(*b == 1);
                break;
            }
            case tagInteger: {
                auto n = r.uN(8);
                if (!n) return std::nullopt;
                m.values.emplace_back(static_cast<std::int64_t>(*n));
                break;
            }
            case tagString: {
                auto s = r.text();
                if (!s) return std::nullopt;
                m.values.emplace_back(std::move(*s));
                break;
            }
            case tagStrings: {
                auto n = r.uN(4);
                // As with the value count, a list count above the payload size can never be met,
                // since each text needs at least its four length bytes; refusing it bounds the
                // loop.
                if (!n || *n > payload.size()) return std::nullopt;
                std::vector<std::string> list;
                for (std::uint64_t k = 0; k < *n; ++k) {
                    auto s = r.text();
                    if (!s) return std::nullopt;
                    list.push_back(std::move(*s));
                }
                m.values.emplace_back(std::move(list));
                break;
            }
            default:
                return std::nullopt;
        }
    }
    // Leftover bytes are refused, so a payload must be exactly the encoding of its values.
    if (!r.atEnd()) return std::nullopt;
    return m;
}

// Each accessor returns a copy. A missing index or another type gives none, never an exception.
std::optional<bool> XPCMessage::boolAt(std::size_t index) const {
    if (index >= values.size()) return std::nullopt;
    if (auto* v = std::get_if<bool>(&values[index])) return *v;
    return std::nullopt;
}
std::optional<std::int64_t> XPCMessage::integerAt(std::size_t index) const {
    if (index >= values.size()) return std::nullopt;
    if (auto* v = std::get_if<std::int64_t>(&values[index])) return *v;
    return std::nullopt;
}
std::optional<std::string> XPCMessage::stringAt(std::size_t index) const {
    if (index >= values.size()) return std::nullopt;
    if (auto* v = std::get_if<std::string>(&values[index])) return *v;
    return std::nullopt;
}
std::optional<std::vector<std::string>> XPCMessage::stringsAt(std::size_t index) const {
    if (index >= values.size()) return std::nullopt;
    if (auto* v = std::get_if<std::vector<std::string>>(&values[index])) return *v;
    return std::nullopt;
}
// Unlike the accessors, this gives false rather than none for an index past the end.
bool XPCMessage::isNullAt(std::size_t index) const {
    return index < values.size() && std::holds_alternative<std::monostate>(values[index]);
}

// Absent text becomes null and present text becomes a string, which stringAt reads back; an empty
// present string stays a string.
XPCValue optionalText(const std::optional<std::string>& text) {
    if (!text) return std::monostate{};
    return *text;
}

}  // namespace pelko::platform
