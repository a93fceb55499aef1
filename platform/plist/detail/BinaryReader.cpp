// The binary form's reader: objects found through the offset table, each made once (entries of the
// table naming the same bytes are one object) and shared by all its references, walked on a stack of
// our own.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <limits>
#include <vector>

#include "platform/plist/PropertyList.hpp"
#include "platform/plist/detail/Forms.hpp"
#include "platform/text/UTF8.hpp"

namespace pelko::plist::detail {

namespace {

constexpr std::string_view binaryHeader = "bplist00";
constexpr std::size_t trailerSize = 32;

std::uint64_t bigEndian(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

enum Kind : unsigned {
    kindSimple = 0x0,
    kindInteger = 0x1,
    kindReal = 0x2,
    kindDate = 0x3,
    kindData = 0x4,
    kindASCII = 0x5,
    kindUTF16 = 0x6,
    kindUID = 0x8,
    kindArray = 0xA,
    kindOrderedSet = 0xB,
    kindSet = 0xC,
    kindDictionary = 0xD,
};

bool isContainer(unsigned kind) {
    return kind == kindArray || kind == kindOrderedSet || kind == kindSet || kind == kindDictionary;
}

/// An array of `count` zeroed elements of a type that zero bytes make (calloc's pages stay the
/// system's until written).
template <class T>
class ZeroedArray {
public:
    bool allocate(std::uint64_t count) {
        elements_.reset(static_cast<T*>(std::calloc(static_cast<std::size_t>(count), sizeof(T))));
        return elements_ != nullptr;
    }
    T& operator[](std::uint64_t index) { return elements_.get()[index]; }
    const T& operator[](std::uint64_t index) const { return elements_.get()[index]; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> elements_;
};

/// Elements in chunks that never move, past a first one that grows as a vector does (so a small
/// list costs little): growing copies little, and each page is touched about once.
template <class T>
class ChunkedArray {
public:
    void push_back(T element) {
        if (size_ < chunkSize) {
            first_.push_back(std::move(element));
        } else {
            if (size_ % chunkSize == 0) chunks_.push_back(std::make_unique<T[]>(chunkSize));
            chunks_.back()[size_ % chunkSize] = std::move(element);
        }
        ++size_;
    }
    std::size_t size() const { return size_; }
    const T& operator[](std::size_t index) const {
        return index < chunkSize ? first_[index] : chunks_[index / chunkSize - 1][index % chunkSize];
    }

private:
    static constexpr std::size_t chunkSize = std::size_t{1} << 14;
    std::vector<T> first_;
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

class BinaryReader {
public:
    BinaryReader(std::string_view bytes, Budget& budget)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()), budget_(budget) {}

    platform::Result<Value> read();

private:
    /// A made object, with what it stands for once every reference below it is counted (saturated
    /// past the budget) and its height (1 + the height of its highest child).
    struct Made {
        Value value;
        std::uint32_t values = 0;
        std::uint32_t bytes = 0;
        std::uint32_t offset = 0;
        std::uint16_t height = 0;
    };
    /// An open container: where its references are and how many of them have been made.
    struct Frame {
        std::uint64_t object;
        std::uint64_t offset;
        std::uint64_t refsAt;
        std::uint64_t refCount;  ///< twice the entries for a dictionary: keys, then values
        std::uint64_t next = 0;
        unsigned kind;
    };
    static constexpr std::uint32_t unvisited = 0;
    static constexpr std::uint32_t inProgress = 0xFFFFFFFF;

    bool fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }
    bool readTrailer();
    /// The offset of an object the table names, checked to lie in the list's data.
    bool offsetOf(std::uint64_t object, std::uint64_t& at);
    /// The count after a marker: its low four bits, or an integer object after it when they are 0xF.
    bool count(std::uint64_t& pos, std::uint64_t& out);
    std::uint64_t ref(std::uint64_t at, std::uint64_t index) const {
        return bigEndian(data_ + at + index * refSize_, refSize_);
    }
    /// Reaches an object: a scalar is made at once, a container gets a frame, an object made before
    /// is found; false when that breaks a rule.
    bool reach(std::uint64_t object);
    bool makeScalar(std::uint64_t object, std::uint64_t offset, unsigned kind, unsigned low);
    bool finish(const Frame& frame);
    void made(std::uint64_t object, std::uint64_t offset, Value value, std::uint64_t values, std::uint64_t bytes,
              std::uint16_t height);
    /// The made object an index of the table names (every child of a finished container is made).
    const Made& madeFor(std::uint64_t object) const { return made_[slotOfIndex_[object] - 1]; }
    const Made& child(std::uint64_t refsAt, std::uint64_t index) const { return madeFor(ref(refsAt, index)); }

    const unsigned char* data_;
    std::size_t size_;
    Budget& budget_;
    std::string reason_;

    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t tableOffset_ = 0;

    /// The state of the object at an offset reached a second time, through another entry of the
    /// table or in a cycle; false when it cannot be kept.
    bool trackedState(std::uint64_t offset, std::uint32_t& state);
    /// Marks an offset as holding an object made or being made.
    void occupy(std::uint64_t offset, std::uint32_t state);

    // Where each index of the table has its made object in made_ (plus one; 0 before). Zeroed by
    // the system and touched only where an index is reached: a table may name far more objects than
    // a list holds.
    ZeroedArray<std::uint32_t> slotOfIndex_;
    // One bit per offset of the data: an object was made or begun there. Honest writers give each
    // object one entry of the table; when a second entry names the same bytes, the state of every
    // offset (unvisited, in progress, or the made object's place plus one) is kept from then on, so
    // those entries share one object and a cycle through them is found.
    ZeroedArray<std::uint64_t> occupied_;
    ZeroedArray<std::uint32_t> stateOfOffset_;
    bool tracksOffsets_ = false;
    ChunkedArray<Made> made_;
    std::vector<Frame> stack_;
};

bool BinaryReader::readTrailer() {
    if (size_ < binaryHeader.size() + trailerSize + 1) return fail("binary property list is truncated");
    const unsigned char* trailer = data_ + size_ - trailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objectCount_ = bigEndian(trailer + 8, 8);
    topObject_ = bigEndian(trailer + 16, 8);
    tableOffset_ = bigEndian(trailer + 24, 8);
    const std::uint64_t trailerStart = size_ - trailerSize;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objectCount_ == 0 ||
        topObject_ >= objectCount_ || tableOffset_ < binaryHeader.size() || tableOffset_ >= trailerStart ||
        objectCount_ > (trailerStart - tableOffset_) / offsetSize_) {
        return fail("binary property list has an invalid trailer");
    }
    return true;
}

bool BinaryReader::offsetOf(std::uint64_t object, std::uint64_t& at) {
    at = bigEndian(data_ + tableOffset_ + object * offsetSize_, offsetSize_);
    if (at < binaryHeader.size() || at >= tableOffset_) return fail("binary property list has an object outside its data");
    return true;
}

bool BinaryReader::count(std::uint64_t& pos, std::uint64_t& out) {
    out = data_[pos] & 0xF;
    ++pos;
    if (out != 0xF) return true;
    if (pos >= tableOffset_ || (data_[pos] >> 4) != kindInteger) return fail("binary property list has a malformed count");
    const std::size_t width = std::size_t{1} << (data_[pos] & 0xF);
    if (width > 8 || pos + 1 + width > tableOffset_) return fail("binary property list has a malformed count");
    out = bigEndian(data_ + pos + 1, width);
    pos += 1 + width;
    return true;
}

void BinaryReader::made(std::uint64_t object, std::uint64_t offset, Value value, std::uint64_t values,
                        std::uint64_t bytes, std::uint16_t height) {
    made_.push_back(Made{std::move(value), static_cast<std::uint32_t>(values), static_cast<std::uint32_t>(bytes),
                         static_cast<std::uint32_t>(offset), height});
    const auto slot = static_cast<std::uint32_t>(made_.size());
    occupy(offset, slot);
    slotOfIndex_[object] = slot;
}

void BinaryReader::occupy(std::uint64_t offset, std::uint32_t state) {
    occupied_[offset / 64] |= std::uint64_t{1} << (offset % 64);
    if (tracksOffsets_) stateOfOffset_[offset] = state;
}

bool BinaryReader::trackedState(std::uint64_t offset, std::uint32_t& state) {
    if (!tracksOffsets_) {
        // The first offset reached twice: from now on every offset's state is kept, those of the
        // objects made so far and of the containers open now first.
        if (!stateOfOffset_.allocate(tableOffset_)) return fail("binary property list is too large to read");
        tracksOffsets_ = true;
        for (std::size_t i = 0; i < made_.size(); ++i) stateOfOffset_[made_[i].offset] = static_cast<std::uint32_t>(i + 1);
        for (const Frame& frame : stack_) stateOfOffset_[frame.offset] = inProgress;
    }
    state = stateOfOffset_[offset];
    return true;
}

bool BinaryReader::makeScalar(std::uint64_t object, std::uint64_t offset, unsigned kind, unsigned low) {
    const std::uint64_t pos = offset + 1;
    const std::uint64_t room = tableOffset_ - pos;  // bytes of data left after the marker
    const auto malformed = [this] { return fail("binary property list has a malformed object"); };
    const auto take = [&](Value value, std::uint64_t bytes) {
        // Counted as made, each object once, as well as at each reference when its container is
        // finished: what the objects alone cost is refused before the rest is read.
        if (!budget_.spend(1, bytes)) return fail(budget_.reason());
        made(object, offset, std::move(value), 1, bytes, 1);
        return true;
    };
    switch (kind) {
        case kindSimple:
            if (low == 0x8 || low == 0x9) return take(Value(low == 0x9), 0);
            // Null and fill bytes have no value of ours.
            return fail("binary property list holds an object of no supported type");
        case kindInteger: {
            if (low > 4) return malformed();
            const std::uint64_t width = std::uint64_t{1} << low;
            if (width > room) return malformed();
            if (width < 8) return take(Value(static_cast<std::int64_t>(bigEndian(data_ + pos, width))), 0);
            if (width == 8) return take(Value(static_cast<std::int64_t>(bigEndian(data_ + pos, 8))), 0);
            // Sixteen bytes: what fits 64 bits, unsigned (a zero high half) or negative (all ones).
            const std::uint64_t high = bigEndian(data_ + pos, 8);
            const std::uint64_t bits = bigEndian(data_ + pos + 8, 8);
            if (high == 0) return take(Value(bits), 0);
            if (high == std::numeric_limits<std::uint64_t>::max() && (bits >> 63) != 0) {
                return take(Value(static_cast<std::int64_t>(bits)), 0);
            }
            return fail("binary property list holds an integer wider than 64 bits");
        }
        case kindReal: {
            if (low == 2 && room >= 4) {
                const auto bits = static_cast<std::uint32_t>(bigEndian(data_ + pos, 4));
                float f = 0;
                std::memcpy(&f, &bits, sizeof f);
                return take(Value(static_cast<double>(f)), 0);
            }
            if (low != 3 || room < 8) return malformed();
            const std::uint64_t bits = bigEndian(data_ + pos, 8);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            return take(Value(d), 0);
        }
        case kindDate: {
            if (low != 3 || room < 8) return malformed();
            const std::uint64_t bits = bigEndian(data_ + pos, 8);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            return take(Value::date(Date{d}), 0);
        }
        case kindUID: {
            const std::uint64_t width = low + 1;
            if (width > room) return malformed();
            // Up to sixteen bytes, of which only the last eight may be other than zero.
            for (std::uint64_t i = 0; i + 8 < width; ++i) {
                if (data_[pos + i] != 0) return fail("binary property list holds a UID wider than 64 bits");
            }
            const std::uint64_t skip = width > 8 ? width - 8 : 0;
            return take(Value::uid(bigEndian(data_ + pos + skip, width - skip)), 0);
        }
        case kindData:
        case kindASCII:
        case kindUTF16: {
            std::uint64_t at = pos - 1;  // count() reads the marker
            std::uint64_t length = 0;
            if (!count(at, length)) return false;
            const std::uint64_t unit = kind == kindUTF16 ? 2 : 1;
            if (length > (tableOffset_ - at) / unit) return malformed();
            const auto* start = data_ + at;
            if (kind == kindData) return take(Value::data(Value::Data(start, start + length)), length);
            std::string text;
            if (kind == kindASCII) {
                const std::string_view raw(reinterpret_cast<const char*>(start), length);
                if (raw.find('\0') != std::string_view::npos) return fail("property list holds a string with a NUL character");
                // Bytes that are not ASCII are read as UTF-8, as they always were.
                text = text::decodeUTF8Lossy(raw);
            } else {
                std::u16string units(length, u'\0');
                for (std::uint64_t i = 0; i < length; ++i) {
                    units[i] = static_cast<char16_t>(start[2 * i] << 8 | start[2 * i + 1]);
                    if (units[i] == 0) return fail("property list holds a string with a NUL character");
                }
                text = text::decodeUTF16Lossy(units);
            }
            // Text counts as it is held, in UTF-8.
            const std::uint64_t bytes = text.size();
            return take(Value(std::move(text)), bytes);
        }
        default:
            return fail("binary property list holds an object of no known type");
    }
}

bool BinaryReader::reach(std::uint64_t object) {
    if (object >= objectCount_) return fail("binary property list refers to an object it does not hold");
    if (slotOfIndex_[object] != 0) return true;
    std::uint64_t offset = 0;
    if (!offsetOf(object, offset)) return false;
    if ((occupied_[offset / 64] >> (offset % 64)) & 1) {
        std::uint32_t state = 0;
        if (!trackedState(offset, state)) return false;
        if (state == inProgress) return fail("binary property list refers to itself");
        // Another entry of the table names the same bytes: the same object.
        slotOfIndex_[object] = state;
        return true;
    }
    std::uint64_t pos = offset;
    const unsigned kind = data_[pos] >> 4;
    const unsigned low = data_[pos] & 0xF;
    if (!isContainer(kind)) return makeScalar(object, offset, kind, low);
    std::uint64_t entries = 0;
    if (!count(pos, entries)) return false;
    const std::uint64_t room = (tableOffset_ - pos) / refSize_;
    if (entries > room || (kind == kindDictionary && entries > room / 2)) {
        return fail("binary property list has a malformed object");
    }
    if (stack_.size() >= static_cast<std::size_t>(maxNestingDepth)) return fail("property list nests too deeply");
    if (!budget_.spend(entries == 0 ? 1 : containerWeight, 0)) return fail(budget_.reason());
    occupy(offset, inProgress);
    stack_.push_back(Frame{object, offset, pos, kind == kindDictionary ? entries * 2 : entries, 0, kind});
    return true;
}

bool BinaryReader::finish(const Frame& frame) {
    // What the container stands for, its references counted each time: what any walk of it meets.
    std::uint64_t values = frame.refCount == 0 ? 1 : containerWeight;
    std::uint64_t bytes = 0;
    std::uint16_t height = 1;
    for (std::uint64_t i = 0; i < frame.refCount; ++i) {
        const Made& counted = child(frame.refsAt, i);
        values += counted.values;
        bytes += counted.bytes;
        height = std::max<std::uint16_t>(height, counted.height + 1);
        // Each total is at most one past the budget, so the sums stay far from overflowing.
        if (values > budget_.maxValues() || bytes > budget_.maxBytes()) break;
    }
    if (!budget_.fits(values, bytes)) return fail(budget_.reason());
    if (height > maxNestingDepth) return fail("property list nests too deeply");
    if (frame.kind != kindDictionary) {
        Value::Array items;
        items.reserve(frame.refCount);
        for (std::uint64_t i = 0; i < frame.refCount; ++i) items.push_back(child(frame.refsAt, i).value);
        made(frame.object, frame.offset, Value(std::move(items)), values, bytes, height);
        return true;
    }
    const std::uint64_t entries = frame.refCount / 2;
    Value::Dictionary dictionary;
    dictionary.reserve(entries);
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::string* key = child(frame.refsAt, i).value.stringPointer();
        if (!key) return fail("binary property list has a dictionary key that is not a string");
        dictionary.emplace_back(*key, child(frame.refsAt, entries + i).value);
    }
    // A repeated key keeps the later value in the first key's place (the dictionary's own rule).
    made(frame.object, frame.offset, Value(std::move(dictionary)), values, bytes, height);
    return true;
}

platform::Result<Value> BinaryReader::read() {
    const auto failed = [this] { return readError(reason_); };
    if (!readTrailer()) return failed();
    stack_.reserve(maxNestingDepth);
    if (!slotOfIndex_.allocate(objectCount_) || !occupied_.allocate(tableOffset_ / 64 + 1)) {
        return readError("binary property list names too many objects");
    }
    if (!reach(topObject_)) return failed();
    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        if (frame.next == frame.refCount) {
            const Frame done = frame;
            stack_.pop_back();
            if (!finish(done)) return failed();
            continue;
        }
        if (!reach(ref(frame.refsAt, frame.next++))) return failed();
    }
    return madeFor(topObject_).value;
}

}  // namespace

platform::Result<Value> readBinary(std::string_view bytes, Budget& budget) { return BinaryReader(bytes, budget).read(); }

}  // namespace pelko::plist::detail
