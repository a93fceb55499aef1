#include "testing/TemporaryVolume.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace pelko::testing {

TemporaryVolume::TemporaryVolume(std::string_view macPath) {
    if (auto made = fs::createDirectory(macPath); !made) {
        failure_ = "cannot create " + std::string(macPath) + ": " + made.error().description;
        return;
    }
    hostPath_ = fs::hostPath(macPath);
    if (::mount("pelko-test", hostPath_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") != 0) {
        failure_ = "cannot mount a tmpfs at " + hostPath_ + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

TemporaryVolume::~TemporaryVolume() {
    if (mounted_) ::umount2(hostPath_.c_str(), MNT_DETACH);
}

}  // namespace pelko::testing
