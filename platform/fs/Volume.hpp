// fs::VolumeInfo: the mount that holds a path, with its capacities.
#pragma once

#include "platform/fs/Result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// The mount points the root holds, as Mac paths: "/" first (the mount holding the root), then
/// every mount strictly inside the root in the mount table's order, each once. Hidden and
/// pseudo file systems are listed too, as a volume list with no filter would.
std::vector<std::string> mountedVolumes();

/// The block device behind a volume's device number (st_dev): the number itself when it names a
/// block device, else the block device its mount was made from; none for volumes without one
/// (tmpfs, overlay, network file systems).
std::optional<std::uint64_t> blockDeviceOfVolume(std::uint64_t device);

/// The name of the link in `hostFolder` (a host path, e.g. "/dev/disk/by-uuid") that leads to the
/// block device `blockDevice`, with udev's "\xHH" escapes decoded; none when no link leads there
/// or the folder cannot be read.
std::optional<std::string> blockDeviceLinkName(std::uint64_t blockDevice, std::string_view hostFolder);

/// The file-system UUID of the volume with device number `device` (st_dev), as udev lists it in
/// `byUUIDFolder`; none when the volume has no block device or its file system has no UUID.
std::optional<std::string> fileSystemUUIDOfVolume(std::uint64_t device,
                                                  std::string_view byUUIDFolder = "/dev/disk/by-uuid");

/// Gives the file-system UUID text of a volume by its device number (st_dev), or none.
using VolumeUUIDLookup = std::function<std::optional<std::string>(std::uint64_t device)>;

/// The upper-case 8-4-4-4-12 UUID of the volume holding the path (links followed): the
/// file-system UUID of its block device, or what `lookup` gives for its device when one is
/// supplied. None when the path cannot be examined, the volume has none, or its identifier is no
/// standard UUID.
std::optional<std::string> volumeUUIDOfPath(std::string_view macPath, const VolumeUUIDLookup& lookup = {});

/// volumeUUIDOfPath, or for a volume that has no UUID (tmpfs, overlay, network) an identifier of
/// the same form made from its mount, so that such a volume can still be named; none when the path
/// cannot be examined.
std::optional<std::string> volumeIdentifierOfPath(std::string_view macPath);

}  // namespace pelko::fs
