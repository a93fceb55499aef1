#include "platform/fs/HostFiles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelko::fs {
namespace {

bool hostStat(std::string_view hostPath, struct stat& st) {
    const std::string path(hostPath);
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    return ::stat(path.c_str(), &st) == 0;
}

platform::Error errorFor(int err) { return platform::Error::posix(err); }

}  // namespace

bool hostIsDirectory(std::string_view hostPath) {
    struct stat st;
    return hostStat(hostPath, st) && S_ISDIR(st.st_mode);
}

bool hostIsRegularFile(std::string_view hostPath) {
    struct stat st;
    return hostStat(hostPath, st) && S_ISREG(st.st_mode);
}

Result<std::string> readHostFile(std::string_view hostPath, std::uint64_t maxBytes) {
    const std::string path(hostPath);
    if (path.empty() || path.find('\0') != std::string::npos) return errorFor(EINVAL);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errorFor(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return errorFor(errno);
    if (S_ISDIR(st.st_mode)) return errorFor(EISDIR);
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > maxBytes) return errorFor(EFBIG);
    std::string out;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errorFor(errno);
        }
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) return errorFor(EFBIG);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace pelko::fs
