// fs::VolumeInfo: the mount that holds a path, with its capacities.
#pragma once

#include "platform/fs/Result.hpp"

#include <cstdint>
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
    std::uint64_t availableBytes = 0;  ///< free blocks an unprivileged user may use
    bool readOnly = false;
};

/// Facts of the mount holding the path (links followed inside the root): statvfs figures and the
/// matching /proc/self/mountinfo line.
Result<VolumeInfo> volumeInfo(std::string_view macPath);

}  // namespace pelko::fs
