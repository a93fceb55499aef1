#include "platform/plist/PropertyList.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <unordered_map>

#include <plist/plist.h>

#include "platform/text/UTF8.hpp"

namespace pelko::plist {

namespace {

constexpr long readCorruptCode = 3840;
constexpr long writeInvalidCode = 3851;
/// libplist takes 32-bit lengths; nothing we read is near this.
constexpr std::size_t maxInputSize = 256u * 1024u * 1024u;

constexpr std::string_view binaryMagic = "bplist00";

platform::Error readError(std::string reason) {
    return platform::Error{platform::Error::cocoaDomain, readCorruptCode,
                           "The data couldn’t be read because it isn’t in the correct format. (" + reason + ")", nullptr};
}

platform::Error writeError(std::string reason) {
    return platform::Error{platform::Error::cocoaDomain, writeInvalidCode,
                           "The property list couldn’t be written. (" + reason + ")", nullptr};
}

struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Node = std::unique_ptr<void, PlistDeleter>;

std::uint64_t readBigEndian(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

/// libplist reads a binary date's fraction truncated to whole microseconds, and the double it writes
/// for (seconds, microseconds) is often a hair below the exact value, so three dates in four read
/// back one microsecond early. Each written date is moved up to the nearest double at or past its
/// microsecond (a few ulps, far below a microsecond), away from the whole second the reader keeps.
void settleWrittenDates(std::string& bytes) {
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < binaryMagic.size() + 32) return;
    const unsigned char* trailer = data + size - 32;
    const std::size_t offsetSize = trailer[6];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || tableOffset > size - 32 ||
        objectCount > (size - 32 - tableOffset) / offsetSize) {
        return;
    }
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t at = readBigEndian(data + tableOffset + i * offsetSize, offsetSize);
        if (at + 9 > tableOffset || data[at] != 0x33) continue;
        std::uint64_t bits = readBigEndian(data + at + 1, 8);
        double when = 0;
        std::memcpy(&when, &bits, sizeof when);
        if (!std::isfinite(when)) continue;
        const double whole = std::trunc(when);
        const double micros = std::round(std::fabs(when - whole) * 1e6);
        if (micros >= 1e6) continue;
        while (std::fabs(when - whole) * 1e6 < micros) {
            when = std::nextafter(when, when < 0 ? -HUGE_VAL : HUGE_VAL);
        }
        std::memcpy(&bits, &when, sizeof bits);
        for (int b = 7; b >= 0; --b, bits >>= 8) data[at + 1 + b] = static_cast<unsigned char>(bits & 0xFF);
    }
}

/// What a list of `size` bytes may expand to under `limits`: never less than it holds itself.
struct ExpansionBound {
    std::uint64_t values = 0;
    std::uint64_t bytes = 0;
};

ExpansionBound expansionBound(std::uint64_t size, const ExpansionLimits& limits) {
    const auto scaled = [size](std::uint64_t perByte, std::uint64_t ceiling) {
        return perByte != 0 && size > ceiling / perByte ? ceiling : std::min(size * perByte, ceiling);
    };
    return {std::max(size, scaled(limits.valuesPerByte, limits.maxValues)),
            std::max({size, limits.minBytes, scaled(limits.bytesPerByte, limits.maxBytes)})};
}

/// Checks a binary property list's table and object graph before libplist sees it: libplist 2.2
/// trusts sizes, recurses once per nesting level and copies a shared object once per reference, so a
/// crafted file could overrun, exhaust the stack, or expand a few bytes into gigabytes.
bool checkBinaryStructure(std::string_view bytes, const ExpansionLimits& limits, std::string& reason) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < binaryMagic.size() + 32 + 1) {
        reason = "binary property list is truncated";
        return false;
    }
    const unsigned char* trailer = data + size - 32;
    const std::size_t offsetSize = trailer[6];
    const std::size_t refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const std::size_t trailerStart = size - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0 ||
        topObject >= objectCount || tableOffset < binaryMagic.size() || tableOffset >= trailerStart ||
        objectCount > (trailerStart - tableOffset) / offsetSize) {
        reason = "binary property list has an invalid trailer";
        return false;
    }
    std::vector<std::uint64_t> offsets(objectCount);
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        offsets[i] = readBigEndian(data + tableOffset + i * offsetSize, offsetSize);
        if (offsets[i] < binaryMagic.size() || offsets[i] >= tableOffset) {
            reason = "binary property list has an object outside its data";
            return false;
        }
    }
    // Reads a count that follows a marker (inline, or as an integer object when 0xF).
    auto readCount = [&](std::uint64_t& pos, std::uint64_t& count) -> bool {
        count = data[pos] & 0xF;
        ++pos;
        if (count != 0xF) return true;
        if (pos >= tableOffset || (data[pos] >> 4) != 0x1) return false;
        const std::size_t width = std::size_t{1} << (data[pos] & 0xF);
        if (width > 8 || pos + 1 + width > tableOffset) return false;
        count = readBigEndian(data + pos + 1, width);
        pos += 1 + width;
        return true;
    };
    auto isStringObject = [&](std::uint64_t object) {
        const unsigned kind = data[offsets[object]] >> 4;
        return kind == 0x5 || kind == 0x6;
    };
    // Checks one object, tells the bytes of text or data it holds and lists its child references
    // (none for scalars). Strings and data must lie inside the data, strings hold no NUL (libplist
    // aborts on those), dictionary keys must be strings.
    auto inspect = [&](std::uint64_t object, std::uint64_t& payload, std::vector<std::uint64_t>& out) -> bool {
        out.clear();
        payload = 0;
        std::uint64_t pos = offsets[object];
        const unsigned kind = data[pos] >> 4;
        if (kind == 0x4 || kind == 0x5 || kind == 0x6) {
            std::uint64_t count = 0;
            if (!readCount(pos, count)) return false;
            const std::uint64_t unit = kind == 0x6 ? 2 : 1;
            if (count > (tableOffset - pos) / unit) return false;
            payload = count * unit;
            if (kind == 0x4) return true;
            for (std::uint64_t i = 0; i < count; ++i) {
                if (kind == 0x5 ? data[pos + i] == 0 : (data[pos + 2 * i] == 0 && data[pos + 2 * i + 1] == 0)) return false;
            }
            return true;
        }
        if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
        std::uint64_t count = 0;
        if (!readCount(pos, count)) return false;
        if (count > (tableOffset - pos) / refSize) return false;
        const std::uint64_t refs = kind == 0xD ? count * 2 : count;
        if (refs > (tableOffset - pos) / refSize) return false;
        for (std::uint64_t i = 0; i < refs; ++i) {
            const std::uint64_t ref = readBigEndian(data + pos + i * refSize, refSize);
            if (ref >= objectCount) return false;
            if (kind == 0xD && i < count && !isStringObject(ref)) return false;
            out.push_back(ref);
        }
        return true;
    };
    // Iterative depth-first walk: reject cycles, measure the deepest nesting and what each object
    // expands to when copied once per reference (memoised, so the walk costs one visit per object).
    enum : std::uint8_t { unvisited, active, done };
    std::vector<std::uint8_t> state(objectCount, unvisited);
    std::vector<int> height(objectCount, 0);
    const ExpansionBound bound = expansionBound(size, limits);
    std::vector<ExpansionBound> expanded(objectCount);
    struct Frame {
        std::uint64_t object;
        std::uint64_t payload;
        std::vector<std::uint64_t> kids;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    std::vector<std::uint64_t> kids;
    std::uint64_t payload = 0;
    if (!inspect(topObject, payload, kids)) {
        reason = "binary property list has a malformed object";
        return false;
    }
    stack.push_back(Frame{topObject, payload, std::exchange(kids, {})});
    state[topObject] = active;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.kids.size()) {
            int h = 1;
            // Sums stop just past the bound, so they cannot overflow.
            ExpansionBound total{1, std::min(frame.payload, bound.bytes + 1)};
            for (auto k : frame.kids) {
                h = std::max(h, height[k] + 1);
                total.values = std::min(total.values + expanded[k].values, bound.values + 1);
                total.bytes = std::min(total.bytes + expanded[k].bytes, bound.bytes + 1);
            }
            height[frame.object] = h;
            expanded[frame.object] = total;
            if (total.values > bound.values) {
                reason = "binary property list shares objects too often: it would expand to more than " +
                         std::to_string(bound.values) + " values";
                return false;
            }
            if (total.bytes > bound.bytes) {
                reason = "binary property list shares objects too often: it would expand to more than " +
                         std::to_string(bound.bytes) + " bytes of text and data";
                return false;
            }
            state[frame.object] = done;
            stack.pop_back();
            if (h > maxNestingDepth) {
                reason = "property list nests too deeply";
                return false;
            }
            continue;
        }
        const std::uint64_t kid = frame.kids[frame.next++];
        if (state[kid] == active) {
            reason = "binary property list refers to itself";
            return false;
        }
        if (state[kid] == done) continue;
        if (!inspect(kid, payload, kids)) {
            reason = "binary property list has a malformed object";
            return false;
        }
        state[kid] = active;
        stack.push_back(Frame{kid, payload, std::exchange(kids, {})});
        if (stack.size() > static_cast<std::size_t>(maxNestingDepth)) {
            reason = "property list nests too deeply";
            return false;
        }
    }
    return true;
}

/// Measures the nesting of <array> and <dict> elements, skipping comments, CDATA, processing
/// instructions and declarations, so deeply nested XML is refused before the recursive parser runs.
bool checkXMLDepth(std::string_view xml, std::string& reason) {
    int depth = 0;
    std::size_t i = 0;
    auto startsWith = [&](std::size_t at, std::string_view s) { return xml.substr(at, s.size()) == s; };
    auto skipPast = [&](std::size_t from, std::string_view end) {
        const std::size_t at = xml.find(end, from);
        return at == std::string_view::npos ? xml.size() : at + end.size();
    };
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        if (startsWith(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsWith(i, "<?") || startsWith(i, "<!")) {
            i = skipPast(i + 2, ">");
        } else {
            const std::size_t close = xml.find('>', i);
            const std::size_t end = close == std::string_view::npos ? xml.size() : close;
            const std::string_view tag = xml.substr(i + 1, end - i - 1);
            const bool closing = !tag.empty() && tag.front() == '/';
            const bool selfClosing = !tag.empty() && tag.back() == '/';
            const std::string_view name = tag.substr(closing ? 1 : 0, tag.find_first_of(" \t\r\n/", 1));
            if (name == "array" || name == "dict") {
                if (closing) {
                    if (depth > 0) --depth;
                } else if (!selfClosing && ++depth > maxNestingDepth) {
                    reason = "property list nests too deeply";
                    return false;
                }
            }
            i = end;
        }
    }
    return true;
}

/// libplist 2.2 keeps one integer type; a value with the top bit set is either negative or a large
/// unsigned number, and only its XML form tells which.
bool isLargeUnsignedNode(plist_t node) {
    Node copy(plist_copy(node));
    if (!copy) return false;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    if (!xml) return false;
    const bool negative = std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
    plist_to_xml_free(xml);
    return !negative;
}

/// libplist 2.2 hands out a date's whole seconds as a 32-bit count and saturates a date outside it
/// (before December 1932 or after January 2069) to the least count; its XML form keeps the whole
/// seconds, so such a date's seconds since 1970 are read from there. Nothing for a date libplist
/// cannot write (far beyond any calendar, or not a number).
std::optional<std::int64_t> wideDateSecondsSince1970(plist_t node) {
    Node copy(plist_copy(node));
    if (!copy) return std::nullopt;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    if (!xml) return std::nullopt;
    const std::string text(xml, length);
    plist_to_xml_free(xml);
    const auto start = text.find("<date>");
    if (start == std::string::npos) return std::nullopt;
    // "[-]Y-MM-DDTHH:MM:SSZ", the year written without padding.
    long long y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    int used = 0;
    if (std::sscanf(text.c_str() + start + 6, "%lld-%2u-%2uT%2u:%2u:%2uZ</date>%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6 ||
        used == 0 || y < -30000 || y > 30000) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day day{year{static_cast<int>(y)}, month{mo}, std::chrono::day{d}};
    if (!day.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    return (sys_days{day}.time_since_epoch() + hours{h} + minutes{mi} + seconds{sec}) / seconds{1};
}

Value::Date dateFromReference(std::int64_t sinceReference, std::int32_t micros) {
    using namespace std::chrono;
    const std::int64_t since1970 = referenceDateOffsetSeconds + sinceReference;
    // A date beyond what a time point holds (about 1678 to 2262, as far as the far past and future
    // some files store) reads as the nearest one it holds, as a JSON date does.
    constexpr std::int64_t limit = duration_cast<seconds>(Value::Date::duration::max()).count() - 1;
    if (since1970 >= limit) return Value::Date::max();
    if (since1970 <= -limit) return Value::Date::min();
    return Value::Date(duration_cast<Value::Date::duration>(seconds(since1970) + microseconds(micros)));
}

/// Two keys that read the same once their bytes that are not UTF-8 are replaced: the first stays.
/// (Keys equal in the file itself keep the dictionary's rule: the later value in the first one's place.)
Value::Dictionary keepFirstOfMendedKeys(Value::Dictionary entries, const std::vector<bool>& mended) {
    std::vector<bool> keep(entries.size(), true);
    {
        std::unordered_map<std::string_view, std::size_t> first;
        first.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto [at, added] = first.try_emplace(entries[i].first, i);
            if (!added && (mended[i] || mended[at->second])) keep[i] = false;
        }
    }
    Value::Dictionary kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (keep[i]) kept.push_back(std::move(entries[i]));
    }
    return kept;
}

std::optional<Value> toValue(plist_t node, int depth) {
    if (!node || depth > maxNestingDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            std::uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && isLargeUnsignedNode(node)) {
                return Value(bits);
            }
            return Value(static_cast<std::int64_t>(bits));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* p = plist_get_string_ptr(node, &length);
            // libplist hands over the bytes as the file holds them; text that is not UTF-8 keeps
            // the rest of it, so that what is read is also what writes back.
            return Value(text::decodeUTF8Lossy(std::string_view(p ? p : "", p ? static_cast<std::size_t>(length) : 0)));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
            return Value::data(p ? Value::Data(bytes, bytes + length) : Value::Data{});
        }
        case PLIST_DATE: {
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            std::int64_t whole = sec;
            if (sec == std::numeric_limits<std::int32_t>::min()) {
                const auto since1970 = wideDateSecondsSince1970(node);
                if (!since1970) return std::nullopt;
                whole = *since1970 - referenceDateOffsetSeconds;
            }
            // libplist hands out the fraction without its sign: -1.5 s reads as (-1, 500000). Only a
            // date within the second before 2001 stays ambiguous, and reads as after it.
            if (whole < 0 && usec > 0) usec = -usec;
            return Value::date(dateFromReference(whole, usec));
        }
        case PLIST_UID: {
            std::uint64_t index = 0;
            plist_get_uid_val(node, &index);
            return Value::uid(index);
        }
        case PLIST_ARRAY: {
            Value::Array items;
            items.reserve(plist_array_get_size(node));
            // The iterator steps from item to item; an index lookup walks the array from its start
            // each time, which a list of many items turns into minutes.
            plist_array_iter it = nullptr;
            plist_array_new_iter(node, &it);
            if (!it) return std::nullopt;
            while (true) {
                plist_t child = nullptr;
                plist_array_next_item(node, it, &child);
                if (!child) break;
                auto item = toValue(child, depth + 1);
                if (!item) {
                    std::free(it);
                    return std::nullopt;
                }
                items.push_back(std::move(*item));
            }
            std::free(it);
            return Value(std::move(items));
        }
        case PLIST_DICT: {
            Value::Dictionary entries;
            std::vector<bool> mended;  // per entry: its key held bytes that are not UTF-8
            bool anyMended = false;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) return std::nullopt;
            while (true) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (!item) {
                    std::free(key);
                    break;
                }
                auto converted = toValue(item, depth + 1);
                const std::string_view raw = key ? key : "";
                const bool valid = text::isValidUTF8(raw);
                std::string keyText = valid ? std::string(raw) : text::decodeUTF8Lossy(raw);
                std::free(key);
                if (!converted) {
                    std::free(it);
                    return std::nullopt;
                }
                anyMended = anyMended || !valid;
                mended.push_back(!valid);
                entries.emplace_back(std::move(keyText), std::move(*converted));
            }
            std::free(it);
            return Value(anyMended ? keepFirstOfMendedKeys(std::move(entries), mended) : std::move(entries));
        }
        case PLIST_NONE:
            break;
    }
    return std::nullopt;
}

/// A libplist integer node that libplist writes as unsigned: it only makes such nodes when reading.
Node largeUnsignedNode(std::uint64_t value) {
    const std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    return Node(node);
}

Node toNode(const Value& value, int depth, std::string& reason) {
    if (depth > maxNestingDepth) {
        reason = "property list nests too deeply";
        return nullptr;
    }
    switch (value.type()) {
        case Type::null:
            reason = "null has no property-list form";
            return nullptr;
        case Type::boolean: return Node(plist_new_bool(*value.asBool() ? 1 : 0));
        case Type::integer:
            if (value.isLargeUnsigned()) return largeUnsignedNode(*value.asUInt64());
            return Node(plist_new_uint(static_cast<std::uint64_t>(*value.asInt64())));
        case Type::real: return Node(plist_new_real(*value.asReal()));
        case Type::string:
            if (value.stringPointer()->find('\0') != std::string::npos) {
                reason = "string contains a NUL character";
                return nullptr;
            }
            return Node(plist_new_string(text::decodeUTF8Lossy(*value.stringPointer()).c_str()));
        case Type::data: {
            const auto& bytes = *value.dataPointer();
            return Node(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        case Type::date: {
            using namespace std::chrono;
            const auto since = duration_cast<microseconds>(value.asDate()->time_since_epoch()) -
                               seconds(referenceDateOffsetSeconds);
            auto whole = duration_cast<seconds>(since);
            auto micros = (since - whole).count();
            // A fraction is written as a positive part of the second before; only at the first
            // writable second does it stay negative, so a date read there is written back.
            if (micros < 0 && whole.count() > std::numeric_limits<std::int32_t>::min()) {
                whole -= seconds(1);
                micros += 1000000;
            }
            if (whole.count() < std::numeric_limits<std::int32_t>::min() ||
                whole.count() > std::numeric_limits<std::int32_t>::max()) {
                reason = "date out of the writable range";
                return nullptr;
            }
            return Node(plist_new_date(static_cast<std::int32_t>(whole.count()), static_cast<std::int32_t>(micros)));
        }
        case Type::uid: return Node(plist_new_uid(*value.asUID()));
        case Type::array: {
            Node array(plist_new_array());
            for (const auto& item : *value.asArray()) {
                Node child = toNode(item, depth + 1, reason);
                if (!child) return nullptr;
                plist_array_append_item(array.get(), child.release());
            }
            return array;
        }
        case Type::dictionary: {
            Node dict(plist_new_dict());
            for (const auto& [key, item] : *value.asDictionary()) {
                if (key.find('\0') != std::string::npos) {
                    reason = "key contains a NUL character";
                    return nullptr;
                }
                Node child = toNode(item, depth + 1, reason);
                if (!child) return nullptr;
                plist_dict_set_item(dict.get(), text::decodeUTF8Lossy(key).c_str(), child.release());
            }
            return dict;
        }
    }
    reason = "unknown value";
    return nullptr;
}

}  // namespace

platform::Result<Value> parse(std::string_view bytes, Format* format, const ExpansionLimits& limits) {
    auto fail = [](std::string reason) -> platform::Result<Value> { return readError(std::move(reason)); };
    if (bytes.empty()) return fail("no data");
    if (bytes.size() > maxInputSize) return fail("property list is too large");
    const bool binary = bytes.substr(0, binaryMagic.size()) == binaryMagic;
    std::string reason;
    if (binary ? !checkBinaryStructure(bytes, limits, reason) : !checkXMLDepth(bytes, reason)) return fail(reason);
    // XML cannot hold a NUL character, and libplist aborts on strings that contain one.
    if (!binary && bytes.find('\0') != std::string_view::npos) return fail("XML property list contains a NUL byte");
    plist_t root = nullptr;
    if (binary) {
        plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    } else {
        // The XML reader wants a terminated buffer; a view may not have one.
        const std::string copy(bytes);
        plist_from_xml(copy.c_str(), static_cast<std::uint32_t>(copy.size()), &root);
    }
    Node owned(root);
    if (!owned) return fail(binary ? "malformed binary property list" : "malformed XML property list");
    auto value = toValue(owned.get(), 1);
    if (!value) return fail("unsupported property-list content");
    if (format) *format = binary ? Format::binary : Format::xml;
    return std::move(*value);
}

platform::Result<Value> parse(const std::vector<std::uint8_t>& bytes, Format* format, const ExpansionLimits& limits) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), format, limits);
}

platform::Result<std::string> write(const Value& value, Format format, const ExpansionLimits& limits) {
    std::string reason;
    Node root = toNode(value, 1, reason);
    if (!root) return writeError(reason);
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == Format::xml) {
        plist_to_xml(root.get(), &out, &length);
    } else {
        plist_to_bin(root.get(), &out, &length);
    }
    if (!out) return writeError("the writer produced nothing");
    std::string bytes(out, length);
    if (format == Format::xml) {
        plist_to_xml_free(out);
    } else {
        plist_to_bin_free(out);
        settleWrittenDates(bytes);
        // The writer shares equal strings and data, so a value repeating a long text compresses
        // into a list that no reader should expand: refused here rather than written unreadable.
        if (std::string why; !checkBinaryStructure(bytes, limits, why)) return writeError(why);
    }
    return bytes;
}

}  // namespace pelko::plist
