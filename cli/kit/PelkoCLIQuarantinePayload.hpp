// PelkoCLIQuarantinePayload: the quarantine sessions the quarantine command lists.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/Fwd.hpp"

namespace pelko {

struct PelkoCLIQuarantineSessionPayload {
    std::string id;
    std::string appName;
    std::string mode;                   ///< the AppCleanupMode word
    std::optional<std::string> source;  ///< the QuarantineSource word; absent when the manifest names none
    std::chrono::system_clock::time_point createdAt;
    std::int64_t entryCount = 0;
    std::int64_t totalAllocatedBytes = 0;  ///< items without a size count nothing

    static PelkoCLIQuarantineSessionPayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIQuarantineSessionPayload&) const = default;
};

struct PelkoCLIQuarantinePayload {
    std::vector<PelkoCLIQuarantineSessionPayload> sessions;

    static PelkoCLIQuarantinePayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIQuarantinePayload&) const = default;
};

}  // namespace pelko
