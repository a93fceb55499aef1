// PelkoCLIStoragePayload: the storage command's overview of the data volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/Fwd.hpp"

namespace pelko {

struct PelkoCLIStorageCategoryPayload {
    std::string id;  ///< the StorageCategoryID word, e.g. "systemData"
    std::optional<std::int64_t> allocatedBytes = std::nullopt;  ///< absent when not measured (always in fast mode)
    std::optional<std::int64_t> logicalBytes = std::nullopt;

    static PelkoCLIStorageCategoryPayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIStorageCategoryPayload&) const = default;
};

struct PelkoCLIStoragePayload {
    std::string volumeName;
    std::int64_t totalBytes = 0;
    std::int64_t availableBytes = 0;
    std::int64_t usedBytes = 0;
    bool precise = false;  ///< the categories were measured, not only listed
    std::vector<PelkoCLIStorageCategoryPayload> categories = {};

    static PelkoCLIStoragePayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIStoragePayload&) const = default;
};

}  // namespace pelko
