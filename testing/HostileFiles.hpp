// testing::sharedObjectBinaryPlist: a tiny binary property list that expands without end when its
// shared objects are copied once per reference.
#pragma once

#include <string>

namespace pelko::testing {

/// Arrays `levels` deep, each holding the next one twice, the last one empty: a few hundred
/// bytes standing for 2^(levels+1) - 1 nodes.
inline std::string sharedObjectBinaryPlist(int levels) {
    std::string bytes = "bplist00";
    std::string offsets;
    for (int i = 0; i < levels; ++i) {
        offsets += static_cast<char>(bytes.size());
        bytes += '\xA2';
        bytes += static_cast<char>(i + 1);
        bytes += static_cast<char>(i + 1);
    }
    offsets += static_cast<char>(bytes.size());
    bytes += '\xA0';
    const auto tableOffset = bytes.size();
    bytes += offsets;
    std::string trailer(32, '\0');
    trailer[6] = 1;                                       // offset size
    trailer[7] = 1;                                       // reference size
    trailer[15] = static_cast<char>(levels + 1);          // object count
    trailer[31] = static_cast<char>(tableOffset);         // offset table start (top object 0)
    return bytes + trailer;
}

}  // namespace pelko::testing
