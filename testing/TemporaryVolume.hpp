// testing::TemporaryVolume: a small tmpfs mounted at a folder of the test's Mac root, so that moves
// between it and the rest of the root cross volumes.
#pragma once

#include <string>
#include <string_view>

namespace pelko::testing {

class TemporaryVolume {
public:
    /// Mounts at the Mac path (created, with its parents) of the current root. Where mounting is
    /// not allowed (no root, no right to mount in this namespace) nothing is mounted: see mounted().
    /// "ramfs" stands for a volume that keeps no extended attributes.
    explicit TemporaryVolume(std::string_view macPath, std::string_view fileSystem = "tmpfs");
    /// Unmounts (lazily, so a descriptor a test left open cannot keep it).
    ~TemporaryVolume();
    TemporaryVolume(const TemporaryVolume&) = delete;
    TemporaryVolume& operator=(const TemporaryVolume&) = delete;

    bool mounted() const noexcept { return mounted_; }
    /// Why nothing was mounted, for a skipped test's message.
    const std::string& failure() const noexcept { return failure_; }

private:
    std::string hostPath_;
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace pelko::testing
