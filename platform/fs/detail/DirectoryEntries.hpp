// Internal: reading the entries of an open folder, shared by the listing, enumerating, copying and
// removing code of platform/fs.
#pragma once

#include "platform/fs/detail/RootState.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>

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

}  // namespace pelko::fs::detail
