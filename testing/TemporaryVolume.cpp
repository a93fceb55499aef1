#include "testing/TemporaryVolume.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace pelko::testing {

TemporaryVolume::TemporaryVolume(std::string_view macPath, std::string_view fileSystem) {
    if (auto made = fs::createDirectory(macPath); !made) {
        failure_ = "cannot create " + std::string(macPath) + ": " + made.error().description;
        return;
    }
    hostPath_ = fs::hostPath(macPath);
    const std::string type(fileSystem);
    const char* options = type == "tmpfs" ? "size=64m,mode=0755" : "mode=0755";
    if (::mount("pelko-test", hostPath_.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, options) != 0) {
        failure_ = "cannot mount a " + type + " at " + hostPath_ + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

TemporaryVolume::~TemporaryVolume() {
    if (mounted_) ::umount2(hostPath_.c_str(), MNT_DETACH);
}

}  // namespace pelko::testing
