#include "platform/process/ProcessInfo.hpp"

#include <sys/prctl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <errno.h>  // program_invocation_short_name

#include "platform/fs/HostFiles.hpp"

namespace pelko::platform {

std::string processName() { return program_invocation_short_name ? program_invocation_short_name : ""; }

std::vector<std::string> processArguments() {
    std::vector<std::string> arguments;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return arguments;
    std::string bytes;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // NUL-terminated entries, one per argument (an empty argument is an empty entry).
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) {
            arguments.push_back(bytes.substr(start));
            break;
        }
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::optional<std::string> processStartPath(pid_t pid) {
    auto arguments = fs::readHostFile("/proc/" + std::to_string(pid) + "/cmdline", 64 * 1024);
    if (!arguments || arguments->empty() || arguments->front() != '/') return std::nullopt;
    return arguments->substr(0, arguments->find('\0'));
}

std::optional<std::string> executableHostPath(pid_t pid) {
    const std::string link = pid == 0 ? "/proc/self/exe" : "/proc/" + std::to_string(pid) + "/exe";
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

bool isProcessRunning(int pidfd) {
    // A pidfd turns readable when its process ends.
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 0;
}

void protectThisProcess() {
    // Installed set-group-ID, a signed program gives up the raised group as its effective one (what
    // it makes keeps its user's group) and keeps it as its saved one, where services see that it
    // started raised.
    if (::getegid() != ::getgid()) (void)::setresgid(static_cast<gid_t>(-1), ::getgid(), static_cast<gid_t>(-1));
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::string operatingSystemVersionString() {
    struct utsname name {};
    if (::uname(&name) != 0) return "unknown";
    return std::string(name.sysname) + " " + name.release;
}

}  // namespace pelko::platform
