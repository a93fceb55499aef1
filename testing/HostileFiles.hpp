// testing::BinaryPlist and hostile binary property lists built with it: tiny files that expand
// without end when their shared objects are copied once per reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko::testing {

/// Builds a binary property list object by object, as no writer would: objects may be shared by any
/// number of references. References are one byte wide, so a list holds at most 256 objects.
class BinaryPlist {
public:
    /// Adds an object from its bytes (marker first) and gives its index.
    std::size_t object(std::string bytes) {
        objects_.push_back(std::move(bytes));
        return objects_.size() - 1;
    }
    std::size_t ascii(std::string_view text) { return object(marker(0x5, text.size()) + std::string(text)); }
    std::size_t real(double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return object("\x23" + bigEndian(bits, 8));
    }
    std::size_t array(const std::vector<std::size_t>& refs) {
        std::string bytes = marker(0xA, refs.size());
        for (auto r : refs) bytes += static_cast<char>(r);
        return object(std::move(bytes));
    }
    std::size_t dictionary(const std::vector<std::pair<std::size_t, std::size_t>>& entries) {
        std::string bytes = marker(0xD, entries.size());
        for (const auto& e : entries) bytes += static_cast<char>(e.first);
        for (const auto& e : entries) bytes += static_cast<char>(e.second);
        return object(std::move(bytes));
    }
    /// Reserves an index for an object added later, so containers can refer to it first.
    std::size_t next() const { return objects_.size(); }

    /// The file, with `top` as its top object.
    std::string bytes(std::size_t top = 0) const {
        std::string file = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects_) {
            offsets.push_back(file.size());
            file += o;
        }
        const std::uint64_t tableOffset = file.size();
        const int offsetSize = tableOffset <= 0xFF ? 1 : tableOffset <= 0xFFFF ? 2 : 4;
        for (auto at : offsets) file += bigEndian(at, offsetSize);
        std::string trailer(6, '\0');
        trailer += static_cast<char>(offsetSize);
        trailer += '\x01';  // reference size
        trailer += bigEndian(objects_.size(), 8) + bigEndian(top, 8) + bigEndian(tableOffset, 8);
        return file + trailer;
    }

private:
    static std::string bigEndian(std::uint64_t value, int width) {
        std::string out;
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
        return out;
    }
    /// A marker with its count: inline below 15, else followed by an integer object as narrow as it fits.
    static std::string marker(unsigned kind, std::size_t count) {
        if (count < 0xF) return std::string(1, static_cast<char>(kind << 4 | count));
        const int power = count <= 0xFF ? 0 : count <= 0xFFFF ? 1 : count <= 0xFFFFFFFF ? 2 : 3;
        return std::string(1, static_cast<char>(kind << 4 | 0xF)) + static_cast<char>(0x10 | power) +
               bigEndian(count, 1 << power);
    }
    std::vector<std::string> objects_;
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

}  // namespace pelko::testing
