/*
 * Mounts a fresh volume at a folder of the test's root: tmpfs and other types straight from the
 * kernel, ext4 from a disk image made by the host's mkfs.ext4 and attached to a free loop device.
 * A failure leaves mounted_ false and a reason in failure_, so the test can skip. The loop
 * device's name kept in device_ lets flushCount read the block layer's counters. The destructor
 * detaches the mount, and autoclear then lets the loop device go.
 */
#include "testing/TemporaryVolume.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pelko::testing {

namespace {

/// Runs a program of the host (never one below the test's root) with its output discarded; whether
/// it exited 0.
bool runHostTool(const char* path, const std::vector<const char*>& arguments) {
    // argv is built before the fork, so the child only opens, duplicates descriptors and execs.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path));
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(path, argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A fork or wait failure, a signal or any nonzero exit reads as false; the child exits 127
    // when exec fails.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TemporaryVolume::TemporaryVolume(std::string_view macPath, std::string_view fileSystem, std::string_view options) {
    // A folder that cannot be made leaves hostPath_ empty and nothing mounted.
    if (auto made = fs::createDirectory(macPath); !made) {
        failure_ = "cannot create " + std::string(macPath) + ": " + made.error().description;
        return;
    }
    hostPath_ = fs::hostPath(macPath);
    const std::string type(fileSystem);
    if (type == "ext4") {
        mounted_ = mountImage();
        return;
    }
    const std::string given(options);
    // Given options get mode=0755 appended ("size=8m" becomes "size=8m,mode=0755"); otherwise
    // tmpfs gets 64 MiB and any other type only the mode.
    const std::string mountOptions = !given.empty() ? given + ",mode=0755" : type == "tmpfs" ? "size=64m,mode=0755" : "mode=0755";
    // nosuid and nodev keep set-ID bits and device files on the volume from taking effect.
    if (::mount("pelko-test", hostPath_.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, mountOptions.c_str()) != 0) {
        failure_ = "cannot mount a " + type + " at " + hostPath_ + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

bool TemporaryVolume::mountImage() {
    // Prefers /usr/sbin and falls back to /sbin otherwise.
    const char* mkfs = ::access("/usr/sbin/mkfs.ext4", X_OK) == 0 ? "/usr/sbin/mkfs.ext4" : "/sbin/mkfs.ext4";
    char image[] = "/tmp/pelko-volume-XXXXXX";
    const int file = ::mkstemp(image);
    // 32 << 20 is 32 MiB.
    if (file < 0 || ::ftruncate(file, 32 << 20) != 0) {
        failure_ = std::string("cannot make a disk image: ") + std::strerror(errno);
        if (file >= 0) ::close(file);
        return false;
    }
    // 256-byte records keep a few attributes in the item itself.
    const bool made = runHostTool(mkfs, {"-q", "-F", "-I", "256", image});
    ::unlink(image);  // the loop device holds it open
    if (!made) {
        ::close(file);
        failure_ = std::string("cannot run ") + mkfs;
        return false;
    }
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    // LOOP_CTL_GET_FREE returns the number of a free device; without the control device the number
    // is -1 and the attach below fails.
    const int number = control >= 0 ? ::ioctl(control, LOOP_CTL_GET_FREE) : -1;
    if (control >= 0) ::close(control);
    const std::string device = "/dev/loop" + std::to_string(number);
    const int loop = number >= 0 ? ::open(device.c_str(), O_RDWR | O_CLOEXEC) : -1;
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(file);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;  // detached once unmounted
    // LOOP_CONFIGURE attaches the image and sets its flags in one call.
    const bool attached = loop >= 0 && ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
    // errno is saved before the close below can change it, for the message.
    const int error = errno;
    ::close(file);
    if (!attached) {
        if (loop >= 0) ::close(loop);
        failure_ = "no loop device for a disk image: " + std::string(std::strerror(error));
        return false;
    }
    const bool mounted = ::mount(device.c_str(), hostPath_.c_str(), "ext4", MS_NOSUID | MS_NODEV, "") == 0;
    // device_ is set only on a mounted volume, so flushCount gives -1 otherwise.
    if (mounted) device_ = "loop" + std::to_string(number);
    // A successful mount clears any earlier failure text.
    failure_ = mounted ? "" : "cannot mount " + device + " at " + hostPath_ + ": " + std::strerror(errno);
    ::close(loop);
    return mounted;
}

bool TemporaryVolume::fill(std::string_view folder) const {
    const std::string path(folder);
    if (!fs::createDirectory(path).ok()) return false;
    // Writes 1 MiB blocks until a write fails, using up the data space.
    const std::string block(1 << 20, 'x');
    const int fd = ::open(fs::hostPath(path + "/data").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    // Then empty files, numbered from 0, until one cannot be made, using up the items left.
    for (int n = 0; fs::writeFile(path + "/" + std::to_string(n), "", {.atomic = false, .mode = 0644}).ok(); ++n) {
    }
    // The volume counts as full only when one more folder fails with ENOSPC.
    return fs::createDirectory(path + "/more").errorCode() == ENOSPC;
}

long long TemporaryVolume::flushCount() const {
    // Only an ext4 volume that mounted has a device name.
    if (device_.empty()) return -1;
    // The block layer's counters: the sixteenth is the flush requests completed.
    const std::string path = "/sys/block/" + device_ + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    char* at = text;
    long long value = -1;
    // Parses the fields in turn so value ends on the sixteenth; a line with fewer numbers gives
    // -1.
    for (int field = 0; field < 16; ++field) {
        char* end = nullptr;
        value = std::strtoll(at, &end, 10);
        if (end == at) return -1;
        at = end;
    }
    return value;
}

TemporaryVolume::~TemporaryVolume() {
    // MNT_DETACH unmounts at once even while descriptors on the volume stay open.
    if (mounted_) ::umount2(hostPath_.c_str(), MNT_DETACH);
}

}  // namespace pelko::testing
