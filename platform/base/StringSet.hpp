// StringSet and TextMap: sets and maps keyed by text, looked up by string views without copies,
// and TransparentStringHash, the hash of every table keyed by text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace pelko {

/// A keyed hash of text (SipHash-1-3) under a key the process draws from the system's random
/// source at its first use. Tables keyed by text from files, names on disk or messages use it:
/// with a fixed hash, keys found once to fall into one bucket would make every table holding them
/// slow on every machine. Takes string views too, so lookups of a path need no copy.
struct TransparentStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept;
};

using StringSet = std::unordered_set<std::string, TransparentStringHash, std::equal_to<>>;
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TransparentStringHash, std::equal_to<>>;

}  // namespace pelko
