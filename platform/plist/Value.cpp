/*
 * Implements immutable property-list values, each non-null one as a single shared,
 * reference-counted heap storage. A Storage begins with an atomic word that packs the count above
 * a kind byte, and a Holder<T> of that kind adds the content. made() creates a storage with one
 * reference, shared() adds a reference to the static storages kept for Booleans and for empty
 * strings, data, arrays and dictionaries, and the destructor frees a storage through its exact
 * Holder type when the last reference goes. Every accessor reads through contentOf(), which checks
 * the kind first. Dictionaries merge repeated keys when constructed, so lookups, setting() and
 * equality can rely on unique keys.
 */
#include "platform/plist/Value.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/json/DateCoding.hpp"
#include "platform/plist/PropertyList.hpp"

#include "platform/base/StringSet.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <type_traits>

namespace pelko::plist {

// Named, not anonymous: storages of these types are members of Value's own templates.
namespace held {

// bits holds the 64-bit pattern, and largeUnsigned says to read it as unsigned above INT64_MAX.
// The defaulted equality compares both fields, so a signed -1 and an unsigned 2^64-1 share their
// bits but differ.
struct Integer {
    std::int64_t bits = 0;
    bool largeUnsigned = false;
    bool operator==(const Integer&) const = default;
};

struct UID {
    std::uint64_t index = 0;
    bool operator==(const UID&) const = default;
};

}  // namespace held

using held::Integer;
using held::UID;

namespace {

// A static default Value with no storage, so lookups of absent keys or indices can still return a
// reference.
const Value& nullValue() {
    static const platform::Everlasting<Value> null;
    return *null;
}

}  // namespace

// A value's storage is one allocation: a word holding the reference count above its low eight
// bits and the kind in them, then the content of that kind alone, so a number takes 32 bytes of the
// heap and a string or container 48 (lists hold values by the million).
struct Value::Storage {
    // The count starts at one and the kind fills the low byte: a new string storage holds 256 | 3
    // = 259.
    explicit Storage(std::uint8_t kind) : word(oneReference | kind) {}
    // Relaxed is enough because the kind byte never changes after construction; only the count
    // above it moves.
    std::uint8_t kind() const { return static_cast<std::uint8_t>(word.load(std::memory_order_relaxed) & 0xFF); }

    // 256, so adding or subtracting it changes the count and never touches the kind byte.
    static constexpr std::uint64_t oneReference = 1u << 8;
    /// 56 bits of count: no process holds that many references.
    mutable std::atomic<std::uint64_t> word;
};

// Storage has no virtual destructor, so each Holder must be deleted through its own type, which
// the destructor's kind switch does.
template <class T>
struct Value::Holder final : Value::Storage {
    Holder(std::uint8_t kind, T held) : Storage(kind), content(std::move(held)) {}
    T content;
};

namespace {

// The values fit in the low byte of the storage word; type() and the destructor switch on them.
enum Kind : std::uint8_t { boolKind, integerKind, realKind, stringKind, dataKind, dateKind, arrayKind, dictionaryKind, uidKind };

// Maps each held type to its kind at compile time, both to tag a new storage and to check one
// before casting it.
template <class T>
constexpr std::uint8_t kindOf() {
    if constexpr (std::is_same_v<T, bool>) return boolKind;
    if constexpr (std::is_same_v<T, Integer>) return integerKind;
    if constexpr (std::is_same_v<T, double>) return realKind;
    if constexpr (std::is_same_v<T, std::string>) return stringKind;
    if constexpr (std::is_same_v<T, Value::Data>) return dataKind;
    if constexpr (std::is_same_v<T, Date>) return dateKind;
    if constexpr (std::is_same_v<T, Value::Array>) return arrayKind;
    if constexpr (std::is_same_v<T, Value::Dictionary>) return dictionaryKind;
    if constexpr (std::is_same_v<T, UID>) return uidKind;
}

}  // namespace

// The single reference belongs to the caller, which either adopts it into a Value or keeps it in a
// static.
template <class T>
const Value::Storage* Value::made(T content) {
    return new Holder<T>(kindOf<T>(), std::move(content));
}

// Each static storage keeps the reference it was made with, which no Value owns. Its count
// therefore never drops below one, and the destructor never frees it.
const Value::Storage* Value::shared(const Storage* everlasting) {
    everlasting->word.fetch_add(Storage::oneReference, std::memory_order_relaxed);
    return everlasting;
}

template <class T>
const T* Value::contentOf(const Storage* storage) {
    // A null storage or another kind gives nullptr, so every accessor treats the null value as a
    // mismatch.
    return storage && storage->kind() == kindOf<T>() ? &static_cast<const Holder<T>*>(storage)->content : nullptr;
}

Value::Value(const Value& other) noexcept : storage_(other.storage_) {
    // Relaxed suffices: the source already holds a reference, so the count cannot reach zero
    // meanwhile.
    if (storage_) storage_->word.fetch_add(Storage::oneReference, std::memory_order_relaxed);
}

Value& Value::operator=(const Value& other) noexcept {
    // Copy first, then swap: self-assignment adds a reference before the old one is released by
    // the copy's destructor.
    Value copy(other);
    std::swap(storage_, copy.storage_);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    // On self-move, taken takes the storage and the swap gives it straight back, so the value
    // survives unchanged.
    Value taken(std::move(other));
    std::swap(storage_, taken.storage_);
    return *this;
}

Value::~Value() {
    if (!storage_) return;
    // The kind lies below the count, so a word under two references held the last one.
    if (storage_->word.fetch_sub(Storage::oneReference, std::memory_order_acq_rel) >= 2 * Storage::oneReference) return;
    // Each case deletes through the exact Holder type; default covers uidKind, the only kind left.
    switch (storage_->kind()) {
        case boolKind: delete static_cast<const Holder<bool>*>(storage_); break;
        case integerKind: delete static_cast<const Holder<Integer>*>(storage_); break;
        case realKind: delete static_cast<const Holder<double>*>(storage_); break;
        case stringKind: delete static_cast<const Holder<std::string>*>(storage_); break;
        case dataKind: delete static_cast<const Holder<Data>*>(storage_); break;
        case dateKind: delete static_cast<const Holder<Date>*>(storage_); break;
        case arrayKind: delete static_cast<const Holder<Array>*>(storage_); break;
        case dictionaryKind: delete static_cast<const Holder<Dictionary>*>(storage_); break;
        default: delete static_cast<const Holder<UID>*>(storage_); break;
    }
}

Date Date::fromTimePoint(std::chrono::system_clock::time_point when) {
    return Date{json::secondsSinceReferenceDate(when)};
}

std::optional<std::chrono::system_clock::time_point> Date::timePoint() const {
    using Clock = std::chrono::system_clock;
    // NaN has no time point. Infinities saturate to the clock's first or last point, and every
    // other value converts through the JSON date coding.
    if (std::isnan(secondsSinceReferenceDate)) return std::nullopt;
    if (std::isinf(secondsSinceReferenceDate)) return secondsSinceReferenceDate > 0 ? Clock::time_point::max() : Clock::time_point::min();
    return json::dateFromSecondsSinceReferenceDate(secondsSinceReferenceDate);
}

std::string toString(Type type) {
    switch (type) {
        case Type::null: return "null";
        case Type::boolean: return "boolean";
        case Type::integer: return "integer";
        case Type::real: return "real";
        case Type::string: return "string";
        case Type::data: return "data";
        case Type::date: return "date";
        case Type::array: return "array";
        case Type::dictionary: return "dictionary";
        case Type::uid: return "uid";
    }
    // Reached only for a Type outside the listed enumerators.
    return "null";
}

Value::Value(bool b) {
    // Lists hold Booleans by the million: two values shared by all, never freed.
    static const Storage* const yes = made(true);
    static const Storage* const no = made(false);
    storage_ = shared(b ? yes : no);
}
// Each real gets its own storage; no shared instances.
Value::Value(double d) : storage_(made(d)) {}
Value::Value(std::string s) {
    // Empty text, data and containers: one each, shared by all and never freed, so a run of them
    // costs a reference each.
    static const Storage* const empty = made(std::string());
    // The string is moved only when it is non-empty; an empty one shares the static storage.
    storage_ = s.empty() ? shared(empty) : made(std::move(s));
}
Value::Value(Array a) {
    static const Storage* const empty = made(Array());
    storage_ = a.empty() ? shared(empty) : made(std::move(a));
}

Value::Value(Dictionary d) {
    static const Storage* const empty = made(Dictionary());
    if (d.empty()) {
        storage_ = shared(empty);
        return;
    }
    // The size before merging, compared afterwards: shrinking happens only when duplicates were
    // dropped. For example, five entries with "a" twice become four, and the spare capacity is
    // released.
    const std::size_t given = d.size();
    mergeRepeatedKeys(d);
    if (d.size() != given) d.shrink_to_fit();
    storage_ = made(std::move(d));
}

namespace {

/// `mergeRepeatedKeys` through a table of `Slot`s: each holds a kept entry's place plus one in its
/// low `placeBits` and bits of its key's hash above them, so a place is looked at only when those
/// bits match; a search for a new key passes several taken slots, and each look would otherwise be
/// a miss of the cache.
template <class Slot>
void mergeThrough(Value::Dictionary& d, unsigned placeBits) {
    // The slot count is a power of two, at least 16, filled to two thirds at most. For 30 entries:
    // 16, then 32, then 64, since 2·64 = 128 ≥ 90.
    std::size_t slots = 16;
    while (2 * slots < 3 * d.size()) slots *= 2;  // filled to two thirds at most
    // Zero marks an empty slot, which is why places are stored plus one.
    std::vector<Slot> table(slots, 0);
    // When the place uses every bit of the slot there are no tag bits, and the mask is all ones;
    // this avoids shifting by the full width.
    const Slot placeMask = placeBits == 8 * sizeof(Slot) ? ~Slot{0} : (Slot{1} << placeBits) - 1;
    const TransparentStringHash hash;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const std::size_t h = hash(d[i].first);
        // The slot comes from the hash's low bits, the bits kept beside the place from its high ones.
        const unsigned tagBits = 8 * sizeof(Slot) - placeBits;
        // For 32-bit slots and 1000 entries, placeBits is 10 and tagBits 22, so the tag is h >> 42
        // placed above bit 10. A zero-width tag skips the shift by 64.
        const Slot tag = tagBits == 0 ? 0 : static_cast<Slot>(static_cast<std::uint64_t>(h) >> (64 - tagBits)) << placeBits;
        // Linear probing that wraps by the mask. The table is never full, so a free slot always
        // ends the search.
        for (std::size_t slot = h & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
            if (table[slot] == 0) {
                // A new key records its compacted place, kept + 1.
                table[slot] = tag | static_cast<Slot>(kept + 1);
                // kept never exceeds i, so the target entry has already been read or is the entry
                // itself.
                if (kept != i) d[kept] = std::move(d[i]);
                ++kept;
                break;
            }
            // A different tag means a different hash, so the key cannot match; skip it without
            // touching the entry.
            if ((table[slot] & ~placeMask) != tag) continue;
            auto& held = d[(table[slot] & placeMask) - 1];
            if (held.first == d[i].first) {
                // The later value replaces the earlier one, while the key keeps its first place.
                held.second = std::move(d[i].second);
                break;
            }
        }
    }
    // Drops the moved-from tail; capacity is left as it was.
    d.resize(kept);
}

}  // namespace

void Value::mergeRepeatedKeys(Dictionary& d) {
    // One pass, in place, through an open table of the kept entries' places under the keyed hash,
    // so any keys cost about the same each: an entry with a new key moves to the next place (never
    // after its own, and every place before it has been read), a later one with a key kept gives
    // its value to that key's place. Four bytes a slot while the places leave room for some bits
    // of the hash (lists hold a few million values at most), eight beyond.
    const auto placeBits = static_cast<unsigned>(std::bit_width(d.size()));
    // bit_width(size) bits hold every place from 1 to size. At 24 or fewer, a 32-bit slot keeps at
    // least 8 tag bits; three million entries give 22 place bits and 10 tag bits.
    if (placeBits <= 24) {
        mergeThrough<std::uint32_t>(d, placeBits);
    } else {
        mergeThrough<std::uint64_t>(d, placeBits);
    }
}

// The integral constructor sets largeUnsigned only for unsigned inputs above INT64_MAX. For
// example, 2^63 is stored as bits INT64_MIN with the flag set.
Value Value::fromInteger(std::int64_t bits, bool largeUnsigned) {
    return Value(made(Integer{bits, largeUnsigned}));
}

// Empty data shares one static storage, like empty strings and containers.
Value Value::data(Data bytes) {
    static const Storage* const empty = made(Data());
    return Value(bytes.empty() ? shared(empty) : made(std::move(bytes)));
}
Value Value::date(Date when) { return Value(made(when)); }
Value Value::uid(std::uint64_t index) { return Value(made(UID{index})); }

Type Value::type() const {
    // The null value has no storage; every other kind is read from the word, with default standing
    // for uidKind.
    if (!storage_) return Type::null;
    switch (storage_->kind()) {
        case boolKind: return Type::boolean;
        case integerKind: return Type::integer;
        case realKind: return Type::real;
        case stringKind: return Type::string;
        case dataKind: return Type::data;
        case dateKind: return Type::date;
        case arrayKind: return Type::array;
        case dictionaryKind: return Type::dictionary;
        default: return Type::uid;
    }
}

std::optional<bool> Value::asBool() const {
    if (const auto* b = contentOf<bool>(storage_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::asInt64() const {
    // Returns the bits whatever the flag says, so an unsigned 2^63 reads as INT64_MIN.
    if (const auto* i = contentOf<Integer>(storage_)) return i->bits;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::asUInt64() const {
    const auto* i = contentOf<Integer>(storage_);
    // Negative bits are accepted only when flagged: flagged -1 gives 2^64-1, while unflagged -1
    // gives none.
    if (!i || (!i->largeUnsigned && i->bits < 0)) return std::nullopt;
    return static_cast<std::uint64_t>(i->bits);
}

bool Value::isLargeUnsigned() const {
    const auto* i = contentOf<Integer>(storage_);
    return i && i->largeUnsigned;
}

std::optional<double> Value::asReal() const {
    if (const auto* d = contentOf<double>(storage_)) return *d;
    return std::nullopt;
}

std::optional<double> Value::asNumber() const {
    if (const auto* d = contentOf<double>(storage_)) return *d;
    if (const auto* i = contentOf<Integer>(storage_)) {
        // Flagged integers convert through unsigned, so 2^63 becomes about 9.22e18 rather than a
        // negative number.
        return i->largeUnsigned ? static_cast<double>(static_cast<std::uint64_t>(i->bits)) : static_cast<double>(i->bits);
    }
    return std::nullopt;
}

std::optional<std::string> Value::asString() const {
    // Copies the string; stringPointer() gives it without a copy.
    if (const auto* s = contentOf<std::string>(storage_)) return *s;
    return std::nullopt;
}

const std::string* Value::stringPointer() const { return contentOf<std::string>(storage_); }

std::optional<Value::Data> Value::asData() const {
    if (const auto* d = contentOf<Data>(storage_)) return *d;
    return std::nullopt;
}

const Value::Data* Value::dataPointer() const { return contentOf<Data>(storage_); }

std::optional<Value::Date> Value::asDate() const {
    if (const auto* d = contentOf<Date>(storage_)) return *d;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::asUID() const {
    if (const auto* u = contentOf<UID>(storage_)) return u->index;
    return std::nullopt;
}

const Value::Array* Value::asArray() const { return contentOf<Array>(storage_); }
const Value::Dictionary* Value::asDictionary() const { return contentOf<Dictionary>(storage_); }

// A linear search that stops at the first match, which is the only one because every dictionary
// storage is built by the merging constructor.
const Value& Value::operator[](std::string_view key) const {
    if (const auto* d = asDictionary()) {
        for (const auto& [k, v] : *d) {
            if (k == key) return v;
        }
    }
    return nullValue();
}

const Value& Value::operator[](std::size_t index) const {
    // Out-of-range indices and non-arrays both give the shared null value.
    if (const auto* a = asArray(); a && index < a->size()) return (*a)[index];
    return nullValue();
}

bool Value::contains(std::string_view key) const {
    if (const auto* d = asDictionary()) {
        return std::any_of(d->begin(), d->end(), [&](const auto& e) { return e.first == key; });
    }
    return false;
}

std::size_t Value::size() const {
    if (const auto* a = asArray()) return a->size();
    if (const auto* d = asDictionary()) return d->size();
    return 0;
}

// Keys are returned in entry order, copied.
std::vector<std::string> Value::keys() const {
    std::vector<std::string> out;
    if (const auto* d = asDictionary()) {
        for (const auto& e : *d) out.push_back(e.first);
    }
    return out;
}

std::vector<std::string> Value::stringArray() const {
    std::vector<std::string> out;
    if (const auto* a = asArray()) {
        for (const auto& v : *a) {
            // Elements that are not strings are skipped, so the result may be shorter than the
            // array.
            if (const auto* s = v.stringPointer()) out.push_back(*s);
        }
    }
    return out;
}

// Appends, then relies on the constructor's merge: {a=1, b=2} setting "a" to 3 gives {a=3, b=2},
// with "a" kept first.
Value Value::setting(std::string key, Value value) const {
    Dictionary d = asDictionary() ? *asDictionary() : Dictionary{};
    d.emplace_back(std::move(key), std::move(value));
    return Value(std::move(d));
}

Value Value::removing(std::string_view key) const {
    const auto* d = asDictionary();
    // A non-dictionary returns itself, sharing its storage.
    if (!d) return *this;
    Dictionary out;
    for (const auto& e : *d) {
        if (e.first != key) out.push_back(e);
    }
    // Passes through the constructor, so removing the last entry yields the shared empty
    // dictionary.
    return Value(std::move(out));
}

bool Value::operator==(const Value& other) const { return equals(other, false); }

bool Value::isSameValue(const Value& other) const { return equals(other, true); }

bool Value::equals(const Value& other, bool nanEqualsNaN) const {
    // One storage means one value, whatever its content.
    if (storage_ == other.storage_) return true;
    if (type() != other.type()) return false;
    if (!storage_ || !other.storage_) return false;
    const auto same = [nanEqualsNaN](const Value& a, const Value& b) { return a.equals(b, nanEqualsNaN); };
    // The types are equal, so the other is a dictionary too. Equal sizes with unique keys mean
    // that finding every key of this one proves the key sets equal.
    if (const auto* d = asDictionary()) {
        const auto* e = other.asDictionary();
        if (d->size() != e->size()) return false;
        for (std::size_t i = 0; i < d->size(); ++i) {
            const auto& [k, v] = (*d)[i];
            // Entries mostly come in the same order; others are looked up.
            if ((*e)[i].first == k) {
                if (!same(v, (*e)[i].second)) return false;
            } else if (!other.contains(k) || !same(v, other[k])) {
                return false;
            }
        }
        return true;
    }
    if (const auto* a = asArray()) {
        const auto* b = other.asArray();
        // Arrays compare element by element in order.
        return a->size() == b->size() && std::equal(a->begin(), a->end(), b->begin(), same);
    }
    // Under isSameValue a NaN real equals only another NaN. The types already match, so the
    // other's content exists.
    if (const auto* x = contentOf<double>(storage_); x && nanEqualsNaN && std::isnan(*x)) {
        return std::isnan(*contentOf<double>(other.storage_));
    }
    if (const auto* x = contentOf<Date>(storage_); x && nanEqualsNaN && std::isnan(x->secondsSinceReferenceDate)) {
        return std::isnan(contentOf<Date>(other.storage_)->secondsSinceReferenceDate);
    }
    // Every remaining kind is a scalar; default covers Booleans.
    switch (storage_->kind()) {
        case integerKind: return *contentOf<Integer>(storage_) == *contentOf<Integer>(other.storage_);
        case realKind: return *contentOf<double>(storage_) == *contentOf<double>(other.storage_);
        case stringKind: return *contentOf<std::string>(storage_) == *contentOf<std::string>(other.storage_);
        case dataKind: return *contentOf<Data>(storage_) == *contentOf<Data>(other.storage_);
        case dateKind: return *contentOf<Date>(storage_) == *contentOf<Date>(other.storage_);
        case uidKind: return *contentOf<UID>(storage_) == *contentOf<UID>(other.storage_);
        default: return *contentOf<bool>(storage_) == *contentOf<bool>(other.storage_);
    }
}

namespace {

// Escapes only quotes and backslashes: a"b becomes "a\"b".
void quote(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Recursive over nested arrays and dictionaries, appending to one shared output string.
void describe(const Value& v, std::string& out) {
    switch (v.type()) {
        case Type::null: out += "null"; break;
        case Type::boolean: out += *v.asBool() ? "true" : "false"; break;
        case Type::integer:
            out += v.isLargeUnsigned() ? std::to_string(*v.asUInt64()) : std::to_string(*v.asInt64());
            break;
        case Type::real: {
            char buffer[64];
            // Seventeen significant digits give back the same double on reading; 0.1 prints as
            // 0.10000000000000001.
            std::snprintf(buffer, sizeof buffer, "%.17g", *v.asReal());
            out += buffer;
            break;
        }
        case Type::string: quote(out, *v.stringPointer()); break;
        case Type::data: {
            // Two lowercase hex digits per byte: bytes 0x0A and 0xFF print as <0aff>.
            static const char* hex = "0123456789abcdef";
            out += '<';
            for (auto byte : *v.dataPointer()) {
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            }
            out += '>';
            break;
        }
        case Type::date: {
            // Seconds since 1970, as time points count them.
            char buffer[64];
            // Six decimals keep microseconds.
            std::snprintf(buffer, sizeof buffer, "date(%.6f)", v.asDate()->secondsSinceReferenceDate + static_cast<double>(referenceDateOffsetSeconds));
            out += buffer;
            break;
        }
        case Type::array: {
            out += '(';
            bool first = true;
            for (const auto& e : *v.asArray()) {
                if (!first) out += ", ";
                first = false;
                describe(e, out);
            }
            out += ')';
            break;
        }
        case Type::dictionary: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : *v.asDictionary()) {
                if (!first) out += "; ";
                first = false;
                quote(out, k);
                out += " = ";
                describe(e, out);
            }
            out += '}';
            break;
        }
        // Written in the form the header documents, for example <UID value = 3>.
        case Type::uid: out += "<UID value = " + std::to_string(*v.asUID()) + ">"; break;
    }
}

}  // namespace

std::string Value::description() const {
    std::string out;
    describe(*this, out);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << value.description(); }

}  // namespace pelko::plist
