/*
 * Writes values into a JSON tree in place. Each Writer points at one slot, and object(), array()
 * and member() hand out writers for the slots beneath it, all sharing one Options.
 */
#include "platform/json/Encoder.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace pelko::json {

void Writer::null() { *json_ = nullptr; }
void Writer::string(std::string_view text) { *json_ = std::string(text); }
void Writer::boolean(bool value) { *json_ = value; }
void Writer::integer(std::int64_t value) { *json_ = value; }
void Writer::unsignedInteger(std::uint64_t value) { *json_ = value; }

void Writer::number(double value) {
    if (!std::isfinite(value)) throw EncodingError("Unable to encode the non-finite number " + std::to_string(value) + " as JSON.");
    *json_ = value;
}

// Replaces whatever this slot held, so earlier writes to it are lost.
ObjectWriter Writer::object() {
    *json_ = Json::object();
    return ObjectWriter(*json_, *options_);
}

ArrayWriter Writer::array() {
    *json_ = Json::array();
    return ArrayWriter(*json_, *options_);
}

ObjectWriter Writer::singleKeyCase(std::string_view caseName) {
    auto outer = object();
    auto inner = outer.member(caseName);
    return inner.object();
}

Writer ObjectWriter::member(std::string_view key) {
    // operator[] inserts a null member at the end when the key is new and returns the existing one
    // otherwise.
    return Writer((*json_)[std::string(key)], *options_);
}

Writer ArrayWriter::append() {
    // A null placeholder is appended first, so the returned writer has a slot to fill.
    json_->push_back(nullptr);
    return Writer(json_->back(), *options_);
}

}  // namespace pelko::json
