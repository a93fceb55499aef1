// fs::VolumeInfo: the mount that holds a path, with its capacities.
#pragma once

#include "platform/fs/Result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::fs {

struct VolumeInfo {
    std::string mountPoint;      ///< Mac path; "/" when the mount lies at or above the root
    std::string hostMountPoint;  ///< the host's mount point
    std::string fileSystemType;  ///< e.g. "ext4", "tmpfs", "overlay"
    std::string source;          ///< the mount source (device or name)
    std::uint64_t device = 0;    ///< st_dev of the path
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;       ///< free blocks, including those kept for root
    std::uint64_t availableBytes = 0;  ///< free blocks an unprivileged user may use (also for important usage)
    bool readOnly = false;
    /// The mount point's last component; none for the volume mounted at "/".
    std::optional<std::string> name;
    /// False for network file systems (nfs, cifs/smb, sshfs and the like).
    std::optional<bool> isLocal;
    /// The block device's removable flag; none when the volume has no block device.
    std::optional<bool> isRemovable;
    /// False for a block device on USB or a removable one, true for other block devices; none
    /// without a block device.
    std::optional<bool> isInternal;
};

/// Facts of the mount holding the path (links followed inside the root): statvfs figures and the
/// matching /proc/self/mountinfo line.
Result<VolumeInfo> volumeInfo(std::string_view macPath);

}  // namespace pelko::fs
