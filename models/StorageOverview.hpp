// StorageCategory, StorageOverview and CloudStorageSummary: the accounting of one volume.
#pragma once

#include "models/SizeInfo.hpp"
#include "models/StorageCategoryID.hpp"
#include "platform/json/Fwd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

/// One category with its size; identified by `id`.
struct StorageCategory {
    StorageCategoryID id = StorageCategoryID::apps;
    std::optional<SizeInfo> size{};  ///< absent while not measured

    bool operator==(const StorageCategory&) const = default;

    static StorageCategory decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

struct StorageOverview {
    std::string volumeName{};
    std::int64_t totalBytes = 0;
    /// Available for important use: space the system can free on demand counts as available.
    std::int64_t availableBytes = 0;
    /// Plain free space; absent when the volume does not report it.
    std::optional<std::int64_t> physicalAvailableBytes{};
    std::vector<StorageCategory> categories{};  ///< in the producer's order

    /// totalBytes - availableBytes, never below 0.
    std::int64_t usedBytes() const;
    /// totalBytes less the physical available bytes (or availableBytes), never below 0.
    std::int64_t physicalUsedBytes() const;

    bool operator==(const StorageOverview&) const = default;

    static StorageOverview decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// Local against cloud-only bytes of a set of scanned roots; no relation between fields is enforced.
struct CloudStorageSummary {
    std::int64_t localBytes = 0;
    std::int64_t cloudBytes = 0;  ///< over the roots, each root's logical excess over its allocated size
    std::int64_t totalAllocatedBytes = 0;
    std::int64_t totalLogicalBytes = 0;

    bool operator==(const CloudStorageSummary&) const = default;

    static CloudStorageSummary decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::StorageCategory> {
    std::size_t operator()(const pelko::StorageCategory& c) const noexcept;
};
template <>
struct std::hash<pelko::StorageOverview> {
    std::size_t operator()(const pelko::StorageOverview& o) const noexcept;
};
template <>
struct std::hash<pelko::CloudStorageSummary> {
    std::size_t operator()(const pelko::CloudStorageSummary& s) const noexcept;
};
