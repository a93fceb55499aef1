#include "platform/fs/FileLock.hpp"

#include "platform/fs/Folder.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <string>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pelko::fs {

Result<FileLock> FileLock::acquire(std::string_view macPath, FileLockOptions options) {
    int flags = O_RDWR | (options.create ? O_CREAT : 0);
    auto fd = detail::openInRoot(macPath, flags, options.mode);
    // flock works on a read-only descriptor too: a lock file one may not write can still be locked.
    // When that fails as well, the first refusal says why: a lock file that could not be created in
    // a folder one may not write is missing for the retry, which must not be what is reported.
    if (!fd && fd.errorCode() == EACCES) {
        if (auto readOnly = detail::openInRoot(macPath, O_RDONLY)) fd = std::move(readOnly);
    }
    if (!fd) return fd.error();
    return lock(fd->release(), options);
}

Result<FileLock> FileLock::acquire(const Folder& folder, std::string_view name, FileLockOptions options) {
    if (!isPlainComponent(name) || name == "." || name == "..") return detail::errorFor(EINVAL);
    const std::string n(name);
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (options.create ? O_CREAT : 0);
    int fd = ::openat(folder.fd(), n.c_str(), flags, options.mode);
    if (fd < 0 && errno == EACCES) {
        fd = ::openat(folder.fd(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return detail::errorFor(EACCES);  // why the lock file could not be opened for writing
    }
    if (fd < 0) return detail::errnoError();
    return lock(fd, options);
}

Result<FileLock> FileLock::lock(int fd, FileLockOptions options) {
    detail::Fd owned(fd);
    int op = (options.exclusive ? LOCK_EX : LOCK_SH) | (options.wait ? 0 : LOCK_NB);
    while (::flock(owned.get(), op) != 0) {
        if (errno == EINTR) continue;
        return detail::errnoError();
    }
    return FileLock(owned.release());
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
