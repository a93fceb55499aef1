/*
 * Owns one file descriptor, move-only, closing it on destruction, on close and before taking
 * another by move-assignment. createExclusive creates a new file through openInRoot with exactly
 * the asked mode; readAll reads it whole.
 */
#include "platform/fs/OpenFile.hpp"

#include "platform/fs/detail/RootState.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelko::fs {

Result<OpenFile> OpenFile::createExclusive(std::string_view macPath, std::uint32_t mode) {
    // O_EXCL fails if the name exists; O_NOFOLLOW refuses a final symlink.
    auto fd = detail::openInRoot(macPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!fd) return fd.error();
    // The umask may have narrowed the mode; set exactly what was asked for.
    if (::fchmod(fd->get(), mode) != 0) return detail::errnoError();
    return OpenFile(fd->release());
}

// The source is left at -1 so its destructor closes nothing.
OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OpenFile::~OpenFile() { close(); }

void OpenFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<std::string> OpenFile::readAll() const {
    if (fd_ < 0) return detail::errorFor(EBADF);
    std::string out;
    struct stat st;
    // The reservation is only a hint; a failed fstat is ignored.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        // pread uses its own offset, leaving the file position unchanged; the loop stops when it
        // returns 0.
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
        if (n == 0) break;
        if (n < 0) {
            // An interrupted read is retried at the same offset.
            if (errno == EINTR) continue;
            return detail::errnoError();
        }
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return out;
}

}  // namespace pelko::fs
