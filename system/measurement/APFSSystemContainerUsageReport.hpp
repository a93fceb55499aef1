// APFSSystemContainerUsageReport: what the boot volume's APFS container spends beyond the data
// volume: its companion volumes, its own metadata and, when a caller adds them, protected areas.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

enum class APFSCompanionVolumeKind { preboot, recovery, virtualMemory, update, reserved, enterpriseData, other };

const char* toString(APFSCompanionVolumeKind kind);
template <>
std::optional<APFSCompanionVolumeKind> fromString<APFSCompanionVolumeKind>(std::string_view text);

/// One companion volume of the container (preboot, recovery, swap and the like).
struct APFSCompanionVolumeUsage {
    /// The volume's device identifier (e.g. "disk3s2"), or a substitute.
    std::string deviceIdentifier;
    std::string name;
    APFSCompanionVolumeKind kind = APFSCompanionVolumeKind::other;
    std::int64_t capacityInUseBytes = 0;

    APFSCompanionVolumeUsage() = default;
    /// Stores a negative size as 0.
    APFSCompanionVolumeUsage(std::string deviceIdentifier, std::string name, APFSCompanionVolumeKind kind,
                             std::int64_t capacityInUseBytes);

    const std::string& id() const noexcept { return deviceIdentifier; }
    /// The name is a UUID in the standard 8-4-4-4-12 text form.
    bool hasOpaqueIdentifierName() const;

    bool operator==(const APFSCompanionVolumeUsage&) const = default;

    /// Stores the decoded values unchanged; every key required.
    static APFSCompanionVolumeUsage decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

enum class APFSProtectedAreaKind { spotlight, documentVersions, fileSystemEvents, systemTrash };

const char* toString(APFSProtectedAreaKind kind);
template <>
std::optional<APFSProtectedAreaKind> fromString<APFSProtectedAreaKind>(std::string_view text);

/// The size of one protected folder, measured by a caller that may read it.
struct APFSProtectedAreaUsage {
    APFSProtectedAreaKind kind = APFSProtectedAreaKind::spotlight;
    std::string path;
    std::int64_t capacityInUseBytes = 0;

    APFSProtectedAreaUsage() = default;
    /// Stores a negative size as 0.
    APFSProtectedAreaUsage(APFSProtectedAreaKind kind, std::string path, std::int64_t capacityInUseBytes);

    APFSProtectedAreaKind id() const noexcept { return kind; }

    bool operator==(const APFSProtectedAreaUsage&) const = default;

    static APFSProtectedAreaUsage decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

struct APFSSystemContainerUsageReport {
    /// The revision of the companion classification rules that reports are made with now.
    static constexpr int currentCompanionClassificationRevision = 2;

    /// The device identifier of the container of "/" (e.g. "disk3").
    std::string containerReference;
    /// Largest first.
    std::vector<APFSCompanionVolumeUsage> companionVolumes;
    std::optional<int> companionClassificationRevision;
    /// Bytes in use in the container that no volume accounts for.
    std::optional<std::int64_t> containerMetadataBytes;
    /// Absent unless a caller that measures protected folders fills it.
    std::optional<std::vector<APFSProtectedAreaUsage>> protectedAreas;

    APFSSystemContainerUsageReport() = default;
    /// Stores a negative metadata figure as 0.
    APFSSystemContainerUsageReport(std::string containerReference, std::vector<APFSCompanionVolumeUsage> companionVolumes,
                                   std::optional<int> companionClassificationRevision,
                                   std::optional<std::int64_t> containerMetadataBytes,
                                   std::optional<std::vector<APFSProtectedAreaUsage>> protectedAreas);

    /// The companions were classified by older rules (or none are recorded).
    bool needsCompanionClassificationRefresh() const;
    /// Sum of the companions' sizes; saturates at the largest 64-bit value.
    std::int64_t companionVolumeBytes() const;
    /// Sum of the protected areas' sizes (saturating); absent without protected areas.
    std::optional<std::int64_t> protectedAreaBytes() const;

    bool operator==(const APFSSystemContainerUsageReport&) const = default;

    /// "containerReference" and "companionVolumes" required, the rest optional; values unchanged.
    static APFSSystemContainerUsageReport decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::APFSCompanionVolumeUsage> {
    std::size_t operator()(const pelko::APFSCompanionVolumeUsage& v) const noexcept;
};
template <>
struct std::hash<pelko::APFSProtectedAreaUsage> {
    std::size_t operator()(const pelko::APFSProtectedAreaUsage& v) const noexcept;
};
template <>
struct std::hash<pelko::APFSSystemContainerUsageReport> {
    std::size_t operator()(const pelko::APFSSystemContainerUsageReport& r) const noexcept;
};
