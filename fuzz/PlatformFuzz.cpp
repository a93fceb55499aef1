// Entry points for the platform's decoders: property lists, helper and control-socket frames,
// distributed notification messages and code requirements.
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include <plist/plist.h>

#include "fuzz/FuzzEntry.hpp"
#include "platform/codesign/Requirement.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/text/UTF8.hpp"
#include "platform/xpc/XPCMessage.hpp"

using namespace pelko;
using fuzz::require;

namespace {

/// libplist 2.2, the reader this one replaced, as a reference: what both read must hold the same
/// values, but for the differences its limits make (each named where it is allowed for).
namespace reference {

struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

/// Text ours mended: libplist drops a lone UTF-16 surrogate, pairs it with a later one or makes
/// bytes of it that mend to several, where ours reads one U+FFFD; such text is not compared.
bool isMended(const std::string& text) { return text.find("\xEF\xBF\xBD") != std::string::npos; }

/// libplist's text as ours reads it: mended, and in XML with each character XML cannot hold as
/// U+FFFD (libplist keeps them).
std::string mended(std::string_view raw, bool xml) {
    std::string text = text::decodeUTF8Lossy(raw);
    if (xml) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            const bool wide = c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                              (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || wide) {
                out += "\xEF\xBF\xBD";
                i += wide ? 2 : 0;
            } else {
                out += text[i];
            }
        }
        text = std::move(out);
    }
    return text;
}

bool same(const plist::Value& ours, plist_t theirs, bool xml, int depth);

bool sameDictionary(const plist::Value& ours, plist_t theirs, bool xml, int depth) {
    // libplist may hold a key twice; the later value counts, as in ours.
    std::map<std::string, plist_t> entries;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(theirs, &it);
    while (it) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(theirs, it, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        entries[mended(key ? key : "", xml)] = item;
        std::free(key);
    }
    std::free(it);
    bool mendedKeys = false;
    for (const auto& [key, value] : *ours.asDictionary()) mendedKeys = mendedKeys || isMended(key);
    if (!mendedKeys && entries.size() != ours.size()) return false;
    for (const auto& [key, value] : *ours.asDictionary()) {
        if (isMended(key)) continue;  // libplist may have placed its value under another key
        const auto at = entries.find(key);
        if (at == entries.end() || !same(value, at->second, xml, depth + 1)) return false;
    }
    return true;
}

bool same(const plist::Value& ours, plist_t theirs, bool xml, int depth) {
    if (depth > plist::maxNestingDepth) return false;
    switch (plist_get_node_type(theirs)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(theirs, &b);
            return ours.asBool() == (b != 0);
        }
        case PLIST_UINT: {
            // One integer type: negative and large unsigned numbers share their bits.
            std::uint64_t bits = 0;
            plist_get_uint_val(theirs, &bits);
            return ours.asInt64() == static_cast<std::int64_t>(bits);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(theirs, &d);
            return ours.isSameValue(plist::Value(d));
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* p = plist_get_string_ptr(theirs, &length);
            return ours.stringPointer() && (*ours.stringPointer() == mended(std::string_view(p ? p : "", length), xml) ||
                                            isMended(*ours.stringPointer()));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const auto* p = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(theirs, &length));
            return ours.dataPointer() && *ours.dataPointer() == plist::Value::Data(p, p + length);
        }
        case PLIST_DATE: {
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            plist_get_date_val(theirs, &sec, &usec);
            if (!ours.asDate()) return false;
            // 32-bit seconds: a date beyond them comes out as the least count, and is not compared.
            if (sec == std::numeric_limits<std::int32_t>::min()) return true;
            // Microseconds as libplist reads them: the whole seconds, then the fraction cut.
            const double seconds = ours.asDate()->secondsSinceReferenceDate;
            if (!(std::fabs(seconds) < 1e12)) return false;
            const double whole = std::trunc(seconds);
            const auto fraction = static_cast<std::int64_t>(std::fabs(seconds - whole) * 1e6);
            const std::int64_t mine = static_cast<std::int64_t>(whole) * 1000000 + (seconds < 0 ? -fraction : fraction);
            const std::int64_t theirsMicros = std::int64_t{sec} * 1000000 + (sec < 0 ? -usec : usec);
            // The fraction comes without its sign, so a date in the second before 2001 reads after it.
            return mine == theirsMicros || (sec == 0 && mine == -theirsMicros);
        }
        case PLIST_UID: {
            std::uint64_t index = 0;
            plist_get_uid_val(theirs, &index);
            return ours.asUID() == index;
        }
        case PLIST_ARRAY: {
            const auto* items = ours.asArray();
            if (!items || items->size() != plist_array_get_size(theirs)) return false;
            // One walk with libplist's iterator: getting an item by index walks its list from the
            // start each time, which made long arrays cost the square of their length.
            plist_array_iter it = nullptr;
            plist_array_new_iter(theirs, &it);
            const std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
            for (const auto& item : *items) {
                plist_t their = nullptr;
                plist_array_next_item(theirs, it, &their);
                if (!their || !same(item, their, xml, depth + 1)) return false;
            }
            return true;
        }
        case PLIST_DICT: return ours.asDictionary() && sameDictionary(ours, theirs, xml, depth);
        default: return false;
    }
}

/// XML that libplist reads as ours does: UTF-8 as declared, line ends as written (XML makes "\r"
/// a line feed; libplist keeps it), integers in decimal or hex (libplist takes "010" as octal).
bool comparableXML(std::string_view bytes) {
    if (bytes.find('\r') != std::string_view::npos) return false;
    if (bytes.substr(0, 2) == "\xFE\xFF" || bytes.substr(0, 2) == "\xFF\xFE" ||
        (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0'))) {
        return false;
    }
    // Any encoding declared but UTF-8: libplist reads the bytes as UTF-8 whatever the declaration says.
    const auto declaration = bytes.substr(0, bytes.find("?>"));
    if (const auto at = declaration.find("encoding"); bytes.substr(0, 5) == "<?xml" && at != std::string_view::npos) {
        const auto quote = declaration.find_first_of("\"'", at);
        const auto end = quote == std::string_view::npos ? quote : declaration.find(declaration[quote], quote + 1);
        if (end == std::string_view::npos) return false;
        std::string name(declaration.substr(quote + 1, end - quote - 1));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "utf-8" && name != "utf8") return false;
    }
    for (std::size_t at = bytes.find("<integer>"); at != std::string_view::npos; at = bytes.find("<integer>", at + 1)) {
        std::size_t i = at + 9;
        while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '+' || bytes[i] == '-')) ++i;
        if (i + 1 < bytes.size() && bytes[i] == '0' && bytes[i + 1] >= '0' && bytes[i + 1] <= '9') return false;
    }
    return true;
}

}  // namespace reference

}  // namespace

// What reads, writes in the binary form and reads back as the same value, a NaN as itself; and
// what libplist reads too holds the same values (but for the differences named above).
PELKO_FUZZ_ENTRY(PropertyList) {
    plist::Format format = plist::Format::binary;
    auto value = plist::parse(bytes, &format);
    if (!value) return;
    auto binary = plist::writeBinary(*value);
    if (binary) {  // a value the binary form cannot hold is refused, not mangled
        auto again = plist::parse(*binary);
        require(again.ok(), "a written property list reads again");
        require(again->isSameValue(*value), "a property list reads back as the value written");
    }
    // libplist reads no text form, and only lists ours reads reach it: its reader recurses, and
    // copies shared objects once per reference.
    if (format == plist::Format::text || (format == plist::Format::xml && !reference::comparableXML(bytes))) return;
    plist_t root = nullptr;
    if (format == plist::Format::binary) {
        plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    } else {
        const std::string copy(bytes);
        plist_from_xml(copy.c_str(), static_cast<std::uint32_t>(copy.size()), &root);
    }
    reference::Node owned(root);
    if (!owned) return;
    require(reference::same(*value, owned.get(), format == plist::Format::xml, 1),
            "what libplist reads too holds the same values");
}

// Helper and agent-control frames: a decoded message encodes and decodes to the same message.
PELKO_FUZZ_ENTRY(XPCMessage) {
    auto message = platform::XPCMessage::decode(bytes);
    if (!message) return;
    auto payload = message->encode();
    require(payload.has_value(), "a decoded message encodes");
    auto again = platform::XPCMessage::decode(*payload);
    require(again.has_value() && *again == *message, "a message decodes back as encoded");
}

PELKO_FUZZ_ENTRY(NotificationMessage) {
    auto notification = platform::DistributedNotificationCenter::decode(bytes);
    if (!notification) return;
    auto encoded = platform::DistributedNotificationCenter::encode(*notification);
    if (!encoded) return;
    auto again = platform::DistributedNotificationCenter::decode(*encoded);
    require(again.has_value() && again->name == notification->name && again->userInfo.isSameValue(notification->userInfo),
            "a notification decodes back as encoded");
}

PELKO_FUZZ_ENTRY(CodeRequirement) {
    auto requirement = platform::Requirement::parse(bytes);
    if (!requirement) return;
    auto again = platform::Requirement::parse(requirement->text());
    require(again.ok(), "a requirement's own text parses");
}
