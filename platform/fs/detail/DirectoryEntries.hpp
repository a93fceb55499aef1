// Internal: reading the entries of an open folder, shared by the listing, enumerating, copying and
// removing code of platform/fs.
#pragma once

#include "platform/fs/detail/RootState.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/syscall.h>

namespace pelko::fs::detail {

/// Hands each entry of the open folder `dirfd` to fn(const dirent&), "." and ".." left out; the
/// descriptor itself stays open and unmoved. An error while reading ends the walk and is returned.
template <typename Fn>
Result<void> forEachDirectoryEntry(int dirfd, Fn&& fn) {
    const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return errnoError();
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return errnoError();
    }
    int err = 0;
    for (;;) {
        // Reset before every read: only readdir's own errno tells an error from the end, and fn
        // may leave errno set.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            err = errno;
            break;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        fn(*e);
    }
    ::closedir(dir);
    if (err != 0) return errorFor(err);
    return {};
}

/// Hands the entries of the open folder `dirfd` to fn(std::string_view name, unsigned char type)
/// straight from the kernel's records, with no descriptor or buffer of the C library's: cheaper
/// for a folder listed in passing. "." and ".." are left out; fn returning false ends the walk.
/// Returns 0 or the errno of a failed read.
template <typename Fn>
int forEachRecordedEntry(int dirfd, Fn&& fn) {
    // A record: d_ino (8), d_off (8), d_reclen (2), d_type (1), then the name and its NUL.
    constexpr std::size_t reclenOffset = 16, typeOffset = 18, nameOffset = 19;
    alignas(8) char buffer[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dirfd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (long at = 0; at < n;) {
            const char* record = buffer + at;
            std::uint16_t length = 0;
            std::memcpy(&length, record + reclenOffset, sizeof length);
            if (length == 0) return EIO;
            at += length;
            const std::string_view name(record + nameOffset);
            if (name == "." || name == "..") continue;
            if (!fn(name, static_cast<unsigned char>(record[typeOffset]))) return 0;
        }
    }
}

}  // namespace pelko::fs::detail
