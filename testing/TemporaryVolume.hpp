// testing::TemporaryVolume: a small volume mounted at a folder of the test's Mac root, so that moves
// between it and the rest of the root cross volumes.
#pragma once

#include <string>
#include <string_view>

namespace pelko::testing {

class TemporaryVolume {
public:
    /// Mounts at the Mac path (created, with its parents) of the current root. Where mounting is
    /// not allowed (no root, no right to mount in this namespace, no loop device) nothing is
    /// mounted: see mounted(). "tmpfs" is 64 MiB of memory, or what `options` says ("size=...,
    /// nr_inodes=..."); "ramfs" stands for a volume that keeps no extended attributes; "ext4" is a
    /// 32 MiB disk image on a loop device (made with mkfs.ext4), which keeps attributes in its
    /// items' own records, so that it can mark items when no room is left for new ones.
    explicit TemporaryVolume(std::string_view macPath, std::string_view fileSystem = "tmpfs", std::string_view options = {});
    /// Unmounts (lazily, so a descriptor a test left open cannot keep it); a loop device goes with it.
    ~TemporaryVolume();
    TemporaryVolume(const TemporaryVolume&) = delete;
    TemporaryVolume& operator=(const TemporaryVolume&) = delete;

    bool mounted() const noexcept { return mounted_; }
    /// Why nothing was mounted, for a skipped test's message.
    const std::string& failure() const noexcept { return failure_; }
    /// Fills what room is left on the volume, for data and for items, with a folder at the Mac path
    /// `folder` (created), so that not even a folder can be made on it; removing that folder makes
    /// room again. Whether the volume is full.
    bool fill(std::string_view folder) const;
    /// For an "ext4" volume: the requests to flush its disk's cache made so far (each makes what
    /// was written before it durable), or -1 where the disk does not count them.
    long long flushCount() const;

private:
    bool mountImage();

    std::string hostPath_;
    std::string device_;  ///< the loop device's name ("loop3") of an "ext4" volume
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace pelko::testing
