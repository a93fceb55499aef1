// The text forms' bytes as UTF-8: by byte-order mark, 16-bit layout or the XML declaration's encoding.
#include <algorithm>

#include "platform/plist/detail/Forms.hpp"
#include "platform/text/Encoding.hpp"
#include "platform/text/UTF8.hpp"

namespace pelko::plist::detail {

namespace {

enum class ByteOrder { big, little };

std::string fromUTF16(std::string_view bytes, ByteOrder order) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(order == ByteOrder::big ? first << 8 | second : second << 8 | first);
    }
    std::string text = text::decodeUTF16Lossy(units);
    if (bytes.size() % 2 != 0) text += text::encodeScalar(0xFFFD);  // half a unit at the end
    return text;
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return out;
}

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// The encoding an XML declaration at the start names ("" when none).
std::string declaredEncoding(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6 || !isXMLSpace(bytes[5])) return {};
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos || !isXMLSpace(declaration[at - 1])) return {};
    at += 8;
    const auto skipSpace = [&] {
        while (at < declaration.size() && isXMLSpace(declaration[at])) ++at;
    };
    skipSpace();
    if (at >= declaration.size() || declaration[at] != '=') return {};
    ++at;
    skipSpace();
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
    const char quote = declaration[at++];
    const std::size_t end = declaration.find(quote, at);
    if (end == std::string_view::npos) return {};
    return std::string(declaration.substr(at, end - at));
}

}  // namespace

platform::Result<std::string_view> decodeText(std::string_view bytes, std::string& storage) {
    const auto keepOrMend = [&](std::string_view text) -> std::string_view {
        if (text::isValidUTF8(text)) return text;
        storage = text::decodeUTF8Lossy(text);
        return storage;
    };
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return keepOrMend(bytes.substr(3));
    if (bytes.substr(0, 2) == "\xFE\xFF") return std::string_view(storage = fromUTF16(bytes.substr(2), ByteOrder::big));
    if (bytes.substr(0, 2) == "\xFF\xFE") return std::string_view(storage = fromUTF16(bytes.substr(2), ByteOrder::little));
    // Without a mark, a document in UTF-16 shows its first character, "<", beside a zero byte.
    if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0') {
        return std::string_view(storage = fromUTF16(bytes, ByteOrder::big));
    }
    if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') {
        return std::string_view(storage = fromUTF16(bytes, ByteOrder::little));
    }
    const std::string encoding = lowercased(declaredEncoding(bytes));
    // A declaration of UTF-16 in bytes laid out as above is not borne out by them: read as UTF-8.
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8" || encoding.rfind("utf-16", 0) == 0) {
        return keepOrMend(bytes);
    }
    if (encoding == "iso-8859-1" || encoding == "us-ascii") {
        // Latin-1 bytes are the first 256 code points; ASCII has no bytes above 0x7F.
        storage.clear();
        storage.reserve(bytes.size());
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                storage += static_cast<char>(c);
            } else {
                storage += text::encodeScalar(encoding == "us-ascii" ? 0xFFFD : c);
            }
        }
        return std::string_view(storage);
    }
    auto converted = text::decodeToUTF8(bytes, encoding);
    if (!converted) return readError("XML property list is in an unknown encoding: " + declaredEncoding(bytes));
    storage = std::move(*converted);
    return std::string_view(storage);
}

bool looksLikeXML(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos || text[at] != '<') return false;
    // The text form's data is "<" hex digits ">"; an XML element's name is not all hex digits.
    ++at;
    while (at < text.size() && std::string_view(" \t\r\n0123456789abcdefABCDEF").find(text[at]) != std::string_view::npos) {
        ++at;
    }
    return at >= text.size() || text[at] != '>';
}

}  // namespace pelko::plist::detail
