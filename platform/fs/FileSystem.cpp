#include "platform/fs/FileSystem.hpp"

#include "platform/fs/Leftovers.hpp"
#include "platform/fs/MoveSteps.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "platform/fs/WalkRoot.hpp"
#include "platform/fs/detail/DirectoryChain.hpp"
#include "platform/fs/detail/DirectoryEntries.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace pelko::fs {

using detail::errnoError;
using detail::errorFor;
using detail::Fd;

std::string_view toString(FileType type) noexcept {
    switch (type) {
        case FileType::regular: return "regular";
        case FileType::directory: return "directory";
        case FileType::symbolicLink: return "symbolicLink";
        case FileType::blockDevice: return "blockDevice";
        case FileType::characterDevice: return "characterDevice";
        case FileType::fifo: return "fifo";
        case FileType::socket: return "socket";
        case FileType::unknown: break;
    }
    return "unknown";
}

namespace detail {

FileType fileTypeFromMode(unsigned mode) noexcept {
    switch (mode & S_IFMT) {
        case S_IFREG: return FileType::regular;
        case S_IFDIR: return FileType::directory;
        case S_IFLNK: return FileType::symbolicLink;
        case S_IFBLK: return FileType::blockDevice;
        case S_IFCHR: return FileType::characterDevice;
        case S_IFIFO: return FileType::fifo;
        case S_IFSOCK: return FileType::socket;
        default: return FileType::unknown;
    }
}

namespace {
/// A file date as statx and stat give it (seconds and nanoseconds).
template <class Timestamp>
FileStatus::TimePoint toTimePoint(const Timestamp& t) {
    return FileStatus::TimePoint(std::chrono::duration_cast<FileStatus::TimePoint::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}
}  // namespace

Result<FileStatus> statusAt(int dirfd, const char* name, int flags) {
    FileStatus s;
    if (const int error = readStatusAt(dirfd, name, flags, s)) return platform::Error::posix(error);
    return s;
}

int readStatusAt(int dirfd, const char* name, int flags, FileStatus& s, bool withDates) {
    constexpr unsigned dates = STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
    const unsigned mask = withDates ? STATX_BASIC_STATS | STATX_BTIME : STATX_BASIC_STATS & ~dates;
    struct statx sx;
    if (::statx(dirfd, name, flags | AT_NO_AUTOMOUNT, mask, &sx) != 0) {
        return errno != 0 ? errno : EIO;
    }
    s.type = fileTypeFromMode(sx.stx_mode);
    s.size = sx.stx_size;
    s.allocatedSize = sx.stx_blocks * 512u;
    s.linkCount = sx.stx_nlink;
    s.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    s.inode = sx.stx_ino;
    s.mode = sx.stx_mode;
    s.uid = sx.stx_uid;
    s.gid = sx.stx_gid;
    if (!withDates) return 0;
    s.creationDate = sx.stx_mask & STATX_BTIME ? std::optional(toTimePoint(sx.stx_btime)) : std::nullopt;
    s.modificationDate = toTimePoint(sx.stx_mtime);
    s.accessDate = toTimePoint(sx.stx_atime);
    s.statusChangeDate = toTimePoint(sx.stx_ctime);
    return 0;
}

}  // namespace detail

namespace {

std::string randomSuffix(std::size_t n) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char raw[32];
    n = std::min(n, sizeof raw);
    if (::getrandom(raw, n, 0) != static_cast<ssize_t>(n)) {
        for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<unsigned char>(std::rand());
    }
    std::string out(n, 'x');
    for (std::size_t i = 0; i < n; ++i) out[i] = alphabet[raw[i] % (sizeof alphabet - 1)];
    return out;
}

Result<std::string> readlinkAt(int dirfd, const char* name) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dirfd, name, buf.data(), buf.size());
        if (n < 0) return errnoError();
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        if (buf.size() >= 1u << 20) return errorFor(ENAMETOOLONG);
        buf.resize(buf.size() * 2);
    }
}

Result<void> writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

/// Opens the parent of a location as a real directory descriptor (for fsync or *at calls that
/// need one when the location is host-rooted).
Result<Fd> openParentDirectory(std::string_view macPath) {
    std::string parent = deletingLastPathComponent(detail::absoluteMacPath(macPath));
    auto fd = detail::openInRoot(parent, O_RDONLY | O_DIRECTORY);
    // A folder one may write but not list still takes the file (its fsync is then skipped).
    if (!fd && fd.errorCode() == EACCES) return detail::openInRoot(parent, O_PATH | O_DIRECTORY);
    return fd;
}

/// chmod of exactly the item an open descriptor stands for. A descriptor opened with O_PATH (for a
/// folder its owner may not read) goes through its /proc entry, which names that item, not a path.
bool setModeOfDescriptor(int fd, std::uint32_t mode) {
    if (::fchmod(fd, mode & 07777) == 0) return true;
    if (errno != EBADF) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return ::chmod(link, mode & 07777) == 0;
}

/// Opens a folder below an open one without following a link at its name.
int openFolderAt(int dirfd, const char* name) {
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::atomic<MoveStepObserver> moveStepObserver{nullptr};
std::atomic<bool> renameNoReplaceRefused{false};

void observe(MoveStep step) {
    if (const auto observer = moveStepObserver.load(std::memory_order_relaxed)) observer(step);
}

/// What a removal does at a folder of this process's user that it may not change: stop there, or
/// (for what a move leaves, which its user may empty anyway) give the folder its owner's rights.
enum class OwnReadOnlyFolders { stop, makeWritable };

/// Gives an open folder its owner's full rights when this process is that owner and they are
/// missing; whether it did, so that what they stopped may be tried again.
bool openUpOwnFolder(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & S_IRWXU) == S_IRWXU) return false;
    return setModeOfDescriptor(fd, (st.st_mode | S_IRWXU) & 07777);
}

/// The same for a folder named in an open one, never through a link.
bool openUpOwnFolderAt(int dirfd, const char* name) {
    Fd held(::openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return held.valid() && openUpOwnFolder(held.get());
}

/// Removes an item and, for a folder, everything below it, depth first without recursion; links
/// are removed, never followed. A DirectoryChain bounds the descriptors, so depth costs neither
/// stack nor descriptors. `step` is observed once part of a folder is gone (or right before an
/// item that is no folder, or an empty one, goes).
Result<void> removeAllAt(int dirfd, const char* name, std::optional<MoveStep> step = std::nullopt,
                         OwnReadOnlyFolders readOnly = OwnReadOnlyFolders::stop) {
    const bool openUp = readOnly == OwnReadOnlyFolders::makeWritable;
    const auto progress = [&step] {
        if (step) observe(*std::exchange(step, std::nullopt));
    };
    struct stat item;
    if (step && ::fstatat(dirfd, name, &item, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(item.st_mode)) progress();
    if (::unlinkat(dirfd, name, 0) == 0) return {};
    const int notFile = errno;
    if (notFile != EISDIR && notFile != EPERM) return errorFor(notFile);
    int top = openFolderAt(dirfd, name);
    if (top < 0 && errno == EACCES && openUp && openUpOwnFolderAt(dirfd, name)) top = openFolderAt(dirfd, name);
    if (top < 0) return errorFor(errno == ENOTDIR || errno == ELOOP ? notFile : errno);

    struct Level {
        std::string name;  ///< in its parent; empty for the top
        std::vector<std::pair<std::string, bool>> entries;  ///< names, and whether each may be a folder
        std::size_t next = 0;
    };
    detail::DirectoryChain folders;
    std::vector<Level> levels;
    std::string path = name;  // the names walked down, for reopening a folder closed meanwhile
    auto enter = [&](int fd, std::string folderName) -> Result<void> {
        Level level;
        level.name = std::move(folderName);
        auto listed = detail::forEachDirectoryEntry(fd, [&](const dirent& e) {
            level.entries.emplace_back(std::string(e.d_name), e.d_type == DT_DIR || e.d_type == DT_UNKNOWN);
        });
        if (!listed) {
            ::close(fd);
            return listed;
        }
        folders.push(fd, path.size());
        levels.push_back(std::move(level));
        return {};
    };
    // Removes an entry of an open folder, the folder opened up first where that is what stops it.
    const auto unlinkIn = [openUp](int folder, const char* entry, int flags) {
        if (::unlinkat(folder, entry, flags) == 0) return 0;
        const int error = errno;
        if (error != EACCES || !openUp || !openUpOwnFolder(folder)) return error;
        return ::unlinkat(folder, entry, flags) == 0 ? 0 : errno;
    };
    if (auto r = enter(top, {}); !r) return r;
    while (!levels.empty()) {
        if (folders.top() < 0) {
            if (int error = folders.reopenTop(path)) return errorFor(error);
        }
        const int folder = folders.top();
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            const std::string done = std::move(level.name);
            levels.pop_back();
            folders.pop();
            if (levels.empty()) break;
            path.resize(path.size() - done.size() - 1);
            if (folders.top() < 0) {
                if (int error = folders.reopenTop(path)) return errorFor(error);
            }
            if (const int error = unlinkIn(folders.top(), done.c_str(), AT_REMOVEDIR); error != 0 && error != ENOENT) {
                return errorFor(error);
            }
            progress();
            continue;
        }
        const auto& [child, maybeFolder] = level.entries[level.next++];
        const int err = unlinkIn(folder, child.c_str(), 0);
        if (err == 0) {
            progress();
            continue;
        }
        if (err == ENOENT) continue;
        if (err != EISDIR && err != EPERM && !maybeFolder) return errorFor(err);
        int fd = openFolderAt(folder, child.c_str());
        if (fd < 0 && errno == EACCES && openUp && openUpOwnFolderAt(folder, child.c_str())) fd = openFolderAt(folder, child.c_str());
        if (fd < 0) return errorFor(errno == ENOTDIR || errno == ELOOP ? err : errno);
        path += '/';
        path += child;
        if (auto r = enter(fd, child); !r) return r;
    }
    progress();
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) return errnoError();
    return {};
}

/// fsync; a file system that cannot sync (EINVAL, EROFS) or a descriptor opened only as a
/// path (EBADF) is taken as it is.
Result<void> makeDurable(int fd) {
    if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == EBADF) return {};
    return errnoError();
}

void copyTimes(int fd, const struct stat& st) {
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
}

/// Copies the bytes in [from, to) of one file to the same offsets of another.
Result<void> copyRange(int in, int out, off_t from, off_t to, bool& rangeCopies) {
    off_t inAt = from, outAt = from;
    while (inAt < to) {
        const auto wanted = static_cast<std::size_t>(to - inAt);
        if (rangeCopies) {
            const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, wanted, 0);
            if (n > 0) continue;
            if (n == 0) return {};  // the file ends sooner than it did
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errnoError();
            rangeCopies = false;  // across file systems: read and write
        }
        char buf[1 << 16];
        const ssize_t n = ::pread(in, buf, std::min(wanted, sizeof buf), inAt);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError();
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::pwrite(out, buf + written, static_cast<std::size_t>(n - written), outAt + written);
            if (w < 0) {
                if (errno == EINTR) continue;
                return errnoError();
            }
            written += w;
        }
        inAt += n;
        outAt += n;
    }
    return {};
}

/// Copies a file's data and only its data: its holes (SEEK_DATA, SEEK_HOLE) stay holes on the copy,
/// so a sparse file takes no more room there than here.
Result<void> copyFileData(int in, int out) {
    bool rangeCopies = true;
    for (off_t at = 0;;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // a hole, or nothing, from here to the end
            return errnoError();
        }
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return errnoError();
        if (auto copied = copyRange(in, out, data, hole, rangeCopies); !copied) return copied;
        at = hole;
    }
    struct stat st;
    if (::fstat(in, &st) != 0) return errnoError();
    if (::ftruncate(out, st.st_size) != 0) return errnoError();  // a hole at the end
    return {};
}

/// The extended attributes a copy carries: the user's own (where the Mac keeps Finder tags and
/// resource forks). The system's (capabilities, security labels, access lists) are not the item's
/// content, and a capability copied by root would grant what a set-ID bit grants.
constexpr std::string_view copiedAttributes = "user.";
/// What marks a folder as made by a move (see makeMoveTemporary).
constexpr char leftoverMark[] = "user.pelko.move";
constexpr std::string_view leftoverMarkValue = "leftover";

/// Copies the source's user attributes onto the copy. A destination that refuses them fails the
/// copy, as they are part of the item; a source without any copies onto any file system.
Result<void> copyAttributes(int from, int to) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? Result<void>() : errnoError();
        if (size == 0) return {};
        names.resize(static_cast<std::size_t>(size));
        const ssize_t listed = ::flistxattr(from, names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            break;
        }
        if (errno != ERANGE) return errnoError();
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::string_view named(name, ::strnlen(name, names.size() - at));
        at += named.size() + 1;
        if (!named.starts_with(copiedAttributes) || named == leftoverMark || at > names.size()) continue;
        ssize_t size = -1;
        for (;;) {
            size = ::fgetxattr(from, name, nullptr, 0);
            if (size < 0) break;
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(from, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        if (size < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return errnoError();
        }
        if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0) return errnoError();
    }
    return {};
}

/// Gives a copy its source's owner and group where this process may (root may; a member of the
/// group may give the group), and returns the mode the copy may then carry: one whose owner could
/// not be kept carries no set-user-ID or set-group-ID bit, one whose group could not be kept no
/// set-group-ID bit. `name` and `flags` as fchownat takes them.
std::uint32_t ownLikeSourceAt(int dirfd, const char* name, int flags, const struct stat& source) {
    std::uint32_t mode = source.st_mode & 07777;
    struct stat copy;
    if (::fstatat(dirfd, name, &copy, flags) != 0) return mode & ~std::uint32_t(S_ISUID | S_ISGID);
    bool ownerKept = copy.st_uid == source.st_uid, groupKept = copy.st_gid == source.st_gid;
    if (!ownerKept || !groupKept) {
        if (::fchownat(dirfd, name, source.st_uid, source.st_gid, flags) == 0) {
            ownerKept = groupKept = true;
        } else if (!groupKept && ::fchownat(dirfd, name, static_cast<uid_t>(-1), source.st_gid, flags) == 0) {
            groupKept = true;
        }
    }
    if (!ownerKept) mode &= ~std::uint32_t(S_ISUID | S_ISGID);
    if (!groupKept) mode &= ~std::uint32_t(S_ISGID);
    return mode;
}

/// Copies one item that is no folder: a link as a link, a file with its data (holes kept), user
/// attributes, owner, mode and dates, a FIFO. A socket or a device is refused (ENOTSUP).
Result<void> copyLeafAt(int sdir, const char* sname, int ddir, const char* dname, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        auto target = readlinkAt(sdir, sname);
        if (!target) return target.error();
        if (::symlinkat(target->c_str(), ddir, dname) != 0) return errnoError();
        (void)ownLikeSourceAt(ddir, dname, AT_SYMLINK_NOFOLLOW, st);
        timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(ddir, dname, times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISREG(st.st_mode)) {
        int in = ::openat(sdir, sname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return errnoError();
        Fd inFd(in);
        int out = ::openat(ddir, dname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) return errnoError();
        Fd outFd(out);
        if (auto r = copyFileData(in, out); !r) return r;
        observe(MoveStep::copying);
        if (auto r = copyAttributes(in, out); !r) return r;
        // The owner goes on before the mode: a change of owner clears set-ID bits.
        ::fchmod(out, ownLikeSourceAt(out, "", AT_EMPTY_PATH, st));
        copyTimes(out, st);
        return makeDurable(out);
    }
    if (S_ISFIFO(st.st_mode)) {
        if (::mkfifoat(ddir, dname, 0600) != 0) return errnoError();
        ::fchmodat(ddir, dname, ownLikeSourceAt(ddir, dname, AT_SYMLINK_NOFOLLOW, st), 0);
        timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(ddir, dname, times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    return errorFor(ENOTSUP);
}

/// Whether this process may remove what a source folder holds once it is copied: root may, its
/// owner may (making it writable first), anyone else needs the rights to write and search it.
bool mayEmptyFolder(int fd, const struct stat& st) {
    const uid_t me = ::geteuid();
    return me == 0 || st.st_uid == me || ::faccessat(fd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
}

/// Whether this process may remove an entry of a sticky folder: only its owner, the folder's or root may.
bool mayRemoveFromSticky(const struct stat& folder, const struct stat& entry) {
    const uid_t me = ::geteuid();
    return !(folder.st_mode & S_ISVTX) || me == 0 || folder.st_uid == me || entry.st_uid == me;
}

/// What tells whether an entry of a source changed after it was copied.
struct CopiedEntry {
    std::uint64_t device = 0, inode = 0;
    FileType type = FileType::unknown;
    std::uint64_t size = 0;
    FileStatus::TimePoint modified{}, changed{};

    static CopiedEntry of(const struct stat& st) {
        return {st.st_dev, st.st_ino, detail::fileTypeFromMode(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                detail::toTimePoint(st.st_mtim), detail::toTimePoint(st.st_ctim)};
    }
    static CopiedEntry of(const FileStatus& status) {
        return {status.device, status.inode, status.type, status.size, status.modificationDate, status.statusChangeDate};
    }
    bool operator<(const CopiedEntry& other) const {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }
};

/// What copying an item for its move learnt that the move needs.
struct CopiedItem {
    /// The mode of a folder copy that would stop its own placing (a folder that changes parent
    /// must be writable): the copy is placed writable and takes this mode once in place.
    std::optional<std::uint32_t> topModeOnceInPlace;
    /// Every entry of the source as it was when copied (a folder as it was when listed), in the
    /// order of their identities.
    std::vector<CopiedEntry> entries;
};

/// Whether an item named in an open folder, and all it holds, is still what its copy was made of:
/// the same entries, each with the same identity, type, size and modification date, and change
/// date `withChangeDates` (setting an item aside changes its own). A file written to or a name
/// added, removed or renamed anywhere in a folder shows.
bool unchangedSinceCopied(int dirfd, const char* name, const CopiedItem& copied, bool withChangeDates) {
    const auto& entries = copied.entries;
    const auto matches = [&](const FileStatus& status) {
        const auto now = CopiedEntry::of(status);
        const auto [first, last] = std::equal_range(entries.begin(), entries.end(), now);
        return std::any_of(first, last, [&](const CopiedEntry& then) {
            return then.type == now.type && then.size == now.size && then.modified == now.modified &&
                   (!withChangeDates || then.changed == now.changed);
        });
    };
    auto root = detail::walkRootAt(dirfd, name, "/");
    if (!root) return false;
    if (!root->status().isDirectory()) return entries.size() == 1 && matches(root->status());
    auto walker = TreeWalker::open(*root);
    if (!walker) return false;
    std::size_t seen = 0;
    while (const TreeWalkEntry* entry = walker->read()) {
        if (entry->info == TreeWalkInfo::directoryPostorder) continue;
        if (!entry->hasStat || entry->errorNumber != 0 || !matches(entry->status)) return false;
        ++seen;
    }
    return walker->readError() == 0 && seen == entries.size();
}

/// Copies one item (a folder with its contents) for its move: links as links, owners, modes, dates
/// and user attributes kept, each file and folder made durable, sockets inside a folder left out
/// (they mean nothing without the process that listens). A source tree this process could not
/// remove once copied fails the copy (EACCES). Folders are copied depth first without recursion,
/// with bounded descriptors on both sides.
Result<CopiedItem> copyItemAt(int sdir, const char* sname, int ddir, const char* dname) {
    struct stat st;
    if (::fstatat(sdir, sname, &st, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
    CopiedItem copied;
    copied.entries.push_back(CopiedEntry::of(st));
    if (!S_ISDIR(st.st_mode)) {
        if (auto r = copyLeafAt(sdir, sname, ddir, dname, st); !r) return r.error();
        return copied;
    }

    struct Level {
        std::string name;  ///< in its parent; empty for the top
        struct stat status;  ///< of the source folder: its mode and dates go on the copy at the end
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    detail::DirectoryChain sources, copies;
    std::vector<Level> levels;
    // The names walked down on each side, for reopening a folder closed meanwhile.
    std::string sourcePath = sname, copyPath = dname;
    auto enter = [&](int from, const char* fromName, int to, const char* toName, const struct stat& status,
                     std::string folderName) -> Result<void> {
        if (::mkdirat(to, toName, 0700) != 0) return errnoError();
        Fd source(openFolderAt(from, fromName));
        if (!source.valid()) return errnoError();
        if (!mayEmptyFolder(source.get(), status)) return errorFor(EACCES);
        Fd copy(openFolderAt(to, toName));
        if (!copy.valid()) return errnoError();
        if (auto r = copyAttributes(source.get(), copy.get()); !r) return r;
        Level level{std::move(folderName), status, {}, 0};
        auto listed = detail::forEachDirectoryEntry(source.get(), [&](const dirent& e) { level.names.emplace_back(e.d_name); });
        if (!listed) return listed;
        sources.push(source.release(), sourcePath.size());
        copies.push(copy.release(), copyPath.size());
        levels.push_back(std::move(level));
        return {};
    };
    if (auto r = enter(sdir, sname, ddir, dname, st, {}); !r) return r.error();
    while (!levels.empty()) {
        if (sources.top() < 0) {
            if (int error = sources.reopenTop(sourcePath)) return errorFor(error);
        }
        if (copies.top() < 0) {
            if (int error = copies.reopenTop(copyPath)) return errorFor(error);
        }
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            std::uint32_t mode = ownLikeSourceAt(copies.top(), "", AT_EMPTY_PATH, level.status);
            if (levels.size() == 1 && ::geteuid() != 0 && !(mode & S_IWUSR)) {
                copied.topModeOnceInPlace = mode;
                mode |= S_IWUSR;
            }
            ::fchmod(copies.top(), mode);
            copyTimes(copies.top(), level.status);
            if (auto r = makeDurable(copies.top()); !r) return r.error();
            const std::size_t nameLength = level.name.size();
            levels.pop_back();
            sources.pop();
            copies.pop();
            if (levels.empty()) break;
            sourcePath.resize(sourcePath.size() - nameLength - 1);
            copyPath.resize(copyPath.size() - nameLength - 1);
            continue;
        }
        const std::string& child = level.names[level.next++];
        struct stat childStatus;
        if (::fstatat(sources.top(), child.c_str(), &childStatus, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
        if (!mayRemoveFromSticky(level.status, childStatus)) return errorFor(EACCES);
        copied.entries.push_back(CopiedEntry::of(childStatus));
        if (S_ISSOCK(childStatus.st_mode)) continue;
        if (!S_ISDIR(childStatus.st_mode)) {
            if (auto r = copyLeafAt(sources.top(), child.c_str(), copies.top(), child.c_str(), childStatus); !r) return r.error();
            continue;
        }
        const int from = sources.top();
        const int to = copies.top();
        sourcePath += '/';
        sourcePath += child;
        copyPath += '/';
        copyPath += child;
        if (auto r = enter(from, child.c_str(), to, child.c_str(), childStatus, child); !r) return r.error();
    }
    std::sort(copied.entries.begin(), copied.entries.end());
    return copied;
}

}  // namespace

Result<FileStatus> lstat(std::string_view macPath) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    return detail::statusAt(loc->dirfd, loc->c_name(), AT_SYMLINK_NOFOLLOW);
}

Result<FileStatus> stat(std::string_view macPath) {
    if (detail::currentRoot().slash()) {
        std::string path = detail::absoluteMacPath(macPath);
        return detail::statusAt(AT_FDCWD, path.c_str(), 0);
    }
    auto fd = detail::openInRoot(macPath, O_PATH);
    if (!fd) return fd.error();
    return detail::statusAt(fd->get(), "", AT_EMPTY_PATH);
}

bool exists(std::string_view macPath, bool followLinks) {
    return followLinks ? stat(macPath).ok() : lstat(macPath).ok();
}

bool isDirectory(std::string_view macPath) {
    auto s = stat(macPath);
    return s && s->isDirectory();
}

bool isExecutableFile(std::string_view macPath) {
    auto s = stat(macPath);
    if (!s || !s->isRegularFile()) return false;
    auto fd = detail::openInRoot(macPath, O_PATH);
    return fd && ::faccessat(fd->get(), "", X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0;
}

Result<std::string> readlink(std::string_view macPath) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    return readlinkAt(loc->dirfd, loc->c_name());
}

Result<std::string> resolveSymlinks(std::string_view macPath) {
    const auto& root = detail::currentRoot();
    // A ".." after a link leaves the link's target, as the kernel reads the path, so a path with
    // ".." is not folded before its links are resolved.
    const bool climbs = detail::hasParentStep(macPath);
    if (root.slash()) {
        std::string path = climbs ? "/" + std::string(macPath) : detail::absoluteMacPath(macPath);
        char buf[PATH_MAX];
        if (::realpath(path.c_str(), buf) != nullptr) return std::string(buf);
        return detail::resolveUserspace(root, path, true);
    }
    if (climbs) return detail::resolveUserspace(root, macPath, true);
    if (auto fd = detail::openInRoot(macPath, O_PATH)) {
        if (auto host = detail::hostPathOfFd(fd->get()))
            if (auto mac = macPathFromHost(*host)) return *mac;
    }
    return detail::resolveUserspace(root, macPath, true);
}

Result<std::string> resolvedHostPath(std::string_view macPath) {
    auto resolved = resolveSymlinks(macPath);
    if (!resolved) return resolved.error();
    return hostPath(*resolved);
}

Result<std::vector<std::string>> listDirectory(std::string_view macPath) {
    auto fd = detail::openInRoot(macPath, O_RDONLY | O_DIRECTORY);
    if (!fd) return fd.error();
    std::vector<std::string> names;
    auto listed = detail::forEachDirectoryEntry(fd->get(), [&](const dirent& e) { names.emplace_back(e.d_name); });
    if (!listed) return listed.error();
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::uint64_t> detail::readableSize(int fd, std::uint64_t maxBytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errnoError();
    if (S_ISDIR(st.st_mode)) return errorFor(EISDIR);
    // Only regular files are read: a FIFO or device named like a property list in a folder the user
    // can write to would otherwise hold the reader for as long as nobody writes to it.
    if (!S_ISREG(st.st_mode)) return errorFor(EINVAL);
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return errorFor(EFBIG);
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> detail::readDescriptor(int fd, std::uint64_t maxBytes) {
    const auto size = readableSize(fd, maxBytes);
    if (!size) return size.error();
    std::string out;
    out.reserve(static_cast<std::size_t>(*size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError();
        }
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) return errorFor(EFBIG);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<std::string> readFile(std::string_view macPath, std::uint64_t maxBytes) {
    // Non-blocking so that opening a FIFO returns at once; regular files read the same either way.
    auto fd = detail::openInRoot(macPath, O_RDONLY | O_NONBLOCK);
    if (!fd) return fd.error();
    return detail::readDescriptor(fd->get(), maxBytes);
}

namespace {

/// What a temporary name says it is for: an atomic write's file, or a move's leftover.
constexpr std::string_view atomicWriteTag = "tmp";
constexpr std::string_view moveTag = "pelko-move";
constexpr std::size_t temporarySuffixLength = 8;
constexpr std::size_t temporaryTargetLength = 200;

/// "." + the target's name (at most 200 bytes) + "." + tag + "-" + 8 random letters and digits.
std::string temporaryName(std::string_view target, std::string_view tag) {
    std::string name(1, '.');
    name.append(target.substr(0, temporaryTargetLength));
    name.append(1, '.');
    name.append(tag);
    name.append(1, '-');
    name.append(randomSuffix(temporarySuffixLength));
    return name;
}

/// The target part of a temporary name with this tag (as temporaryName cut it), or none.
std::optional<std::string_view> temporaryNameTarget(std::string_view name, std::string_view tag) {
    const std::size_t tail = 1 + tag.size() + 1 + temporarySuffixLength;
    if (name.size() < 1 + tail || name.front() != '.') return std::nullopt;
    const auto suffix = name.substr(name.size() - temporarySuffixLength);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
        return std::nullopt;
    }
    const auto marker = name.substr(name.size() - tail, tail - temporarySuffixLength);
    if (marker.front() != '.' || marker.back() != '-' || marker.substr(1, tag.size()) != tag) return std::nullopt;
    return name.substr(1, name.size() - 1 - tail);
}

}  // namespace

bool isAtomicWriteLeftover(std::string_view name, std::string_view targetName) {
    const auto target = temporaryNameTarget(name, atomicWriteTag);
    return target && *target == targetName.substr(0, temporaryTargetLength);
}

bool isMoveLeftover(std::string_view name) {
    const auto target = temporaryNameTarget(name, moveTag);
    return target && !target->empty();
}

Result<void> writeFile(std::string_view macPath, std::string_view data, WriteOptions options) {
    if (!options.atomic) {
        auto fd = detail::openInRoot(macPath, O_WRONLY | O_CREAT | O_TRUNC, options.mode);
        if (!fd) return fd.error();
        return writeAll(fd->get(), data);
    }
    auto dir = openParentDirectory(macPath);
    if (!dir) return dir.error();
    std::string name(lastPathComponent(detail::absoluteMacPath(macPath)));
    if (name == "/" || name.empty()) return errorFor(EISDIR);
    std::string temp;
    Fd file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = temporaryName(name, atomicWriteTag);
        int f = ::openat(dir->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
        if (f >= 0) file = Fd(f);
        else if (errno != EEXIST) return errnoError();
    }
    if (!file.valid()) return errorFor(EEXIST);
    auto fail = [&](platform::Error e) -> Result<void> {
        file.reset();
        ::unlinkat(dir->get(), temp.c_str(), 0);
        return e;
    };
    if (auto r = writeAll(file.get(), data); !r) return fail(r.error());
    if (::fsync(file.get()) != 0) return fail(errnoError());
    file.reset();
    if (::renameat(dir->get(), temp.c_str(), dir->get(), name.c_str()) != 0) return fail(errnoError());
    ::fsync(dir->get());  // fails harmlessly on an O_PATH descriptor
    return {};
}

Result<void> createDirectory(std::string_view macPath, CreateDirectoryOptions options) {
    std::string path = detail::absoluteMacPath(macPath);
    auto attempt = [&](const std::string& p) -> int {
        auto loc = detail::locate(p);
        if (!loc) return loc.errorCode() ? loc.errorCode() : EIO;
        if (::mkdirat(loc->dirfd, loc->c_name(), options.mode ? *options.mode : 0777) != 0) return errno;
        if (!options.mode) return 0;
        // The exact mode goes through a descriptor of what was made, never through the name: a link
        // swapped in meanwhile must not carry the change to its target.
        int made = ::openat(loc->dirfd, loc->c_name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made < 0 && errno == EACCES) made = ::openat(loc->dirfd, loc->c_name(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made < 0) return errno;
        Fd madeFd(made);
        return setModeOfDescriptor(made, *options.mode) ? 0 : errno;
    };
    int err = attempt(path);
    if (err == 0) return {};
    if (!options.withIntermediateDirectories) return errorFor(err);
    if (err == EEXIST) return isDirectory(path) ? Result<void>() : errorFor(EEXIST);
    if (err != ENOENT) return errorFor(err);
    std::string parent = deletingLastPathComponent(path);
    if (parent != path && parent != "/") {
        if (auto r = createDirectory(parent, options); !r) return r;
    }
    err = attempt(path);
    if (err == 0 || (err == EEXIST && isDirectory(path))) return {};
    return errorFor(err);
}

Result<void> createSymlink(std::string_view macPath, std::string_view target) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    if (::symlinkat(std::string(target).c_str(), loc->dirfd, loc->c_name()) != 0) return errnoError();
    return {};
}

Result<void> createHardLink(std::string_view macPath, std::string_view existingMacPath) {
    auto from = detail::locate(existingMacPath);
    if (!from) return from.error();
    auto to = detail::locate(macPath);
    if (!to) return to.error();
    if (::linkat(from->dirfd, from->c_name(), to->dirfd, to->c_name(), 0) != 0) return errnoError();
    return {};
}

Result<void> remove(std::string_view macPath) {
    if (detail::absoluteMacPath(macPath) == "/") return errorFor(EBUSY);
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    if (::unlinkat(loc->dirfd, loc->c_name(), 0) == 0) return {};
    int err = errno;
    if (err == EISDIR || err == EPERM) {
        if (::unlinkat(loc->dirfd, loc->c_name(), AT_REMOVEDIR) == 0) return {};
        if (errno != ENOTDIR) return errnoError();
    }
    return errorFor(err);
}

Result<void> removeEmptyDirectory(std::string_view macPath) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    if (loc->name == ".") return errorFor(EBUSY);  // never the root itself
    if (::unlinkat(loc->dirfd, loc->c_name(), AT_REMOVEDIR) != 0) return errnoError();
    return {};
}

Result<void> removeAll(std::string_view macPath) {
    if (detail::absoluteMacPath(macPath) == "/") return errorFor(EBUSY);  // never the root itself
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    return removeAllAt(loc->dirfd, loc->c_name());
}

Result<void> move(std::string_view fromMacPath, std::string_view toMacPath, MoveOptions options) {
    if (detail::absoluteMacPath(fromMacPath) == "/" || detail::absoluteMacPath(toMacPath) == "/") return errorFor(EBUSY);
    auto from = detail::locate(fromMacPath);
    if (!from) return from.error();
    auto to = detail::locate(toMacPath);
    if (!to) return to.error();
    return detail::moveAt(from->dirfd, from->c_name(), to->dirfd, to->c_name(), options);
}

namespace {

/// A rename that never replaces anything: RENAME_NOREPLACE, or where the file system refuses it,
/// a claim on the destination's name that only one can hold (a hard link to an item that is no
/// folder, an empty folder for a folder, which rename may then replace) rather than a test and a
/// rename, between which a rival could put an item there. 0 or the errno.
int renameWithoutReplacing(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (!renameNoReplaceRefused.load(std::memory_order_relaxed)) {
        if (::renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL) return errno;
    }
    struct stat st;
    if (::fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(toDir, toName, 0700) != 0) return errno;
        observe(MoveStep::destinationClaimed);
        if (::renameat(fromDir, fromName, toDir, toName) == 0) return 0;
        const int error = errno;
        ::unlinkat(toDir, toName, AT_REMOVEDIR);  // the claim, as long as nothing was put in it
        return error;
    }
    if (::linkat(fromDir, fromName, toDir, toName, 0) != 0) return errno;
    observe(MoveStep::destinationClaimed);
    if (::unlinkat(fromDir, fromName, 0) == 0) return 0;
    const int error = errno;
    ::unlinkat(toDir, toName, 0);
    return error;
}

/// A copy put in place over whatever is there: what rename cannot replace (a folder holding
/// items, or a folder where the copy is none, or the reverse) is removed first. 0 or the errno.
int renameReplacing(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (::renameat(fromDir, fromName, toDir, toName) == 0) return 0;
    const int error = errno;
    if (error != ENOTEMPTY && error != EEXIST && error != EISDIR && error != ENOTDIR) return error;
    if (auto removed = removeAllAt(toDir, toName); !removed) return removed.errorCode();
    return renameWithoutReplacing(fromDir, fromName, toDir, toName);
}

/// The folder holding an item named relative to a descriptor (a plain name, or for the host root
/// a whole path), open for listing and fsync where it may be read, and the item's name in it.
struct ItemPlace {
    Fd folder;
    std::string name;
};

Result<ItemPlace> openItemPlace(int dirfd, const char* name) {
    const std::string_view path(name);
    const auto slash = path.rfind('/');
    ItemPlace place;
    std::string folder = ".";
    if (slash == std::string_view::npos) {
        place.name = path;
    } else {
        folder = slash == 0 ? "/" : std::string(path.substr(0, slash));
        place.name = path.substr(slash + 1);
    }
    if (place.name.empty() || place.name == "." || place.name == "..") return errorFor(EINVAL);
    int fd = ::openat(dirfd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder one may write but not list still takes the item (unswept and unsynced).
    if (fd < 0 && errno == EACCES) fd = ::openat(dirfd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoError();
    place.folder = Fd(fd);
    return place;
}

/// A folder a move makes beside an item, for the item's copy or for its source set aside: hidden,
/// named as a move leftover, marked as one and locked while the move needs it, so that no sweep
/// takes it then and a sweep of the same user takes it once its move ended.
struct MoveTemporary {
    std::string name;
    Fd folder;
};

Result<MoveTemporary> makeMoveTemporary(int dirfd, std::string_view target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(target, moveTag);
        if (::mkdirat(dirfd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return errnoError();
        }
        Fd folder(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) {
            if (errno == ENOENT) continue;  // a sweep took it before it was locked
            const int error = errno;
            ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
            return errorFor(error);
        }
        // Where the file system has no locks no sweep can take it either, as a sweep must lock it.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        struct stat held, named;
        if (::fstat(folder.get(), &held) != 0 || ::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            continue;  // a sweep took it between its making and its lock
        }
        // A file system without extended attributes keeps it unmarked: should its move end there,
        // nothing removes it, as nothing tells it from a folder of someone's that has its name.
        if (::fsetxattr(folder.get(), leftoverMark, leftoverMarkValue.data(), leftoverMarkValue.size(), 0) != 0 &&
            errno != ENOTSUP) {
            const int error = errno;
            ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
            return errorFor(error);
        }
        return MoveTemporary{std::move(name), std::move(folder)};
    }
    return errorFor(EEXIST);
}

/// Whether an open folder carries the mark only makeMoveTemporary writes.
bool carriesLeftoverMark(int fd) {
    char value[leftoverMarkValue.size() + 1];
    const ssize_t n = ::fgetxattr(fd, leftoverMark, value, sizeof value);
    return n == static_cast<ssize_t>(leftoverMarkValue.size()) && leftoverMarkValue == std::string_view(value, leftoverMarkValue.size());
}

void removeStaleMoveLeftoversAt(int dirfd) {
    std::vector<std::string> names;
    auto listed = detail::forEachDirectoryEntry(dirfd, [&](const dirent& e) {
        if (isMoveLeftover(e.d_name)) names.emplace_back(e.d_name);
    });
    if (!listed) return;
    for (const auto& name : names) {
        // Only a folder a move of this user made and no running move holds: never an item that
        // merely has such a name, nor another user's.
        Fd held(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!held.valid() || ::fstat(held.get(), &st) != 0 || st.st_uid != ::geteuid() || !carriesLeftoverMark(held.get()) ||
            ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        (void)removeAllAt(dirfd, name.c_str(), std::nullopt, OwnReadOnlyFolders::makeWritable);
    }
}

/// Makes ready to set an item aside: the folder it goes into, made beside it now, so that a source
/// that could not leave its place fails its move before the copy is placed. In a sticky folder only
/// the item's owner, the folder's or root may move the item.
Result<MoveTemporary> prepareSettingAside(int folder, const std::string& name) {
    struct stat item, parent;
    if (::fstatat(folder, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(folder, &parent) != 0) {
        return errnoError();
    }
    if (!mayRemoveFromSticky(parent, item)) return errorFor(EACCES);
    return makeMoveTemporary(folder, name);
}

/// Puts an item into the folder prepared for it. A folder that changes parent must be writable: its
/// owner makes it so, as it is to be emptied, and its mode goes back should it stay. 0 or the errno.
int setAsideInto(int folder, const std::string& name, const MoveTemporary& aside) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    Fd opened;
    if (S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR) && ::geteuid() != 0 && st.st_uid == ::geteuid()) {
        opened = Fd(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.valid()) return errno;
        if (!setModeOfDescriptor(opened.get(), (st.st_mode | S_IWUSR) & 07777)) return errno;
    }
    const int error = renameWithoutReplacing(folder, name.c_str(), aside.folder.get(), name.c_str());
    if (error != 0 && opened.valid()) (void)setModeOfDescriptor(opened.get(), st.st_mode & 07777);
    return error;
}

/// Removes an item set aside first, so that what a process ended mid-removal leaves is never
/// taken for the item.
Result<void> removeSettingAsideAt(int dirfd, const std::string& name) {
    auto aside = prepareSettingAside(dirfd, name);
    if (!aside) return aside.error();
    if (const int error = setAsideInto(dirfd, name, *aside); error != 0) {
        ::unlinkat(dirfd, aside->name.c_str(), AT_REMOVEDIR);
        return errorFor(error);
    }
    return removeAllAt(dirfd, aside->name.c_str(), MoveStep::removingSource, OwnReadOnlyFolders::makeWritable);
}

/// How often a move copies a source that is written to while it moves before it gives up.
constexpr int copyAttempts = 3;

/// One attempt of a move across volumes. `changed` is set when the source changed after its copy
/// began; the copy is then gone and the source in its place.
Result<void> moveCopyingOnce(const ItemPlace& from, const ItemPlace& to, const MoveOptions& options, bool& changed) {
    const int source = from.folder.get();
    const int destination = to.folder.get();
    const char* name = to.name.c_str();
    const char* sourceName = from.name.c_str();
    auto temporary = makeMoveTemporary(destination, to.name);
    if (!temporary) return temporary.error();
    const int copyFolder = temporary->folder.get();
    std::optional<MoveTemporary> aside;
    const auto discard = [&](platform::Error error) -> Result<void> {
        if (aside) ::unlinkat(source, aside->name.c_str(), AT_REMOVEDIR);
        // Still locked: no sweep races this.
        (void)removeAllAt(destination, temporary->name.c_str(), std::nullopt, OwnReadOnlyFolders::makeWritable);
        return error;
    };
    const auto changedError = [&changed] {
        changed = true;
        return platform::Error::posix(EBUSY, "The item changed while it was being moved");
    };
    auto copied = copyItemAt(source, sourceName, copyFolder, name);
    if (!copied) return discard(copied.error());
    if (auto durable = makeDurable(copyFolder); !durable) return discard(durable.error());
    observe(MoveStep::copied);
    auto prepared = prepareSettingAside(source, from.name);
    if (!prepared) return discard(prepared.error());
    aside = std::move(*prepared);
    if (options.beforePlacing) {
        auto status = detail::statusAt(source, sourceName, AT_SYMLINK_NOFOLLOW);
        if (!status) return discard(status.error());
        auto copy = detail::statusAt(copyFolder, name, AT_SYMLINK_NOFOLLOW);
        if (!copy) return discard(copy.error());
        if (auto agreed = options.beforePlacing(MovedCopy{.source = *status, .copy = *copy}); !agreed) {
            return discard(agreed.error());
        }
    }
    // What was written to the source since its copy began, anywhere in it, would go with it.
    if (!unchangedSinceCopied(source, sourceName, *copied, true)) return discard(changedError());
    // A folder copy that takes its mode once in place is held, so the mode goes on that very folder.
    Fd placedFolder;
    if (copied->topModeOnceInPlace) {
        placedFolder = Fd(openFolderAt(copyFolder, name));
        if (!placedFolder.valid()) return discard(errnoError());
    }
    observe(MoveStep::placing);
    int error = options.replaceExisting ? renameReplacing(copyFolder, name, destination, name)
                                        : renameWithoutReplacing(copyFolder, name, destination, name);
    if (error != 0) return discard(errorFor(error));
    // The copy's place is on disk before anything of the source goes.
    (void)makeDurable(destination);
    observe(MoveStep::placed);
    // A source that stays after all takes its copy out of place again: never both placed.
    const auto unplace = [&](platform::Error why) -> Result<void> {
        if (const int back = renameWithoutReplacing(destination, name, copyFolder, name); back != 0) return why;
        return discard(why);
    };
    if (error = setAsideInto(source, from.name, *aside); error != 0) return unplace(errorFor(error));
    if (!unchangedSinceCopied(aside->folder.get(), sourceName, *copied, false)) {
        // Written to in the moment between its check and its setting aside: it goes back.
        if (renameWithoutReplacing(aside->folder.get(), sourceName, source, sourceName) != 0) {
            // Its name is taken meanwhile: it stays set aside, unmarked, so that no sweep takes it.
            ::fremovexattr(aside->folder.get(), leftoverMark);
            aside.reset();
            return platform::Error::posix(EBUSY, "The item changed while it was being moved");
        }
        return unplace(changedError());
    }
    if (copied->topModeOnceInPlace) (void)setModeOfDescriptor(placedFolder.get(), *copied->topModeOnceInPlace);
    ::unlinkat(destination, temporary->name.c_str(), AT_REMOVEDIR);
    temporary->folder.reset();
    // A source that cannot be removed (whole) stays set aside for the next sweep of its folder: the
    // move itself has succeeded.
    (void)removeAllAt(source, aside->name.c_str(), MoveStep::removingSource, OwnReadOnlyFolders::makeWritable);
    return {};
}

Result<void> moveAcrossVolumes(int fromDir, const char* fromName, int toDir, const char* toName,
                               const MoveOptions& options) {
    auto from = openItemPlace(fromDir, fromName);
    if (!from) return from.error();
    auto to = openItemPlace(toDir, toName);
    if (!to) return to.error();
    struct stat st;
    if (::fstatat(from->folder.get(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
    if (!options.replaceExisting && ::fstatat(to->folder.get(), to->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return errorFor(EEXIST);
    }
    removeStaleMoveLeftoversAt(to->folder.get());
    for (int attempt = 1;; ++attempt) {
        bool changed = false;
        auto moved = moveCopyingOnce(*from, *to, options, changed);
        if (!changed || attempt == copyAttempts) return moved;
    }
}

}  // namespace

void setMoveTestHooks(MoveTestHooks hooks) noexcept {
    moveStepObserver.store(hooks.observer, std::memory_order_relaxed);
    renameNoReplaceRefused.store(hooks.withoutRenameNoReplace, std::memory_order_relaxed);
}

void removeStaleMoveLeftovers(std::string_view folderMacPath) {
    auto folder = detail::openInRoot(folderMacPath, O_RDONLY | O_DIRECTORY);
    if (folder) removeStaleMoveLeftoversAt(folder->get());
}

Result<void> removeSettingAside(std::string_view macPath) {
    if (detail::absoluteMacPath(macPath) == "/") return errorFor(EBUSY);
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    auto place = openItemPlace(loc->dirfd, loc->c_name());
    if (!place) return place.error();
    return removeSettingAsideAt(place->folder.get(), place->name);
}

Result<void> detail::moveAt(int fromDir, const char* fromName, int toDir, const char* toName, const MoveOptions& options) {
    int error = 0;
    if (!options.replaceExisting) error = renameWithoutReplacing(fromDir, fromName, toDir, toName);
    else if (::renameat(fromDir, fromName, toDir, toName) != 0) error = errno;
    if (error == 0) return {};
    if (error != EXDEV) return errorFor(error);
    return moveAcrossVolumes(fromDir, fromName, toDir, toName, options);
}

Result<void> detail::removeAllAtFd(int dirfd, const char* name) { return removeAllAt(dirfd, name); }

Result<void> setPermissions(std::string_view macPath, std::uint32_t mode) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    if (::fchmodat(loc->dirfd, loc->c_name(), mode & 07777, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
    return {};
}

Result<void> setModificationDate(std::string_view macPath, FileStatus::TimePoint date) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
    times[1].tv_nsec = static_cast<long>(ns % 1000000000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    if (::utimensat(loc->dirfd, loc->c_name(), times, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
    return {};
}

Result<void> setOwner(std::string_view macPath, std::uint32_t uid, std::uint32_t gid) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    if (::fchownat(loc->dirfd, loc->c_name(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
    return {};
}

Result<std::string> makeTemporaryDirectory(std::string_view prefix) {
    std::string base = temporaryDirectory();
    auto dir = detail::openInRoot(base, O_PATH | O_DIRECTORY);
    if (!dir) return dir.error();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = std::string(prefix) + randomSuffix(10);
        if (::mkdirat(dir->get(), name.c_str(), 0700) == 0) return appendingPathComponent(base, name);
        if (errno != EEXIST) return errnoError();
    }
    return errorFor(EEXIST);
}

}  // namespace pelko::fs
