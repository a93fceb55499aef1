// VolumeInfoClient: the boot volume's name and capacities, the bytes its container has in use,
// and the container's companion volumes and metadata as diskutil reports them.
#pragma once

#include "platform/fs/Result.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/APFSSystemContainerUsageReport.hpp"
#include "system/process/BoundedProcessRunner.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pelko {

/// The boot volume as storage accounting shows it.
struct VolumeInfo {
    std::string name;
    std::int64_t totalBytes = 0;
    /// The capacity available for important usage, or the plain available capacity without one.
    std::int64_t availableBytes = 0;
    /// The plain available capacity, absent when the volume does not report it.
    std::optional<std::int64_t> physicalAvailableBytes;

    bool operator==(const VolumeInfo&) const = default;
};

/// The four volume values of a URL that systemVolume reads in one request; each absent when the
/// volume does not report it.
struct VolumeCapacityValues {
    std::optional<std::string> volumeName;
    std::optional<std::int64_t> volumeTotalCapacity;
    std::optional<std::int64_t> volumeAvailableCapacityForImportantUsage;
    std::optional<std::int64_t> volumeAvailableCapacity;
};

/// Stateless apart from its two injected readers; calls may run on any thread, in parallel.
class VolumeInfoClient {
public:
    using CapacityReader = std::function<fs::Result<VolumeCapacityValues>(const URL& url)>;

    /// Reads the file system (volumeCapacityValues) and runs "/usr/sbin/diskutil".
    VolumeInfoClient();
    /// Reads the volume values and runs tools through the given functions (tests).
    VolumeInfoClient(CapacityReader capacities, BoundedProcessRunFunction run);

    /// The facts of the mount holding the URL. Here no volume reports a capacity for important
    /// usage; the name is the mount's, none for the volume mounted at "/".
    static fs::Result<VolumeCapacityValues> volumeCapacityValues(const URL& url);

    /// The volume of "/": its name ("Macintosh HD" when it reports none) and capacities. Throws the
    /// reader's platform::ErrorException unchanged, or PelkoSystemError::volumeInfoUnavailable for
    /// "/" when the total is missing or below 1 or no available capacity is reported.
    VolumeInfo systemVolume() const;

    /// "CapacityInUse" of "diskutil info -plist /" exactly as read; when the tool or its output
    /// fails, total minus physically available (or available) bytes, at least 0; none when the
    /// volume cannot be read either. Blocks while diskutil runs (at most 30 s).
    std::optional<std::int64_t> systemCapacityInUseBytes() const;

    /// The companions and metadata of the container of "/" from "diskutil info -plist /" and
    /// "diskutil apfs list -plist"; none when either run or its output fails. Never carries
    /// protected areas. Blocks while diskutil runs (twice, at most 30 s each).
    std::optional<APFSSystemContainerUsageReport> systemContainerUsageReport() const;

private:
    CapacityReader capacities_;
    BoundedProcessRunFunction run_;
};

}  // namespace pelko
