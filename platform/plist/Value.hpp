// plist::Value: an immutable property-list value (null, Boolean, integer, real, string, data, date,
// array, dictionary with its key order, keyed-archive UID).
#pragma once

#include <chrono>
#include <concepts>
#include <limits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko::plist {

enum class Type { null, boolean, integer, real, string, data, date, array, dictionary, uid };

/// A date as property lists hold it: seconds since 2001-01-01 00:00:00 UTC as a double, so every
/// date a list can hold (years before 1678 and after 2262, not-a-number) is kept as it was.
struct Date {
    double secondsSinceReferenceDate = 0;

    static Date fromTimePoint(std::chrono::system_clock::time_point when);
    /// The time point, saturated at the first or last one a time point holds; none for not-a-number.
    std::optional<std::chrono::system_clock::time_point> timePoint() const;
    /// By value: not-a-number is equal to nothing (Value::isSameValue takes it as itself).
    bool operator==(const Date&) const = default;
};

std::string toString(Type type);

class Value {
public:
    using Array = std::vector<Value>;
    /// Entries in file order; keys are unique.
    using Dictionary = std::vector<std::pair<std::string, Value>>;
    using Data = std::vector<std::uint8_t>;
    using Date = plist::Date;

    /// The null value: what lookups of absent keys and indices give.
    Value() = default;
    Value(const Value& other) noexcept;
    Value(Value&& other) noexcept : storage_(std::exchange(other.storage_, nullptr)) {}
    Value& operator=(const Value& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    ~Value();
    Value(bool b);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Value(T n) : Value(fromInteger(static_cast<std::int64_t>(n), std::is_unsigned_v<T> && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {}
    Value(double d);
    Value(std::string s);
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s)) {}
    Value(Array a);
    /// Later entries with a key already present replace the earlier one in its place.
    Value(Dictionary d);

    static Value data(Data bytes);
    static Value date(Date when);
    static Value date(std::chrono::system_clock::time_point when) { return date(Date::fromTimePoint(when)); }
    static Value uid(std::uint64_t index);

    Type type() const;
    bool isNull() const { return type() == Type::null; }

    std::optional<bool> asBool() const;
    /// Integers only; an unsigned value above INT64_MAX gives its bits read as signed.
    std::optional<std::int64_t> asInt64() const;
    /// Integers only; negative values give std::nullopt.
    std::optional<std::uint64_t> asUInt64() const;
    /// True for an integer stored as unsigned above INT64_MAX.
    bool isLargeUnsigned() const;
    /// Reals only.
    std::optional<double> asReal() const;
    /// Integers and reals as a double.
    std::optional<double> asNumber() const;
    std::optional<std::string> asString() const;
    /// The string without a copy; nullptr for other types.
    const std::string* stringPointer() const;
    std::optional<Data> asData() const;
    const Data* dataPointer() const;
    std::optional<Date> asDate() const;
    std::optional<std::uint64_t> asUID() const;
    /// The array's elements or the dictionary's entries; nullptr for other types.
    const Array* asArray() const;
    const Dictionary* asDictionary() const;

    /// The entry of a dictionary; the null value when absent or not a dictionary.
    const Value& operator[](std::string_view key) const;
    /// The element of an array; the null value when out of range or not an array.
    const Value& operator[](std::size_t index) const;
    bool contains(std::string_view key) const;
    /// Elements of an array or entries of a dictionary; 0 otherwise.
    std::size_t size() const;
    std::vector<std::string> keys() const;
    /// A string array's strings (non-strings skipped); empty for other types.
    std::vector<std::string> stringArray() const;

    /// Leaves one entry for each key: the later value in the first key's place (the dictionary's
    /// own rule), in place, the capacity kept.
    static void mergeRepeatedKeys(Dictionary& entries);

    /// A copy with the entry set (replaced in place or appended); a non-dictionary becomes one.
    Value setting(std::string key, Value value) const;
    /// A copy without the entry.
    Value removing(std::string_view key) const;

    /// Deep equality; dictionaries compare as unordered sets of entries, reals by value.
    bool operator==(const Value& other) const;
    /// Deep equality as operator== but with a NaN real (or date) equal to a NaN: what a value written
    /// and read back must be.
    bool isSameValue(const Value& other) const;

    /// A short readable form for logs and messages (e.g. `{"a" = 1; "b" = ("x")}`); UIDs read "<UID value = 3>".
    std::string description() const;

    /// The same for every copy of one value and different for values made apart (0 for null): what
    /// lets a walk meet a value shared in memory once, however often it is referred to.
    std::uintptr_t identity() const { return reinterpret_cast<std::uintptr_t>(storage_); }

private:
    struct Storage;
    template <class T>
    struct Holder;
    bool equals(const Value& other, bool nanEqualsNaN) const;
    static Value fromInteger(std::int64_t bits, bool largeUnsigned);
    /// A new storage holding `content`, with one reference.
    template <class T>
    static const Storage* made(T content);
    /// Takes over a storage made with one reference.
    explicit Value(const Storage* adopted) : storage_(adopted) {}
    /// One more reference to a storage made once for all (Booleans, empty text, data and containers).
    static const Storage* shared(const Storage* everlasting);
    /// The content of a storage of kind T; nullptr for another kind or none.
    template <class T>
    static const T* contentOf(const Storage* storage);
    /// Null for the null value; shared between copies, which count their references in it (one
    /// pointer, not two: lists hold values by the million).
    const Storage* storage_ = nullptr;
};

/// Writes description(), so test failures show values.
std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace pelko::plist
