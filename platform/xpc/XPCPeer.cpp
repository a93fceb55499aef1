#include "platform/xpc/XPCPeer.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/Root.hpp"
#include "platform/process/ProcessInfo.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace pelko::platform {

namespace {

std::shared_ptr<const int> ownedFd(int fd) {
    return std::shared_ptr<const int>(new int(fd), [](const int* p) {
        if (*p >= 0) ::close(*p);
        delete p;
    });
}

std::string exeLink(pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }

std::optional<std::pair<dev_t, ino_t>> executableFileOf(pid_t pid) {
    struct stat st{};
    if (::stat(exeLink(pid).c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

Result<XPCPeer> XPCPeer::ofSocket(int socketFd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
        return Error::posix(errno ? errno : ENOTCONN, "The peer's credentials are unavailable.");
    }
    XPCPeer peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    // The kernel's pidfd of the socket's peer is bound to that very process; pidfd_open by pid is
    // the fallback for older kernels and leaves a short window for pid reuse.
    int pidfd = -1;
    len = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0) {
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, cred.pid, 0));
    }
    if (pidfd < 0) {
        return Error::posix(ESRCH, "The peer process has gone.");
    }
    peer.pidfd = ownedFd(pidfd);
    const auto executable = executableHostPath(cred.pid);
    peer.executableFile = executableFileOf(cred.pid);
    // Read before checking that the pidfd's process still lives: then the pid was not reused in
    // between, and what we read was that process's executable.
    if (!isProcessRunning(pidfd)) {
        return Error::posix(ESRCH, "The peer process has gone.");
    }
    if (executable && !executable->ends_with(" (deleted)")) peer.executablePath = fs::macPathFromHost(*executable);
    return peer;
}

bool XPCPeer::isUnchanged() const {
    // Looked at before the liveness check, so what was seen belongs to the process itself.
    const auto running = executableFile ? executableFileOf(pid) : std::nullopt;
    if (pidfdValue() < 0 || !isProcessRunning(pidfdValue())) return false;
    return !executableFile || running == executableFile;
}

}  // namespace pelko::platform
