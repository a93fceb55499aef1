// fs::FileLock: an flock held on an open file for the lifetime of the object.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/Result.hpp"

#include <cstdint>
#include <string_view>

namespace pelko::fs {

class Folder;

struct FileLockOptions {
    bool exclusive = true;  ///< false takes a shared lock
    bool wait = true;       ///< false fails at once with EWOULDBLOCK when the lock is held
    bool create = true;     ///< create the lock file when missing
    std::uint32_t mode = 0644;  ///< for a created file, before the umask
};

/// Opens (close-on-exec) and locks a file; unlocks and closes when destroyed.
class FileLock {
public:
    /// A lock file this user may not write is locked through a read-only descriptor; when it cannot
    /// be opened that way either (or could not be created), the error is EACCES.
    static Result<FileLock> acquire(std::string_view macPath, FileLockOptions options = {});
    /// The same for a file directly in `folder`, reached through its descriptor; a link in the
    /// file's place is refused (ELOOP), never followed.
    static Result<FileLock> acquire(const Folder& folder, std::string_view name, FileLockOptions options = {});

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    /// The locked file's descriptor (owned by the lock).
    int fd() const noexcept { return fd_; }
    /// Facts of the locked file (fstat), so a caller can tell whether a name still leads to it.
    Result<FileStatus> status() const;
    /// Unlocks and closes early.
    void release() noexcept;

private:
    static Result<FileLock> lock(int fd, FileLockOptions options);
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace pelko::fs
