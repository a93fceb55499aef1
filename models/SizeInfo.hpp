// SizeInfo: the size record of one measured item or tree.
#pragma once

#include "platform/json/Fwd.hpp"

#include <cstdint>
#include <functional>

namespace pelko {

/// Allocated and logical bytes; no relation or sign is enforced between them (compressed, sparse and
/// cloned files take less space than their length, small files more).
struct SizeInfo {
    std::int64_t allocatedBytes = 0;  ///< bytes occupied on disk (allocated blocks)
    std::int64_t logicalBytes = 0;    ///< bytes of content, summed over a tree's files

    bool operator==(const SizeInfo&) const = default;

    static SizeInfo decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::SizeInfo> {
    std::size_t operator()(const pelko::SizeInfo& s) const noexcept;
};
