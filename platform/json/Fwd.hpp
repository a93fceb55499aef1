// Forward declarations of the JSON coding layer, for headers that declare decode/encode members.
#pragma once

#include <nlohmann/json_fwd.hpp>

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

}  // namespace pelko::json
