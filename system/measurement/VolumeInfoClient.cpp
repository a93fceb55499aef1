/*
 * Builds the boot volume's figures from two injected functions: a capacity reader, and a process
 * runner that runs diskutil with property-list output. systemVolume turns the reader's values into
 * names and capacities and throws when essentials are missing. systemCapacityInUseBytes prefers
 * diskutil's in-use figure and falls back to one derived from systemVolume.
 * systemContainerUsageReport finds the container of "/" in diskutil's APFS list and classifies its
 * volumes other than system and data ones as companions, sorted by size.
 */
#include "system/measurement/VolumeInfoClient.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/Volume.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/RethrowIfCancelled.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"
#include "system/measurement/PelkoSystemError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelko {

namespace {

constexpr const char* diskutilPath = "/usr/sbin/diskutil";
// This is the timeout argument handed to the run function for each diskutil run.
constexpr double diskutilTimeout = 30;

/// A number as a signed 64-bit integer, reals truncated toward zero. Values no such integer can
/// hold (NaN, reals out of range, unsigned integers above the largest) give nothing rather than
/// a wrapped or undefined figure.
std::optional<std::int64_t> integerValue(const plist::Value& value) {
    if (value.type() == plist::Type::integer) {
        // An unsigned integer above the int64 maximum would wrap, so it gives nothing.
        if (value.isLargeUnsigned()) return std::nullopt;
        return value.asInt64();
    }
    if (auto real = value.asReal()) {
        const double truncated = std::trunc(*real);
        // The bounds are −2^63 and 2^63 as doubles; the upper one is exclusive because 2^63 itself
        // does not fit in int64.
        if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(truncated);
    }
    return std::nullopt;
}

/// The run's standard output as a dictionary keyed by text, or nothing.
std::optional<plist::Value> dictionaryOutput(const BoundedProcessResult& result) {
    // A failed run, empty output, unparsable output, or a top level that is not a dictionary all
    // give nothing.
    if (!result.succeeded() || result.stdout.empty()) return std::nullopt;
    auto value = plist::parse(result.stdout);
    if (!value || !value->asDictionary()) return std::nullopt;
    return std::move(value).value();
}

std::optional<plist::Value> runDiskutil(const BoundedProcessRunFunction& run, std::vector<std::string> arguments) {
    return dictionaryOutput(run(URL::file(diskutilPath), arguments, std::nullopt, diskutilTimeout));
}

// Roles are trimmed and lowercased, so " Preboot" matches "preboot". A missing array gives no
// roles, and any non-text element discards the whole list.
std::vector<std::string> normalizedRoles(const plist::Value& volume) {
    std::vector<std::string> roles;
    const auto* array = volume["Roles"].asArray();
    if (!array) return roles;
    for (const auto& role : *array) {
        const auto* text = role.stringPointer();
        if (!text) return {};  // only a list made wholly of texts counts
        roles.push_back(text::lowercased(text::trimmed(*text)));
    }
    return roles;
}

bool contains(const std::vector<std::string>& roles, std::string_view role) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// System and data volumes are excluded, as are volumes whose in-use size is unreadable or below 1.
// Name and identifier stand in for each other; with neither, both become "companion-" plus the
// size. Roles are tested in the order shown, and the first match sets the kind. Otherwise a name
// containing "reserve" or "backup" marks the volume reserved.
std::optional<APFSCompanionVolumeUsage> classifyCompanion(const plist::Value& volume) {
    const auto roles = normalizedRoles(volume);
    if (contains(roles, "system") || contains(roles, "data")) return std::nullopt;
    const auto size = integerValue(volume["CapacityInUse"]);
    if (!size || *size < 1) return std::nullopt;
    auto identifier = volume["DeviceIdentifier"].asString();
    auto name = volume["Name"].asString();
    if (!name && identifier) name = identifier;
    if (!identifier && name) identifier = name;
    if (!identifier) identifier = name = "companion-" + std::to_string(*size);

    APFSCompanionVolumeKind kind = APFSCompanionVolumeKind::other;
    const std::string lowerName = text::lowercased(*name);
    if (contains(roles, "preboot")) {
        kind = APFSCompanionVolumeKind::preboot;
    } else if (contains(roles, "recovery")) {
        kind = APFSCompanionVolumeKind::recovery;
    } else if (contains(roles, "vm")) {
        kind = APFSCompanionVolumeKind::virtualMemory;
    } else if (contains(roles, "update")) {
        kind = APFSCompanionVolumeKind::update;
    } else if (contains(roles, "enterprisedata") || contains(roles, "enterprise")) {
        kind = APFSCompanionVolumeKind::enterpriseData;
    } else if (lowerName.find("reserved") != std::string::npos || lowerName.find("reserve") != std::string::npos ||
               lowerName.find("backup") != std::string::npos) {
        kind = APFSCompanionVolumeKind::reserved;
    }
    return APFSCompanionVolumeUsage(*identifier, *name, kind, *size);
}

/// Bytes in use in the container that its volumes do not account for; none without the
/// container's ceiling and free figures.
std::optional<std::int64_t> containerMetadataBytes(const plist::Value& container, const plist::Value::Array& volumes) {
    const auto ceiling = integerValue(container["CapacityCeiling"]);
    const auto free = integerValue(container["CapacityFree"]);
    if (!ceiling || !free) return std::nullopt;
    const std::int64_t freeBytes = std::max<std::int64_t>(*free, 0);
    // Used bytes are the ceiling minus free (with free treated as at least 0), or 0 when free
    // reaches the ceiling.
    const std::int64_t used = *ceiling > freeBytes ? *ceiling - freeBytes : 0;
    std::int64_t volumeSum = 0;
    for (const auto& volume : volumes) {
        const auto inUse = integerValue(volume["CapacityInUse"]);
        if (inUse && *inUse >= 0) volumeSum = satAdd(volumeSum, *inUse);
    }
    // The volumes' share is capped at the used bytes, so the result is never negative. Example:
    // ceiling 500, free 100, volumes 350 gives 50; volumes 450 gives 0.
    return used - std::min(volumeSum, used);
}

}  // namespace

VolumeInfoClient::VolumeInfoClient() : VolumeInfoClient(&VolumeInfoClient::volumeCapacityValues, boundedProcessRunFunction()) {}

VolumeInfoClient::VolumeInfoClient(CapacityReader capacities, BoundedProcessRunFunction run)
    : capacities_(std::move(capacities)), run_(std::move(run)) {}

// Only the name, total and available capacity are filled in; the capacity for important usage is
// always left absent. A failed volume lookup returns its error.
fs::Result<VolumeCapacityValues> VolumeInfoClient::volumeCapacityValues(const URL& url) {
    auto info = fs::volumeInfo(url.path());
    if (!info) return info.error();
    VolumeCapacityValues values;
    values.volumeName = info->name;
    values.volumeTotalCapacity = clampToInt64(info->totalBytes);
    values.volumeAvailableCapacity = clampToInt64(info->availableBytes);
    return values;
}

VolumeInfo VolumeInfoClient::systemVolume() const {
    const URL root = URL::folder("/");
    auto values = capacities_(root);
    if (!values) throw platform::ErrorException(values.error());
    VolumeInfo info;
    info.name = values->volumeName.value_or("Macintosh HD");
    if (!values->volumeTotalCapacity || *values->volumeTotalCapacity < 1) throw PelkoSystemError::volumeInfoUnavailable(root);
    info.totalBytes = *values->volumeTotalCapacity;
    // The capacity for important usage wins when present. The physical figure is always the plain
    // available capacity, possibly absent.
    if (values->volumeAvailableCapacityForImportantUsage) {
        info.availableBytes = *values->volumeAvailableCapacityForImportantUsage;
    } else if (values->volumeAvailableCapacity) {
        info.availableBytes = *values->volumeAvailableCapacity;
    } else {
        throw PelkoSystemError::volumeInfoUnavailable(root);
    }
    info.physicalAvailableBytes = values->volumeAvailableCapacity;
    return info;
}

std::optional<std::int64_t> VolumeInfoClient::systemCapacityInUseBytes() const {
    std::optional<std::int64_t> fallback;
    try {
        const VolumeInfo volume = systemVolume();
        // Physical availability is preferred over the important-usage figure, and both totals are
        // floored at 0. Example: total 1000 and physical 300 give 700.
        const std::int64_t available = std::max<std::int64_t>(0, volume.physicalAvailableBytes.value_or(volume.availableBytes));
        fallback = std::max<std::int64_t>(volume.totalBytes - available, 0);
    } catch (const std::exception&) {
        // Cancellation is rethrown; any other failure just leaves the fallback empty.
        platform::rethrowIfCancelled();
        // Without volume facts there is no fallback.
    }
    const auto info = runDiskutil(run_, {"info", "-plist", "/"});
    if (!info) return fallback;
    const auto inUse = integerValue((*info)["CapacityInUse"]);
    // The diskutil figure is returned as read, negative or not, whenever it parses.
    return inUse ? inUse : fallback;
}

std::optional<APFSSystemContainerUsageReport> VolumeInfoClient::systemContainerUsageReport() const {
    const auto info = runDiskutil(run_, {"info", "-plist", "/"});
    if (!info) return std::nullopt;
    const auto reference = (*info)["APFSContainerReference"].asString();
    if (!reference || reference->empty()) return std::nullopt;

    const auto list = runDiskutil(run_, {"apfs", "list", "-plist"});
    if (!list) return std::nullopt;
    const auto* containers = (*list)["Containers"].asArray();
    if (!containers) return std::nullopt;
    const plist::Value* container = nullptr;
    for (const auto& candidate : *containers) {
        // Every entry must be a dictionary, even after a match is found, or the whole report is
        // absent. The first container whose reference matches is used.
        if (!candidate.asDictionary()) return std::nullopt;
        if (!container && candidate["ContainerReference"].asString() == reference) container = &candidate;
    }
    if (!container) return std::nullopt;
    const auto* volumes = (*container)["Volumes"].asArray();
    if (!volumes) return std::nullopt;
    for (const auto& volume : *volumes) {
        // A single non-dictionary volume voids the report before any volume is classified.
        if (!volume.asDictionary()) return std::nullopt;
    }

    std::vector<APFSCompanionVolumeUsage> companions;
    for (const auto& volume : *volumes) {
        if (auto companion = classifyCompanion(volume)) companions.push_back(std::move(*companion));
    }
    // Companions are sorted largest first, with ties ordered by name in ascending localized
    // case-insensitive order.
    std::stable_sort(companions.begin(), companions.end(), [](const auto& a, const auto& b) {
        if (a.capacityInUseBytes != b.capacityInUseBytes) return a.capacityInUseBytes > b.capacityInUseBytes;
        return text::localizedCaseInsensitiveCompare(a.name, b.name) == text::ComparisonResult::orderedAscending;
    });
    return APFSSystemContainerUsageReport(*reference, std::move(companions),
                                          APFSSystemContainerUsageReport::currentCompanionClassificationRevision,
                                          containerMetadataBytes(*container, *volumes), std::nullopt);
}

}  // namespace pelko
