/*
 * Answers questions about the volume that holds a Mac path. volumeInfo takes sizes from fstatvfs
 * on the opened item, then picks the nearest enclosing mount in /proc/self/mountinfo for its mount
 * point, type and source, and reads sysfs for removable and internal flags. blockDeviceOfVolume
 * maps a device number to a block device, either directly or through a mount source under /dev.
 * blockDeviceLinkName then finds the link in a folder that leads to that block device and uses its
 * name as the file system's UUID. volumeIdentifierOfPath uses that UUID when it parses, and
 * otherwise builds a version-8 UUID from hashes of the mount facts.
 */
#include "platform/fs/Volume.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/base/HexDigit.hpp"
#include "platform/base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/fs/detail/DirectoryEntries.hpp"
#include "platform/fs/detail/RootState.hpp"
#include "platform/text/CharacterSet.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>
#include <vector>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace pelko::fs {

namespace {

/// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescapeMountField(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Decoding needs a backslash with three characters after it and a first digit of 0–3,
        // which keeps the value at most 255. For example "\040" gives 0*64 + 4*8 + 0 = 32. Any
        // other backslash is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct MountLine {
    unsigned major = 0, minor = 0;
    std::string mountPoint, options, type, source;
};

std::vector<MountLine> readMountInfo() {
    std::vector<MountLine> lines;
    // When mountinfo cannot be opened the list is empty. volumeInfo then reports "/" with no type
    // or source, and mountedVolumes reports "/" alone.
    int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lines;
    std::string text;
    char buf[1 << 15];
    // Reads to end of file and retries a read interrupted by a signal. Any other read error keeps
    // the text read so far.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Split by hand: a string stream would set up the C++ locale, which costs a start-up (the fast
    // storage screen asks for the volume's facts) more than the whole parse.
    for (const auto& line : text::splitDroppingEmpty(text, "\n")) {
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        const auto fields = text::splitDroppingEmpty(line, " ");
        // A line with fewer than six fields cannot hold the device, mount point and options, so it
        // is skipped.
        if (fields.size() < 6) continue;
        MountLine m;
        if (std::sscanf(fields[2].c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
        // The optional fields end at a lone "-", so the search starts at index 6, the first
        // optional field. With no separator, type becomes size+1 and type and source stay empty.
        // For example, in "36 35 98:0 / /mnt rw shared:1 - ext4 /dev/sda1 rw" the "-" is at 7, so
        // the type is at 8 and the source at 9.
        const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
        const auto type = static_cast<std::size_t>(separator - fields.begin()) + 1;
        if (type < fields.size()) m.type = fields[type];
        if (type + 1 < fields.size()) m.source = unescapeMountField(fields[type + 1]);
        // Only the mount point and source are unescaped; the options are kept as written.
        m.mountPoint = unescapeMountField(fields[4]);
        m.options = fields[5];
        lines.push_back(std::move(m));
    }
    return lines;
}

// Types are matched exactly, so any type not listed, including other fuse types, counts as local.
bool isNetworkType(std::string_view type) {
    static constexpr std::string_view network[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph",
                                                   "glusterfs", "9p", "davfs", "fuse.sshfs", "fuse.davfs2",
                                                   "fuse.glusterfs", "fuse.rclone", "lustre", "gfs2", "ocfs2"};
    for (auto n : network)
        if (type == n) return true;
    return false;
}

// Makes one read of at most 64 bytes, which is enough for the short sysfs flag files; anything
// longer is cut off.
std::optional<std::string> readSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

/// Removable and internal flags from sysfs for a block device (a partition asks its disk).
void readBlockFlags(unsigned major, unsigned minor, VolumeInfo& info) {
    // realpath resolves this major:minor link into the device tree, so the disk can be reached as
    // its parent folder.
    std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char real[PATH_MAX];
    if (::realpath(base.c_str(), real) == nullptr) return;
    std::string device = real;
    // A partition's folder holds a "partition" file, and its parent folder is the whole disk,
    // which carries the removable flag.
    if (::access((device + "/partition").c_str(), F_OK) == 0) device = deletingLastPathComponent(device);
    auto removable = readSmallFile(device + "/removable");
    if (!removable) return;
    // When the removable file cannot be read, both flags stay unset. Internal means the device is
    // not removable and its path has no "/usb" in it.
    info.isRemovable = !removable->empty() && (*removable)[0] == '1';
    info.isInternal = !*info.isRemovable && device.find("/usb") == std::string::npos;
}

}  // namespace

Result<VolumeInfo> volumeInfo(std::string_view macPath) {
    auto fd = detail::openInRoot(macPath, O_PATH);
    if (!fd) return fd.error();
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return detail::errnoError();
    struct statvfs vfs;
    if (::fstatvfs(fd->get(), &vfs) != 0) return detail::errnoError();
    VolumeInfo info;
    info.device = st.st_dev;
    std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    info.totalBytes = satMul(vfs.f_blocks, unit);
    info.freeBytes = satMul(vfs.f_bfree, unit);
    info.availableBytes = satMul(vfs.f_bavail, unit);
    info.readOnly = (vfs.f_flag & ST_RDONLY) != 0;

    // The host path read back from the descriptor is preferred, with a fallback to translating the
    // Mac path.
    std::string host = detail::hostPathOfFd(fd->get()).value_or(hostPath(macPath));
    const MountLine* best = nullptr;
    const MountLine* bestAnyDevice = nullptr;
    auto lines = readMountInfo();
    for (const auto& m : lines) {
        // Only mounts whose point contains the host path count, and the longest such point is the
        // nearest mount.
        if (!isSameOrDescendant(host, m.mountPoint)) continue;
        // Later lines stack over earlier ones at the same point, so prefer them on ties.
        if (!bestAnyDevice || m.mountPoint.size() >= bestAnyDevice->mountPoint.size()) bestAnyDevice = &m;
        // bestAnyDevice is kept as a fallback for when no line's device number equals st_dev.
        if (makedev(m.major, m.minor) != st.st_dev) continue;
        if (!best || m.mountPoint.size() >= best->mountPoint.size()) best = &m;
    }
    if (!best) best = bestAnyDevice;
    if (best) {
        info.hostMountPoint = best->mountPoint;
        info.fileSystemType = best->type;
        info.source = best->source;
        // A mount point with no Mac path is reported as "/".
        info.mountPoint = macPathFromHost(best->mountPoint).value_or("/");
        info.isLocal = !isNetworkType(best->type);
        // Major 0 marks a mount with no block device behind it, so there are no sysfs flags to
        // read.
        if (best->major != 0) readBlockFlags(best->major, best->minor, info);
    } else {
        info.mountPoint.assign(1, '/');
    }
    // Only a volume other than "/" gets a name, the last component of its mount point.
    if (info.mountPoint != "/") info.name = std::string(lastPathComponent(info.mountPoint));
    return info;
}

std::vector<std::string> mountedVolumes() {
    // "/" always comes first. Other mount points follow in mountinfo order, and stacked duplicates
    // and points with no Mac path are dropped.
    std::vector<std::string> volumes{"/"};
    for (const auto& m : readMountInfo()) {
        auto mac = macPathFromHost(m.mountPoint);
        if (!mac || *mac == "/") continue;
        if (std::find(volumes.begin(), volumes.end(), *mac) == volumes.end()) volumes.push_back(std::move(*mac));
    }
    return volumes;
}

namespace {

bool isBlockDevice(const char* hostPath, std::uint64_t* rdev) {
    struct stat st;
    if (::stat(hostPath, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    *rdev = st.st_rdev;
    return true;
}

/// udev writes characters unsafe in names as "\xHH" (a blank as "\x20").
std::string decodeUdevName(std::string_view name) {
    using platform::hexDigitValue;
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A sequence is decoded only when two hex digits follow "\x". For example "My\x20Disk"
        // becomes "My Disk".
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hexDigitValue(name[i + 2]) >= 0 && hexDigitValue(name[i + 3]) >= 0) {
            out += static_cast<char>(hexDigitValue(name[i + 2]) * 16 + hexDigitValue(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> blockDeviceOfVolume(std::uint64_t device) {
    // A volume's st_dev is its block device for most disk file systems; others (btrfs subvolumes)
    // carry an anonymous number, so fall back to the source of the mount with that number.
    if (major(device) != 0) {
        const std::string sysfs = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
        // The sysfs entry existing confirms the number names a real block device.
        if (::access(sysfs.c_str(), F_OK) == 0) return device;
    }
    for (const auto& m : readMountInfo()) {
        // Only mounts with the same device number and a source under /dev/ are tried, and the
        // first that is a block device wins.
        if (makedev(m.major, m.minor) != device || m.source.rfind("/dev/", 0) != 0) continue;
        std::uint64_t rdev = 0;
        if (isBlockDevice(m.source.c_str(), &rdev)) return rdev;
    }
    return std::nullopt;
}

std::optional<std::string> blockDeviceLinkName(std::uint64_t blockDevice, std::string_view hostFolder) {
    const std::string folder(hostFolder);
    const detail::Fd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened gives no name.
    if (!dirFd.valid()) return std::nullopt;
    std::vector<std::string> names;
    // A listing cut short still serves: the names read so far are searched.
    (void)detail::forEachDirectoryEntry(dirFd.get(), [&](const dirent& e) { names.emplace_back(e.d_name); });
    std::sort(names.begin(), names.end());  // the same answer every time should two links lead there
    for (const auto& name : names) {
        std::uint64_t rdev = 0;
        // stat follows links, so a link matches when its target is the block device.
        if (isBlockDevice((folder + "/" + name).c_str(), &rdev) && rdev == blockDevice) return decodeUdevName(name);
    }
    return std::nullopt;
}

std::optional<std::string> fileSystemUUIDOfVolume(std::uint64_t device, std::string_view byUUIDFolder) {
    auto block = blockDeviceOfVolume(device);
    if (!block) return std::nullopt;
    return blockDeviceLinkName(*block, byUUIDFolder);
}

std::optional<std::string> volumeUUIDOfPath(std::string_view macPath, const VolumeUUIDLookup& lookup) {
    auto status = stat(macPath);
    if (!status) return std::nullopt;
    // A lookup, when given, replaces the search through the block device's links and is keyed by
    // the device number.
    auto text = lookup ? lookup(status->device) : fileSystemUUIDOfVolume(status->device);
    if (!text) return std::nullopt;
    // Only a real UUID has the canonical form identifiers are compared in.
    auto uuid = platform::UUID::parse(*text);
    if (!uuid) return std::nullopt;
    return uuid->uuidString();
}

std::optional<std::string> volumeIdentifierOfPath(std::string_view macPath) {
    if (auto uuid = volumeUUIDOfPath(macPath)) return uuid;
    auto volume = volumeInfo(macPath);
    if (!volume) return std::nullopt;
    const std::hash<std::string> hash;
    // The high half hashes type and source, and the low half hashes mount point and device number.
    // The "\n" between the parts keeps "a"+"bc" apart from "ab"+"c".
    const auto high = hash(volume->fileSystemType + '\n' + volume->source);
    const auto low = hash(volume->hostMountPoint + '\n' + std::to_string(volume->device));
    platform::UUID::Bytes bytes{};
    // Each hash is laid out lowest byte first across eight bytes.
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(high) >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(low) >> (8 * i));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8: made here, not random
    // Sets the top two bits of byte 8 to 10, the RFC 4122 variant.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return platform::UUID(bytes).uuidString();
}

}  // namespace pelko::fs
