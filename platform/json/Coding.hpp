// Coding<T>: how each type is read from and written to JSON, and the document-level decode/encode.
//
// A record codes itself with two members, used by every model type:
//   static Record decode(const json::Object& r);   // r.required<T>("key"), r.optional<T>("key"), ...
//   void encode(json::ObjectWriter& w) const;       // w.field("key", v), w.optional("key", opt), ...
// A type whose JSON is not an object instead has `static T decode(const json::Value&)` and
// `void encode(json::Writer&) const`. Enumerations code as their case names through toString(E) and
// fromString<E>; an unknown word fails with dataCorrupted.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/DateCoding.hpp"
#include "platform/json/Decoder.hpp"
#include "platform/json/Encoder.hpp"
#include "platform/json/URLCoding.hpp"

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace pelko::json {

template <class T>
concept ObjectCodable = requires(const Object& r, ObjectWriter& w, const T& t) {
    { T::decode(r) } -> std::same_as<T>;
    t.encode(w);
};

template <class T>
concept ValueCodable = requires(const Value& v, Writer& w, const T& t) {
    { T::decode(v) } -> std::same_as<T>;
    t.encode(w);
};

template <class T>
struct Coding<T, std::enable_if_t<ValueCodable<T>>> {
    static T decode(const Value& v) { return T::decode(v); }
    static void encode(const T& t, Writer& w) { t.encode(w); }
};

template <class T>
struct Coding<T, std::enable_if_t<ObjectCodable<T> && !ValueCodable<T>>> {
    static T decode(const Value& v) { return T::decode(v.object()); }
    static void encode(const T& t, Writer& w) {
        auto o = w.object();
        t.encode(o);
    }
};

template <>
struct Coding<std::string> {
    static std::string decode(const Value& v) { return v.string(); }
    static void encode(const std::string& s, Writer& w) { w.string(s); }
};

template <>
struct Coding<bool> {
    static bool decode(const Value& v) { return v.boolean(); }
    static void encode(bool b, Writer& w) { w.boolean(b); }
};

template <class T>
struct Coding<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T decode(const Value& v) { return v.integer<T>(); }
    static void encode(T n, Writer& w) { w.integer(n); }
};

template <class T>
struct Coding<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static T decode(const Value& v) { return static_cast<T>(v.number()); }
    static void encode(T n, Writer& w) { w.number(static_cast<double>(n)); }
};

/// Reads the case name of an enumeration; an unknown word fails with dataCorrupted.
[[noreturn]] void failUnknownCase(const Value& v, const std::string& word);

template <class E>
struct Coding<E, std::enable_if_t<std::is_enum_v<E>>> {
    static E decode(const Value& v) {
        const auto word = v.string();
        auto e = fromString<E>(word);
        if (!e) failUnknownCase(v, word);
        return *e;
    }
    static void encode(E e, Writer& w) { w.string(toString(e)); }
};

/// Dates follow the document's Options::dates.
template <>
struct Coding<Date> {
    static Date decode(const Value& v);
    static void encode(Date d, Writer& w);
};

template <class T>
struct Coding<std::vector<T>> {
    static std::vector<T> decode(const Value& v) { return v.array().template elements<T>(); }
    static void encode(const std::vector<T>& items, Writer& w) {
        auto a = w.array();
        for (const auto& item : items) a.element(item);
    }
};

/// An optional inside an array or map: null stands for nothing.
template <class T>
struct Coding<std::optional<T>> {
    static std::optional<T> decode(const Value& v) {
        if (v.isNull()) return std::nullopt;
        return v.template as<T>();
    }
    static void encode(const std::optional<T>& o, Writer& w) {
        if (o) {
            w.value(*o);
        } else {
            w.null();
        }
    }
};

/// A dictionary keyed by text is a JSON object.
template <class V>
struct Coding<std::map<std::string, V>> {
    static std::map<std::string, V> decode(const Value& v) {
        const Object o = v.object();
        std::map<std::string, V> out;
        for (const auto& key : o.keys()) out[key] = o.member(key).template as<V>();
        return out;
    }
    static void encode(const std::map<std::string, V>& m, Writer& w) {
        auto o = w.object();
        for (const auto& [key, value] : m) o.field(key, value);
    }
};

template <class T>
T Value::as() const {
    return Coding<T>::decode(*this);
}

template <class T>
void Writer::value(const T& v) {
    Coding<T>::encode(v, *this);
}

/// A dictionary whose keys have no JSON object-key form (e.g. keyed by an enumeration), written as
/// one flat array [key, value, key, value, ...]. Decoding takes only that array: an object or an
/// array of odd length fails; a repeated key keeps its later value.
template <class Map>
Map decodeFlatDictionary(const Value& v) {
    using K = typename Map::key_type;
    using V = typename Map::mapped_type;
    const Array a = v.array();
    const auto n = a.size();
    if (n % 2 != 0) v.dataCorrupted("Expected an array of alternating keys and values but found an array of odd length.");
    Map out;
    for (std::size_t i = 0; i < n; i += 2) {
        K key = a.at(i).template as<K>();
        out.insert_or_assign(std::move(key), a.at(i + 1).template as<V>());
    }
    return out;
}

template <class Map>
void encodeFlatDictionary(Writer w, const Map& map) {
    auto a = w.array();
    for (const auto& [key, value] : map) {
        a.element(key);
        a.element(value);
    }
}

enum class Format {
    compact,  ///< no white space
    pretty,   ///< two-space indentation
};

/// An owned JSON document: parsed from text, or built by a writer and turned into text.
class Document {
public:
    Document();
    /// Fails with dataCorrupted "The given data was not valid JSON." when `text` is not one JSON value.
    static Document parse(std::string_view text);

    const Json& json() const { return *json_; }
    Json& json() { return *json_; }
    /// The top-level value; `options` must outlive the view.
    Value root(const Options& options) const { return Value(*json_, options); }
    Writer writer(const Options& options) { return Writer(*json_, options); }
    /// The document as text; invalid UTF-8 in strings is replaced by U+FFFD.
    std::string text(Format format = Format::compact) const;

private:
    std::shared_ptr<Json> json_;
};

/// Decodes JSON text as T; throws DecodingError.
template <class T>
T decode(std::string_view text, const Options& options = {}) {
    const Document doc = Document::parse(text);
    return doc.root(options).template as<T>();
}

/// Encodes `value` as JSON text; throws EncodingError for values JSON cannot hold.
template <class T>
std::string encode(const T& value, const Options& options = {}, Format format = Format::compact) {
    Document doc;
    doc.writer(options).value(value);
    return doc.text(format);
}

}  // namespace pelko::json
