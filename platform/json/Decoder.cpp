/*
 * Reads values from a parsed JSON document with strict type checks and turns every mismatch into a
 * DecodingError that carries the dotted coding path of the offending value. Value is a non-owning
 * view of one JSON node plus its options and path. Object and Array wrap a Value whose type
 * Value::object or Value::array already checked, and hand out child Values whose paths extend the
 * parent's. Integers are range-checked against the caller's type, and integral doubles are
 * accepted only below 2^53.
 */
#include "platform/json/Decoder.hpp"

#include "platform/json/Coding.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace pelko::json {

namespace {

// Words for error messages; all three number kinds read as "a number", and binary or discarded
// values fall to the default.
const char* typeName(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        default: return "an unsupported value";
    }
}

// Top-level keys have no leading dot: parent "" and key "a" give "a", then "a" and "b" give "a.b".
std::string childPath(const std::string& parent, std::string_view key) {
    if (parent.empty()) return std::string(key);
    std::string out = parent;
    out += '.';
    out += key;
    return out;
}

// Integral doubles are accepted only where every integer is exact, so rounding never changes a value.
constexpr double exactIntegerLimit = 9007199254740992.0;  // 2^53

}  // namespace

const char* toString(DecodingErrorKind kind) {
    switch (kind) {
        case DecodingErrorKind::keyNotFound: return "keyNotFound";
        case DecodingErrorKind::valueNotFound: return "valueNotFound";
        case DecodingErrorKind::typeMismatch: return "typeMismatch";
        case DecodingErrorKind::dataCorrupted: return "dataCorrupted";
    }
    // Reached only for a value outside the four enumerators, such as one made by a cast.
    return "dataCorrupted";
}

// what() reads "<description> (<kind> at <path>)", for example "Expected a string but found a
// number instead. (typeMismatch at items[2].name)". An empty path reads as "the top level".
DecodingError::DecodingError(DecodingErrorKind kind, std::string codingPath, std::string description)
    : std::runtime_error(description + " (" + toString(kind) + " at " + (codingPath.empty() ? "the top level" : codingPath) + ")"),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      description_(std::move(description)) {}

Value::Value(const Json& json, const Options& options, std::string codingPath)
    : json_(&json), options_(&options), path_(std::move(codingPath)) {}

bool Value::isNull() const { return json_->is_null(); }
bool Value::isObject() const { return json_->is_object(); }
bool Value::isArray() const { return json_->is_array(); }
bool Value::isString() const { return json_->is_string(); }

void Value::fail(DecodingErrorKind kind, const std::string& description) const {
    throw DecodingError(kind, path_, description);
}

void Value::mismatch(const char* expected) const {
    // null gets valueNotFound rather than typeMismatch, so a missing value and a wrong type are
    // told apart.
    if (json_->is_null()) {
        fail(DecodingErrorKind::valueNotFound, std::string("Expected ") + expected + " but found null instead.");
    }
    fail(DecodingErrorKind::typeMismatch, std::string("Expected ") + expected + " but found " + typeName(*json_) + " instead.");
}

void Value::integerOutOfRange() const {
    fail(DecodingErrorKind::typeMismatch, "Parsed JSON number <" + json_->dump() + "> does not fit the integer type.");
}

std::string Value::string() const {
    if (!json_->is_string()) mismatch("a string");
    return json_->get_ref<const std::string&>();
}

bool Value::boolean() const {
    if (!json_->is_boolean()) mismatch("a boolean");
    return json_->get<bool>();
}

double Value::number() const {
    if (!json_->is_number()) mismatch("a number");
    return json_->get<double>();
}

// Each JSON number kind gets its own bounds check, because comparing signed and unsigned values
// directly would convert one to the other.
std::int64_t Value::signedInRange(std::int64_t min, std::int64_t max) const {
    switch (json_->type()) {
        case Json::value_t::number_integer: {
            const auto v = json_->get<std::int64_t>();
            if (v < min || v > max) integerOutOfRange();
            return v;
        }
        case Json::value_t::number_unsigned: {
            const auto v = json_->get<std::uint64_t>();
            // The value is non-negative, so only max can be exceeded: 9223372036854775808 read as
            // int64_t fails here.
            if (v > static_cast<std::uint64_t>(max)) integerOutOfRange();
            return static_cast<std::int64_t>(v);
        }
        case Json::value_t::number_float: {
            const auto d = json_->get<double>();
            // Rejects 1.5, infinities and any magnitude from 2^53 up, so 3.0 reads as 3 while
            // 1e300 fails instead of casting out of range.
            if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= exactIntegerLimit) integerOutOfRange();
            const auto v = static_cast<std::int64_t>(d);
            if (v < min || v > max) integerOutOfRange();
            return v;
        }
        // mismatch never returns, so no value is needed after the switch.
        default: mismatch("an integer");
    }
}

std::uint64_t Value::unsignedInRange(std::uint64_t max) const {
    switch (json_->type()) {
        case Json::value_t::number_integer: {
            const auto v = json_->get<std::int64_t>();
            // -1 read as unsigned fails here instead of wrapping to the largest value.
            if (v < 0 || static_cast<std::uint64_t>(v) > max) integerOutOfRange();
            return static_cast<std::uint64_t>(v);
        }
        case Json::value_t::number_unsigned: {
            const auto v = json_->get<std::uint64_t>();
            if (v > max) integerOutOfRange();
            return v;
        }
        case Json::value_t::number_float: {
            const auto d = json_->get<double>();
            // Negative doubles fail here too: -2.0 is rejected, while -0.0 compares equal to 0 and
            // reads as 0.
            if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= exactIntegerLimit) integerOutOfRange();
            const auto v = static_cast<std::uint64_t>(d);
            if (v > max) integerOutOfRange();
            return v;
        }
        default: mismatch("an integer");
    }
}

Object Value::object() const {
    if (!json_->is_object()) mismatch("an object");
    return Object(*this);
}

Array Value::array() const {
    if (!json_->is_array()) mismatch("an array");
    return Array(*this);
}

std::pair<std::string, Object> Value::singleKeyCase(std::initializer_list<std::string_view> caseNames) const {
    const Object o = object();
    // found points into caseNames, which lives for the whole call; count catches both none and
    // several of the names being present.
    const std::string_view* found = nullptr;
    int count = 0;
    for (const auto& name : caseNames) {
        if (o.contains(name)) {
            found = &name;
            ++count;
        }
    }
    if (count != 1) fail(DecodingErrorKind::typeMismatch, "Invalid number of keys found, expected one.");
    const auto key = std::string(*found);
    const auto it = json_->find(key);
    // The case's value must itself be an object, and its path is the case name under this value's
    // path.
    return {key, Value(*it, *options_, childPath(path_, key)).object()};
}

void failUnknownCase(const Value& v, const std::string& word) {
    // dataCorrupted throws, so this function never returns normally.
    v.dataCorrupted("Cannot initialize the enumeration from invalid string value \"" + word + "\".");
}

bool Object::contains(std::string_view key) const { return value_.raw().contains(key); }

std::vector<std::string> Object::keys() const {
    std::vector<std::string> out;
    // items() of the ordered JSON type yields members in document order.
    for (const auto& item : value_.raw().items()) out.push_back(item.key());
    return out;
}

Value Object::member(std::string_view key) const {
    const auto& j = value_.raw();
    const auto it = j.find(key);
    if (it == j.end()) {
        // A missing key is reported at the object's path, while a null member is reported at the
        // member's own path.
        value_.fail(DecodingErrorKind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
    }
    Value v(*it, value_.options(), childPath(value_.codingPath(), key));
    if (v.isNull()) v.fail(DecodingErrorKind::valueNotFound, "Expected a value for key \"" + std::string(key) + "\" but found null instead.");
    return v;
}

std::optional<Value> Object::optionalMember(std::string_view key) const {
    const auto& j = value_.raw();
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return Value(*it, value_.options(), childPath(value_.codingPath(), key));
}

std::size_t Array::size() const { return value_.raw().size(); }

Value Array::at(std::size_t i) const {
    // at() throws the library's out_of_range for a bad index, not a DecodingError. A top-level
    // array gives paths such as "[0]".
    return Value(value_.raw().at(i), value_.options(), value_.codingPath() + "[" + std::to_string(i) + "]");
}

}  // namespace pelko::json
