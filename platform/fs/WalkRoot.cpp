/*
 * Opens a walk's root once and keeps its O_PATH descriptor, canonical Mac path and status
 * together. `open` resolves a Mac path inside the root, and `walkRootAt` opens a name in an
 * already open folder without following a link. The move operations hand the descriptor over and
 * leave -1 behind, so only one object ever closes it.
 */
#include "platform/fs/WalkRoot.hpp"

#include "platform/fs/Root.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pelko::fs {

Result<WalkRoot> WalkRoot::open(std::string_view macPath) {
    if (macPath.find('\0') != std::string_view::npos) return platform::Error::posix(EINVAL);
    auto opened = detail::openInRoot(macPath, O_PATH);
    if (!opened) return opened.error();
    // The status comes from the opened descriptor (empty name with AT_EMPTY_PATH), so it describes
    // the item opened, not whatever the path names later.
    auto status = detail::statusAt(opened->get(), "", AT_EMPTY_PATH);
    if (!status) return status.error();
    const auto host = detail::hostPathOfFd(opened->get());
    auto path = host ? macPathFromHost(*host) : std::nullopt;
    // The name reported is read back from the descriptor; a host path with no Mac path inside the
    // root gives EXDEV.
    if (!path) return platform::Error::posix(EXDEV);  // not inside the root
    return WalkRoot(opened->release(), std::move(*path), std::move(*status));
}

Result<WalkRoot> detail::walkRootAt(int dirfd, const char* name, std::string macPath) {
    // An empty name duplicates `dirfd`, so the WalkRoot owns a descriptor of its own. Otherwise
    // O_NOFOLLOW opens the entry itself, a link included.
    const int fd = *name == '\0' ? ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0) : ::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return platform::Error::posix(errno);
    auto status = detail::statusAt(fd, "", AT_EMPTY_PATH);
    if (!status) {
        ::close(fd);
        return status.error();
    }
    return WalkRoot(fd, std::move(macPath), std::move(*status));
}

WalkRoot::WalkRoot(WalkRoot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), status_(std::move(other.status_)) {}

WalkRoot& WalkRoot::operator=(WalkRoot&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        status_ = std::move(other.status_);
    }
    return *this;
}

WalkRoot::~WalkRoot() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace pelko::fs
