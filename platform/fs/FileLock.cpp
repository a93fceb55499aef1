#include "platform/fs/FileLock.hpp"

#include "platform/fs/detail/RootState.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pelko::fs {

Result<FileLock> FileLock::acquire(std::string_view macPath, FileLockOptions options) {
    int flags = O_RDWR | (options.create ? O_CREAT : 0);
    auto fd = detail::openInRoot(macPath, flags, options.mode);
    // flock works on a read-only descriptor too: a lock file one may not write can still be locked.
    if (!fd && fd.errorCode() == EACCES) fd = detail::openInRoot(macPath, O_RDONLY);
    if (!fd) return fd.error();
    int op = (options.exclusive ? LOCK_EX : LOCK_SH) | (options.wait ? 0 : LOCK_NB);
    while (::flock(fd->get(), op) != 0) {
        if (errno == EINTR) continue;
        return detail::errnoError();
    }
    return FileLock(fd->release());
}

Result<FileStatus> FileLock::status() const {
    if (fd_ < 0) return detail::errorFor(EBADF);
    return detail::statusAt(fd_, "", AT_EMPTY_PATH);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace pelko::fs
