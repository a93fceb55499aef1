// testing::BinaryPlist and the hostile property lists built with it and by hand: tiny files that
// expand without end when their shared objects are copied once per reference, lists that cost their
// reader time or memory out of proportion to their size, and lists that once crashed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/UTF8.hpp"

namespace pelko::testing {

/// Builds a binary property list object by object, as no writer would: objects may be shared by any
/// number of references. References are as wide as the number of objects needs (one byte up to 256).
class BinaryPlist {
public:
    /// Adds an object from its bytes (marker first) and gives its index.
    std::size_t object(std::string bytes) {
        objects_.push_back(Object{std::move(bytes), 0, {}});
        return objects_.size() - 1;
    }
    std::size_t ascii(std::string_view text) { return object(marker(0x5, text.size()) + std::string(text)); }
    /// UTF-16 text, one unit per element.
    std::size_t utf16(const std::u16string& units) {
        std::string bytes = marker(0x6, units.size());
        for (char16_t u : units) bytes += bigEndian(u, 2);
        return object(std::move(bytes));
    }
    std::size_t data(std::string_view bytes) { return object(marker(0x4, bytes.size()) + std::string(bytes)); }
    std::size_t integer(std::int64_t value) { return object("\x13" + bigEndian(static_cast<std::uint64_t>(value), 8)); }
    std::size_t real(double value) { return object("\x23" + bigEndian(bits(value), 8)); }
    /// A date of `seconds` since 2001.
    std::size_t date(double seconds) { return object("\x33" + bigEndian(bits(seconds), 8)); }
    std::size_t boolean(bool value) { return object(value ? "\x09" : "\x08"); }
    std::size_t array(std::vector<std::size_t> refs) {
        objects_.push_back(Object{{}, 0xA, std::move(refs)});
        return objects_.size() - 1;
    }
    /// Keys and values by index; the keys should be text objects.
    std::size_t dictionary(const std::vector<std::pair<std::size_t, std::size_t>>& entries) {
        std::vector<std::size_t> refs;
        for (const auto& e : entries) refs.push_back(e.first);
        for (const auto& e : entries) refs.push_back(e.second);
        objects_.push_back(Object{{}, 0xD, std::move(refs)});
        return objects_.size() - 1;
    }
    /// Reserves an index for an object added later, so containers can refer to it first.
    std::size_t next() const { return objects_.size(); }

    /// The file, with `top` as its top object.
    std::string bytes(std::size_t top = 0) const {
        const int refSize = widthFor(objects_.size() - 1);
        std::string file = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects_) {
            offsets.push_back(file.size());
            if (o.kind == 0) {
                file += o.bytes;
                continue;
            }
            file += marker(o.kind, o.kind == 0xD ? o.refs.size() / 2 : o.refs.size());
            for (auto r : o.refs) file += bigEndian(r, refSize);
        }
        const std::uint64_t tableOffset = file.size();
        const int offsetSize = widthFor(tableOffset);
        for (auto at : offsets) file += bigEndian(at, offsetSize);
        std::string trailer(6, '\0');
        trailer += static_cast<char>(offsetSize);
        trailer += static_cast<char>(refSize);
        trailer += bigEndian(objects_.size(), 8) + bigEndian(top, 8) + bigEndian(tableOffset, 8);
        return file + trailer;
    }

private:
    struct Object {
        std::string bytes;  ///< a scalar's bytes
        unsigned kind;      ///< 0xA or 0xD for a container, 0 for a scalar
        std::vector<std::size_t> refs;
    };
    static std::uint64_t bits(double value) {
        std::uint64_t out = 0;
        std::memcpy(&out, &value, sizeof out);
        return out;
    }
    static int widthFor(std::uint64_t value) { return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8; }
    static std::string bigEndian(std::uint64_t value, int width) {
        std::string out;
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
        return out;
    }
    /// A marker with its count: inline below 15, else followed by an integer object as narrow as it fits.
    static std::string marker(unsigned kind, std::size_t count) {
        if (count < 0xF) return std::string(1, static_cast<char>(kind << 4 | count));
        const int width = widthFor(count);
        const int power = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
        return std::string(1, static_cast<char>(kind << 4 | 0xF)) + static_cast<char>(0x10 | power) +
               bigEndian(count, width);
    }
    std::vector<Object> objects_;
};

/// Arrays `levels` deep, each holding the next one twice, the last one empty: a few hundred
/// bytes standing for 2^(levels+1) - 1 nodes.
inline std::string sharedObjectBinaryPlist(int levels) {
    BinaryPlist list;
    for (int i = 0; i < levels; ++i) list.array({list.next() + 1, list.next() + 1});
    list.array({});
    return list.bytes();
}

/// A distributed notification message whose user info holds sharedObjectBinaryPlist's arrays: a
/// datagram of under 200 bytes standing for 2^(levels+1) nodes.
inline std::string sharedObjectNotification(int levels) {
    BinaryPlist list;
    const auto top = list.next();
    list.dictionary({{top + 1, top + 2}, {top + 3, top + 4}});
    list.ascii("name");
    list.ascii("io.munvo.pelko.busyState");
    list.ascii("userInfo");
    list.dictionary({{top + 5, top + 6}});
    list.ascii("source");
    for (int i = 0; i < levels; ++i) list.array({list.next() + 1, list.next() + 1});
    list.array({});
    return list.bytes(top);
}

/// An app's Info.plist naming the app, whose "Notes" array refers `references` times to one string
/// of `stringBytes` bytes: its size is about their sum, its expansion their product.
inline std::string sharedStringInfoPlist(std::size_t stringBytes, std::size_t references) {
    BinaryPlist list;
    const auto top = list.next();
    list.dictionary({{top + 1, top + 2}, {top + 3, top + 4}, {top + 5, top + 6}});
    list.ascii("CFBundleIdentifier");
    list.ascii("com.example.Shared");
    list.ascii("CFBundleShortVersionString");
    list.ascii("2.0");
    list.ascii("Notes");
    const auto notes = list.next();
    list.array(std::vector<std::size_t>(references, notes + 1));
    list.ascii(std::string(stringBytes, 'x'));
    return list.bytes(top);
}

/// XML arrays nested `depth` deep and never closed, where every 500th opening tag carries an
/// attribute whose quoted value holds 501 "</dict>": a reader that ends a tag at its first ">"
/// counts those levels closed (200,000 deep: 2.8 MB). Escaped ("&lt;/dict&gt;"), the document is
/// well-formed.
inline std::string nestedArraysHidingTheirDepth(std::size_t depth, bool escaped = false) {
    std::string hidden;
    for (int i = 0; i < 501; ++i) hidden += escaped ? "&lt;/dict&gt;" : "</dict>";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    for (std::size_t i = 0; i < depth; ++i) xml += i % 500 == 499 ? "<array note=\"" + hidden + "\">" : "<array>";
    return xml;
}

/// An XML dictionary of `keys` keys ("k0", "k1"…, each true), then its last key repeated `repeats`
/// times (false, the last time the integer keys + repeats - 1): 15,000 and 25,000 make 0.95 MB.
inline std::string repeatedKeyDictionary(std::size_t keys, std::size_t repeats) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const std::string last = "<key>k" + std::to_string(keys - 1) + "</key>";
    for (std::size_t i = 0; i < keys; ++i) xml += "<key>k" + std::to_string(i) + "</key><true/>\n";
    for (std::size_t i = 1; i < repeats; ++i) xml += last + "<false/>\n";
    xml += last + "<integer>" + std::to_string(keys + repeats - 1) + "</integer>\n";
    return xml + "</dict>\n</plist>\n";
}

/// A binary list whose top array refers 4 times to an array of `count` references to the one
/// object `addLeaf(list)` adds, under `nesting` arrays of one element each: 4 * count values in
/// about count bytes.
template <class AddLeaf>
std::string fourTimesSharedArray(std::size_t count, std::size_t nesting, AddLeaf addLeaf) {
    // Objects: the top array, the one-element arrays, the shared array, the leaf.
    BinaryPlist list;
    const std::size_t shared = 1 + nesting;
    list.array(std::vector<std::size_t>(4, nesting > 0 ? 1 : shared));
    for (std::size_t i = 1; i <= nesting; ++i) list.array({i + 1});
    list.array(std::vector<std::size_t>(count, shared + 1));
    addLeaf(list);
    return list.bytes(0);
}

/// 4 references to an array of `count` references to the integer -1 (250,000: 250 KB).
inline std::string sharedNegativeIntegers(std::size_t count) {
    return fourTimesSharedArray(count, 0, [](BinaryPlist& list) { list.integer(-1); });
}

/// The same with a date of `secondsSinceReference` (-1e12), under `nesting` one-element arrays
/// (500: 504 KB).
inline std::string sharedDates(std::size_t count, double secondsSinceReference, std::size_t nesting = 0) {
    return fourTimesSharedArray(count, nesting, [&](BinaryPlist& list) { list.date(secondsSinceReference); });
}

/// `integers` integers (4 references to an array of a quarter of them, all -1) beside a string of
/// `characters` UTF-16 units (U+4E00) referred to `references` times (1 M, 340,000 and 85: 930 KB).
inline std::string integersBesideSharedWideString(std::size_t integers, std::size_t characters, std::size_t references) {
    BinaryPlist list;
    std::vector<std::size_t> top(4, 1);
    top.insert(top.end(), references, 3);
    list.array(top);
    list.array(std::vector<std::size_t>(integers / 4, 2));
    list.integer(-1);
    list.utf16(std::u16string(characters, u'\u4E00'));
    return list.bytes(0);
}

/// A binary array of `count` values as a writer that shares equal values lays it out: the integers
/// 0 to `distinct` - 1 in turn (or `true`, when `distinct` is 1), each written once and referred to
/// from every place, as plistlib writes `[True] * 5000`.
inline std::string scalarsSharedThroughout(std::size_t count, std::size_t distinct) {
    BinaryPlist list;
    std::vector<std::size_t> refs(count);
    for (std::size_t i = 0; i < count; ++i) refs[i] = 1 + i % distinct;
    list.array(std::move(refs));
    for (std::size_t i = 0; i < distinct; ++i) {
        if (distinct == 1) {
            list.boolean(true);
        } else {
            list.integer(static_cast<std::int64_t>(i));
        }
    }
    return list.bytes(0);
}

/// One array holding a reference per `width` bytes of the file (1 or 2), all to the same `true`: a
/// binary list of about `size` bytes standing for size / width values.
inline std::string oneValueReferredToThroughout(std::size_t size, std::size_t width = 1) {
    BinaryPlist list;
    // Unused objects widen the references; the header, the array's marker, the table and the
    // trailer take the rest.
    const std::size_t fillers = width == 1 ? 0 : 256;
    const std::size_t overhead = 8 + 1 + fillers + 6 + (2 + fillers) * 4 + 32;
    const std::size_t count = size > overhead + width ? (size - overhead) / width : 1;
    list.array(std::vector<std::size_t>(count, 1));
    list.boolean(true);
    for (std::size_t i = 0; i < fillers; ++i) list.boolean(false);
    return list.bytes(0);
}

/// A binary launch job whose "ProgramArguments" refer `references` times to one string, as a writer
/// that writes equal strings once lays it out, then name `last` once when it is not empty: with the
/// empty string, a job of about a megabyte holds a million arguments.
inline std::string launchJobSharingOneArgument(std::string_view label, std::string_view shared,
                                               std::size_t references, std::string_view last = {}) {
    BinaryPlist list;
    list.dictionary({{1, 2}, {3, 4}});
    list.ascii("Label");
    list.ascii(label);
    list.ascii("ProgramArguments");
    std::vector<std::size_t> arguments(references, 5);
    if (!last.empty()) arguments.push_back(6);
    list.array(std::move(arguments));
    list.ascii(shared);
    if (!last.empty()) list.ascii(last);
    return list.bytes(0);
}

/// A list as a writer that writes one object for a dictionary used in several places lays it out
/// (plistlib's `{"Items": [d] * references, "Name": ...}`): `d` holds `entries` keys, each naming
/// the same short string.
inline std::string reusedDictionaryList(std::size_t references, std::size_t entries) {
    BinaryPlist list;
    list.dictionary({{1, 2}, {3, 4}});
    list.ascii("Items");
    list.array(std::vector<std::size_t>(references, 5));
    list.ascii("Name");
    list.ascii("com.example.Reused");
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < entries; ++i) pairs.emplace_back(7 + i, 6);
    list.dictionary(pairs);
    list.ascii("on");
    for (std::size_t i = 0; i < entries; ++i) list.ascii("Setting" + std::to_string(i));
    return list.bytes(0);
}

/// An array referring `references` times to one data object of `bytes` bytes, as a writer that
/// writes equal data once lays it out.
inline std::string sharedDataList(std::size_t bytes, std::size_t references) {
    BinaryPlist list;
    list.array(std::vector<std::size_t>(references, 1));
    list.data(std::string(bytes, '\x5A'));
    return list.bytes(0);
}

/// The old text form: an array of arrays nested `depth` deep around a letter, again and again to
/// about `size` bytes ("(((a))),(((a))),..."): two bytes an array.
inline std::string nestedTextArrays(std::size_t size, std::size_t depth) {
    const std::string chain = std::string(depth, '(') + "a" + std::string(depth, ')') + ",";
    std::string text = "(";
    text.reserve(size + chain.size());
    while (text.size() + chain.size() < size) text += chain;
    return text + ")";
}

/// The old text form: an array of empty arrays, dictionaries and data, "(),{},<>," to about `size` bytes.
inline std::string emptyTextContainers(std::size_t size) {
    std::string text = "(";
    text.reserve(size);
    for (std::size_t i = 0; text.size() + 4 < size; ++i) text += i % 3 == 0 ? "()," : i % 3 == 1 ? "{}," : "<>,";
    return text + ")";
}

/// A binary list of one `true` whose offset table names it `count` times over (one byte each): a
/// reader that keeps a slot for each object named pays for all of them.
inline std::string objectNamedThroughoutTheTable(std::size_t count) {
    std::string file = "bplist00\x09" + std::string(count, '\x08');
    std::string trailer(6, '\0');
    trailer += '\x01';
    trailer += '\x01';
    for (const std::uint64_t field : {std::uint64_t{count}, std::uint64_t{0}, std::uint64_t{9}}) {
        for (int shift = 56; shift >= 0; shift -= 8) trailer += static_cast<char>((field >> shift) & 0xFF);
    }
    return file + trailer;
}

/// `count` texts of 16 bytes, valid UTF-8 without NUL, that all hash alike under libstdc++'s
/// std::hash of text (a 64-bit MurmurHash2 under a fixed seed, the same in every process): each
/// 8-byte block is mixed by an invertible function before it is folded into the state, so for any
/// first block a second one brings the state to one chosen value. A table under that hash holding
/// them keeps them all in one bucket.
inline std::vector<std::string> textsCollidingUnderStdHash(std::size_t count) {
    constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ull;
    constexpr std::uint64_t seed = 0xc70f6907ull;
    std::uint64_t inverse = mul;  // Newton's iteration: each step doubles the bits that are right
    for (int i = 0; i < 6; ++i) inverse *= 2 - mul * inverse;
    const auto shiftMix = [](std::uint64_t v) { return v ^ (v >> 47); };
    const auto mix = [&](std::uint64_t block) { return shiftMix(block * mul) * mul; };
    const auto unmix = [&](std::uint64_t mixed) { return shiftMix(mixed * inverse) * inverse; };
    const auto bytesOf = [](std::uint64_t block) {
        std::string out(8, '\0');
        for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((block >> (8 * i)) & 0xFF);  // loaded little-endian
        return out;
    };
    const std::uint64_t start = seed ^ (16 * mul);
    constexpr std::uint64_t folded = 0x5045'4C4B'4F21'2121ull;  // the state before the last multiply
    std::vector<std::string> out;
    for (std::uint64_t n = 0; out.size() < count; ++n) {
        // A first block of printable ASCII from the counter, six bits a character.
        std::uint64_t first = 0;
        for (int i = 0; i < 8; ++i) first |= std::uint64_t{0x30 + ((n >> (6 * i)) & 0x3F)} << (8 * i);
        const std::uint64_t state = (start ^ mix(first)) * mul;
        const std::string text = bytesOf(first) + bytesOf(unmix(folded ^ state));
        if (text.find('\0') == std::string::npos && text::isValidUTF8(text)) out.push_back(text);
    }
    return out;
}

}  // namespace pelko::testing
