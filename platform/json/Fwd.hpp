// Forward declarations of the JSON coding layer, for headers that declare decode/encode members.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace pelko::json {

/// The JSON value type of the coding layer; objects keep their key order.
using Json = nlohmann::ordered_json;

struct Options;
class Value;
class Object;
class Array;
class Writer;
class ObjectWriter;
class ArrayWriter;
class DecodingError;
class EncodingError;

template <class T, class Enable = void>
struct Coding;

/// The text of a JSON value, on one line unless `indent` is given. Texts come from files and apps:
/// invalid UTF-8 is replaced rather than failing the whole text.
std::string textOf(const Json& json, int indent = -1);

}  // namespace pelko::json
