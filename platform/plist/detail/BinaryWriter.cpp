// The binary form's writer: a value shared in memory (as the reader shares what the file shares) is
// written once, and equal scalars (text, data, numbers, dates) are written once and shared, as
// every writer of the form does (text and data only while its reader takes the copies they stand
// for).
#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/base/StringSet.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/plist/detail/Forms.hpp"
#include "platform/text/UTF8.hpp"

namespace pelko::plist::detail {

namespace {

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

/// The fewest bytes of 1, 2, 4 or 8 that hold `value`.
std::size_t widthFor(std::uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFF) return 4;
    return 8;
}

/// A marker with its count: in the low four bits below 15, else an integer object after it.
void appendMarker(std::string& out, unsigned kind, std::uint64_t count) {
    if (count < 0xF) {
        out += static_cast<char>(kind << 4 | count);
        return;
    }
    out += static_cast<char>(kind << 4 | 0xF);
    const std::size_t width = widthFor(count);
    out += static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
    appendBigEndian(out, count, width);
}

void appendDouble(std::string& out, char marker, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    out += marker;
    appendBigEndian(out, bits, 8);
}

class BinaryWriter {
public:
    BinaryWriter(const ExpansionLimits& limits, bool sharesText, std::uint64_t maxSize)
        : limits_(limits), sharesText_(sharesText), maxSize_(maxSize) {}

    platform::Result<std::string> write(const Value& value);
    /// True when the last write was refused for what it would stand for.
    bool overBudget() const { return overBudget_; }

private:
    /// An object to write: a scalar's encoded bytes, or a container's children (for a dictionary,
    /// its keys, then its values).
    struct Object {
        std::string scalar;
        std::vector<std::uint64_t> children;
        unsigned kind = 0;  ///< 0xA or 0xD for containers
    };
    /// A container written once: its object and what it stands for, counted again at each reference,
    /// and how many levels it nests (itself included), checked again at each place it is referred from.
    struct Written {
        std::uint64_t index;
        std::uint64_t values;
        std::uint64_t bytes;
        int levels;
    };
    bool fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }
    bool add(const Value& value, int depth, std::uint64_t& index);
    bool addContainer(const Value& value, int depth, std::uint64_t& index);
    /// The index of a scalar's object: an equal one's when it may be shared.
    std::uint64_t addScalar(std::string encoded, std::uint64_t bytes, bool shared = true);
    bool addString(const std::string& text, std::uint64_t& index);
    /// Counts what one more reference stands for; what no list could stand for stays at a ceiling.
    void count(std::uint64_t values, std::uint64_t bytes) {
        values_ = std::min(values_ + values, ceiling);
        bytes_ = std::min(bytes_ + bytes, ceiling);
    }
    /// True while the output, counted at its least (each object's bytes, a byte for its offset and
    /// one for each reference to it; the top object is named by the trailer, not referred to), stays
    /// within maxSize_.
    bool fitsSize() {
        tooLarge_ = least_ + 32 > maxSize_;
        return !tooLarge_;
    }
    platform::Error failure() const { return tooLarge_ ? tooLargeToWrite(maxSize_) : writeError(reason_); }

    static constexpr std::uint64_t ceiling = std::uint64_t{1} << 62;
    const ExpansionLimits& limits_;
    const bool sharesText_;
    const std::uint64_t maxSize_;
    bool overBudget_ = false;
    bool tooLarge_ = false;
    std::deque<Object> objects_;  ///< a deque, so the scalars' keys below stay where they are
    std::unordered_map<std::string_view, std::uint64_t, TransparentStringHash> scalars_;  ///< encoded bytes → index
    std::unordered_map<std::uintptr_t, Written> containers_;  ///< by Value::identity
    std::uint64_t values_ = 0;  ///< what the list stands for, as its reader counts
    std::uint64_t bytes_ = 0;
    std::uint64_t least_ = 8;  ///< the output's size at its least, the header first
    int deepest_ = 0;          ///< the deepest level any value written so far reaches
    std::string reason_;
};

std::uint64_t BinaryWriter::addScalar(std::string encoded, std::uint64_t bytes, bool shared) {
    count(1, bytes);
    if (shared) {
        if (const auto at = scalars_.find(encoded); at != scalars_.end()) return at->second;
    }
    const std::uint64_t index = objects_.size();
    least_ += encoded.size() + 1;
    objects_.push_back(Object{std::move(encoded), {}, 0});
    if (shared) scalars_.emplace(objects_.back().scalar, index);
    return index;
}

bool BinaryWriter::addString(const std::string& raw, std::uint64_t& index) {
    if (raw.find('\0') != std::string::npos) return fail("string contains a NUL character");
    const std::string text = text::decodeUTF8Lossy(raw);
    std::string encoded;
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        appendMarker(encoded, 0x5, text.size());
        encoded += text;
    } else {
        std::u16string units;
        for (char32_t c : text::scalars(text)) {
            if (c > 0xFFFF) {
                c -= 0x10000;
                units += static_cast<char16_t>(0xD800 + (c >> 10));
                units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            } else {
                units += static_cast<char16_t>(c);
            }
        }
        appendMarker(encoded, 0x6, units.size());
        for (char16_t u : units) appendBigEndian(encoded, u, 2);
    }
    index = addScalar(std::move(encoded), text.size(), sharesText_);
    return true;
}

bool BinaryWriter::add(const Value& value, int depth, std::uint64_t& index) {
    if (depth > maxNestingDepth) return fail("property list nests too deeply");
    deepest_ = std::max(deepest_, depth);
    std::string encoded;
    switch (value.type()) {
        case Type::null: return fail("null has no property-list form");
        case Type::boolean: index = addScalar(*value.asBool() ? "\x09" : "\x08", 0); return true;
        case Type::integer: {
            const auto bits = static_cast<std::uint64_t>(*value.asInt64());
            if (value.isLargeUnsigned()) {
                // Above INT64_MAX: sixteen bytes, the high half zero, so no reader takes it as negative.
                encoded += '\x14';
                appendBigEndian(encoded, 0, 8);
                appendBigEndian(encoded, bits, 8);
            } else {
                // Negative numbers take eight bytes; others the fewest of 1, 2, 4 or 8 (read unsigned).
                const std::size_t width = *value.asInt64() < 0 ? 8 : widthFor(bits);
                encoded += static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
                appendBigEndian(encoded, bits, width);
            }
            index = addScalar(std::move(encoded), 0);
            return true;
        }
        case Type::real: appendDouble(encoded, '\x23', *value.asReal()); break;
        case Type::date: appendDouble(encoded, '\x33', value.asDate()->secondsSinceReferenceDate); break;
        case Type::uid: {
            const std::uint64_t uid = *value.asUID();
            const std::size_t width = widthFor(uid);
            encoded += static_cast<char>(0x80 | (width - 1));
            appendBigEndian(encoded, uid, width);
            break;
        }
        case Type::string: return addString(*value.stringPointer(), index);
        case Type::data: {
            const auto& bytes = *value.dataPointer();
            appendMarker(encoded, 0x4, bytes.size());
            encoded.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            index = addScalar(std::move(encoded), bytes.size(), sharesText_);
            return true;
        }
        case Type::array:
        case Type::dictionary: return addContainer(value, depth, index);
    }
    index = addScalar(std::move(encoded), 0);
    return true;
}

bool BinaryWriter::addContainer(const Value& value, int depth, std::uint64_t& index) {
    if (const auto at = containers_.find(value.identity()); at != containers_.end()) {
        // Written before: one more reference to it, standing for all it holds once more, and
        // nesting from this place as deep as it does (its reader meets it at every place).
        const int reaches = depth - 1 + at->second.levels;
        if (reaches > maxNestingDepth) return fail("property list nests too deeply");
        deepest_ = std::max(deepest_, reaches);
        count(at->second.values, at->second.bytes);
        index = at->second.index;
        return true;
    }
    const std::uint64_t valuesBefore = values_;
    const std::uint64_t bytesBefore = bytes_;
    const int deepestBefore = deepest_;
    deepest_ = depth;
    count(value.size() == 0 ? 1 : containerWeight, 0);
    index = objects_.size();
    objects_.push_back(Object{{}, {}, value.asArray() ? 0xAu : 0xDu});
    least_ += 2;  // its marker and its offset
    std::vector<std::uint64_t> children;
    if (const auto* items = value.asArray()) {
        children.reserve(items->size());
        for (const auto& item : *items) {
            std::uint64_t child = 0;
            ++least_;  // the reference to it
            if (!fitsSize() || !add(item, depth + 1, child)) return false;
            children.push_back(child);
        }
    } else {
        const auto& entries = *value.asDictionary();
        children.resize(entries.size() * 2);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            least_ += 2;  // the references to its key and to its value
            if (!fitsSize()) return false;
            if (entries[i].first.find('\0') != std::string::npos) return fail("key contains a NUL character");
            if (!addString(entries[i].first, children[i])) return false;
            if (!add(entries[i].second, depth + 1, children[entries.size() + i])) return false;
        }
    }
    objects_[index].children = std::move(children);
    // Every empty array (or dictionary) is one value in memory, so all of them are one object too.
    containers_.emplace(value.identity(),
                        Written{index, values_ - valuesBefore, bytes_ - bytesBefore, deepest_ - depth + 1});
    deepest_ = std::max(deepest_, deepestBefore);
    return true;
}

platform::Result<std::string> BinaryWriter::write(const Value& value) {
    std::uint64_t top = 0;
    if (!add(value, 1, top) || !fitsSize()) return failure();
    const std::size_t refSize = widthFor(objects_.size());
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const auto& object : objects_) {
        offsets.push_back(out.size());
        if (object.kind == 0) {
            out += object.scalar;
            continue;
        }
        const std::uint64_t count = object.kind == 0xD ? object.children.size() / 2 : object.children.size();
        appendMarker(out, object.kind, count);
        for (auto child : object.children) appendBigEndian(out, child, refSize);
    }
    const std::uint64_t tableOffset = out.size();
    const std::size_t offsetSize = widthFor(tableOffset);
    for (auto at : offsets) appendBigEndian(out, at, offsetSize);
    out.append(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    appendBigEndian(out, objects_.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset, 8);
    if (out.size() > maxSize_) return tooLargeToWrite(maxSize_);
    // Equal text shared by many references makes a small list stand for much: refused here rather
    // than written into a list its reader refuses.
    Budget budget(out.size(), limits_);
    if (!budget.fits(values_, bytes_)) {
        overBudget_ = true;
        return writeError(budget.reason());
    }
    return out;
}

}  // namespace

platform::Result<std::string> writeBinary(const Value& value, const ExpansionLimits& limits, std::uint64_t maxSize) {
    BinaryWriter sharing(limits, true, maxSize);
    auto written = sharing.write(value);
    if (written || !sharing.overBudget()) return written;
    // Text repeated so often that its reader would refuse the copies it stands for: each copy
    // written in full is what it stands for.
    return BinaryWriter(limits, false, maxSize).write(value);
}

}  // namespace pelko::plist::detail
