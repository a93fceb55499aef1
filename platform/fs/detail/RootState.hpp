// Internal: the root's state and the descriptor-based access inside it used by platform/fs.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

namespace pelko::fs::detail {

/// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct RootState {
    std::string host;    ///< "" when the root is the host's "/", else an absolute path without trailing slash
    int fd = -1;         ///< O_PATH descriptor of the root folder (not for the host's "/")
    bool slash() const noexcept { return host.empty(); }
};

const RootState& currentRoot();

/// The error for the current errno.
platform::Error errnoError();
platform::Error errorFor(int err);

/// Where to act on an item without following its last component: a directory descriptor and the
/// name (or, for the host root, the whole path) relative to it. Intermediate links resolve inside
/// the root.
struct Location {
    int dirfd = -1;
    std::string name;
    Fd owned;
    const char* c_name() const noexcept { return name.c_str(); }
};

/// The absolute, standardized form of a Mac path.
std::string absoluteMacPath(std::string_view macPath);

Result<Location> locate(std::string_view macPath);

/// Opens a Mac path inside the root, following links (absolute targets stay inside the root)
/// unless flags holds O_NOFOLLOW for the last component. O_CLOEXEC is always added.
Result<Fd> openInRoot(std::string_view macPath, int flags, unsigned mode = 0);

/// Opens the folder at an absolute, standardized Mac path in one call when no component of it is
/// a link; fails otherwise (ELOOP for a link, ENOSYS where the kernel cannot refuse links).
/// `flags`: O_PATH, or O_RDONLY for a descriptor that can also list it.
Result<Fd> openFolderWithoutLinks(std::string_view macPath, int flags = O_PATH);

/// Whether the path holds a ".." component.
bool hasParentStep(std::string_view macPath) noexcept;

/// Links one resolution follows before it fails with ELOOP, as the kernel's limit.
inline constexpr int maxSymlinkFollows = 40;

/// Link resolution in user space, component by component, inside the root: ".." steps back from
/// what the components before it resolved to (never above "/"); a missing tail is kept, folded.
/// ELOOP once more than maxSymlinkFollows links were followed.
Result<std::string> resolveUserspace(const RootState& root, std::string_view macPath, bool followLast);

/// statx of name relative to dirfd (flags as for statx: AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH).
Result<FileStatus> statusAt(int dirfd, const char* name, int flags);
/// The same into `status`, which a walk reuses from entry to entry: 0 or the errno. Without
/// dates, the dates of `status` are left as they are.
int readStatusAt(int dirfd, const char* name, int flags, FileStatus& status, bool withDates = true);
FileType fileTypeFromMode(unsigned mode) noexcept;
/// A file date as statx and stat give it (seconds and nanoseconds).
template <class Timestamp>
FileStatus::TimePoint toTimePoint(const Timestamp& t) {
    return FileStatus::TimePoint(std::chrono::duration_cast<FileStatus::TimePoint::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

/// The size of an open file that may be read whole: EISDIR for a folder, EINVAL for anything but a
/// regular file, EFBIG when it is larger than `maxBytes`.
Result<std::uint64_t> readableSize(int fd, std::uint64_t maxBytes);

/// The whole contents of an open file, read from its current offset: the errors of readableSize,
/// and EFBIG once it has grown larger than `maxBytes` while read.
Result<std::string> readDescriptor(int fd, std::uint64_t maxBytes);

/// Renames (across devices: copies, then removes the source, as fs::move) between two folder
/// descriptors; neither name is followed. The Mac paths of both places only name them in messages.
Result<void> moveAt(int fromDir, const char* fromName, int toDir, const char* toName, const MoveOptions& options,
                    std::string_view fromMacPath, std::string_view toMacPath);

/// The host path behind an open descriptor.
std::optional<std::string> hostPathOfFd(int fd);

}  // namespace pelko::fs::detail
