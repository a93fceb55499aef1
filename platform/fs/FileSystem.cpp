/*
 * Carries out the fs operations by turning each Mac path into a directory descriptor and a name
 * (detail::locate) or an open descriptor (detail::openInRoot), then acting through *at calls on
 * them. Facts come from statx and are copied into FileStatus. Removal of a tree walks it with a
 * DirectoryChain, reopening closed folders by the names walked down. removeAll holds the item by
 * an O_PATH descriptor and checks its device and inode before the last unlink. Atomic writes go to
 * a hidden name built from the target, a tag and a random suffix, are fsynced and renamed in.
 * temporaryNameTarget recognises such names again as leftovers.
 */
#include "platform/fs/FileSystem.hpp"

#include "platform/fs/Leftovers.hpp"
#include "platform/fs/MoveSteps.hpp"
#include "platform/fs/detail/DirectoryChain.hpp"
#include "platform/fs/detail/DirectoryEntries.hpp"
#include "platform/fs/detail/FileOperations.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace pelko::fs {

using detail::errnoError;
using detail::errorFor;
using detail::Fd;
using detail::openFolderAt;
using detail::readlinkAt;
using detail::setModeOfDescriptor;
using detail::writeAll;

// Every enumerator maps to its own spelling; FileType::unknown, and any value outside the
// enumeration, falls through to "unknown".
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

// Only the S_IFMT bits decide; permission bits are ignored, and a type not listed gives unknown.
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

// The result form of readStatusAt, with dates; its nonzero errno value becomes a POSIX error.
Result<FileStatus> statusAt(int dirfd, const char* name, int flags) {
    FileStatus s;
    if (const int error = readStatusAt(dirfd, name, flags, s)) return platform::Error::posix(error);
    return s;
}

// Returns an errno value, 0 on success, so callers can test it with a plain if. Without dates the
// date fields of s are left as they were.
int readStatusAt(int dirfd, const char* name, int flags, FileStatus& s, bool withDates) {
    constexpr unsigned dates = STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
    // With dates the birth time is asked for besides the basic stats; without, the four time
    // fields are masked out of STATX_BASIC_STATS, so statx need not fetch them.
    const unsigned mask = withDates ? STATX_BASIC_STATS | STATX_BTIME : STATX_BASIC_STATS & ~dates;
    struct statx sx;
    // AT_NO_AUTOMOUNT keeps a status query of an automount point from mounting it.
    if (::statx(dirfd, name, flags | AT_NO_AUTOMOUNT, mask, &sx) != 0) {
        // An errno of 0 is turned into EIO so that a failed call never reports success.
        return errno != 0 ? errno : EIO;
    }
    s.type = fileTypeFromMode(sx.stx_mode);
    s.size = sx.stx_size;
    // stx_blocks counts 512-byte units whatever the file system's block size: 8 blocks give 4096
    // bytes.
    s.allocatedSize = sx.stx_blocks * 512u;
    s.linkCount = sx.stx_nlink;
    // Major and minor are joined into one number, as st_dev reports it, so devices compare equal
    // across calls.
    s.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    s.inode = sx.stx_ino;
    s.mode = sx.stx_mode;
    s.uid = sx.stx_uid;
    s.gid = sx.stx_gid;
    if (!withDates) return 0;
    // The birth time is kept only when the kernel set STATX_BTIME in stx_mask; otherwise
    // creationDate is none.
    s.creationDate = sx.stx_mask & STATX_BTIME ? std::optional(toTimePoint(sx.stx_btime)) : std::nullopt;
    s.modificationDate = toTimePoint(sx.stx_mtime);
    s.accessDate = toTimePoint(sx.stx_atime);
    s.statusChangeDate = toTimePoint(sx.stx_ctime);
    return 0;
}

}  // namespace detail

namespace {

// At most 32 characters, since n is capped by the buffer. If getrandom gives fewer bytes than
// asked, all of them come from std::rand instead. Each byte picks from the 62 letters and digits
// (the array's NUL is left out of the modulus): byte 200 gives 200 % 62 = 14, 'o'.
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

/// Opens the parent of a location as a real directory descriptor (for fsync or *at calls that
/// need one when the location is host-rooted).
Result<Fd> openParentDirectory(std::string_view macPath) {
    // The parent of the absolute path is opened readable, so that fsync can act on it.
    std::string parent = deletingLastPathComponent(detail::absoluteMacPath(macPath));
    auto fd = detail::openInRoot(parent, O_RDONLY | O_DIRECTORY);
    // A folder one may write but not list still takes the file (its fsync is then skipped).
    if (!fd && fd.errorCode() == EACCES) return detail::openInRoot(parent, O_PATH | O_DIRECTORY);
    // Any other error is returned as it is.
    return fd;
}

/// Gives an open folder its owner's full rights when this process is that owner and they are
/// missing; whether it did, so that what they stopped may be tried again.
bool openUpOwnFolder(int fd) {
    struct stat st;
    // Only a folder owned by the effective user is changed; a failed fstat also gives false.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // A folder that already has rwx for its owner gives false, so the caller does not try again
    // for nothing.
    if ((st.st_mode & S_IRWXU) == S_IRWXU) return false;
    // All other bits stay: 0500 becomes 0700, 02555 becomes 02755.
    return setModeOfDescriptor(fd, (st.st_mode | S_IRWXU) & 07777);
}

/// The same for a folder named in an open one, never through a link.
bool openUpOwnFolderAt(int dirfd, const char* name) {
    // O_PATH opens even a folder that cannot be read, and O_NOFOLLOW makes a link at the name fail
    // instead of its target being changed; held closes when it goes out of scope.
    Fd held(::openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return held.valid() && openUpOwnFolder(held.get());
}

}  // namespace

// The buffer doubles from 256 bytes until readlinkat returns fewer bytes than it holds, since a
// full buffer may mean the text was cut. Past 1 MiB it gives ENAMETOOLONG. The text is not
// NUL-terminated: the string is resized to the length read.
Result<std::string> detail::readlinkAt(int dirfd, const char* name) {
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

// A descriptor opened with O_PATH (for a folder its owner may not read) goes through its /proc
// entry, which names that item, not a path.
bool detail::setModeOfDescriptor(int fd, std::uint32_t mode) {
    // fchmod refuses an O_PATH descriptor with EBADF; only then is the /proc path tried. Any other
    // failure returns false with errno left set.
    if (::fchmod(fd, mode & 07777) == 0) return true;
    if (errno != EBADF) return false;
    return ::chmod(procPathOf(fd).c_str(), mode & 07777) == 0;
}

// With O_NOFOLLOW a link fails with ELOOP, and a non-folder with ENOTDIR; emptyFolder relies on
// both.
int detail::openFolderAt(int dirfd, const char* name) {
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Loops over partial writes and restarts after EINTR; any other error ends it, with the bytes
// already written left in place.
Result<void> detail::writeAll(int fd, std::string_view data) {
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

Result<void> detail::makeDurable(int fd) {
    // EINVAL (a file that cannot be synced), EROFS and EBADF (an O_PATH descriptor) count as
    // success.
    if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == EBADF) return {};
    return errnoError();
}

std::optional<detail::ItemIdentity> detail::identityAt(int dirfd, const char* name) {
    FileStatus status;
    // An empty name means the descriptor itself, through AT_EMPTY_PATH; a link is never followed.
    const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
    // Any failure gives none, not an error.
    if (readStatusAt(dirfd, name, flags, status) != 0) return std::nullopt;
    return identityOf(status);
}

// A DirectoryChain bounds the descriptors, so depth costs neither stack nor descriptors.
Result<void> detail::emptyFolder(int top, std::function<void()> onProgress, OwnReadOnlyFolders readOnly) {
    // Whether an EACCES may be met by giving the owner full rights on the folder in the way.
    const bool openUp = readOnly == OwnReadOnlyFolders::makeWritable;
    const auto progress = [&onProgress] {
        // onProgress is taken out before it is called, so it fires at most once, on the first
        // removal.
        if (onProgress) std::exchange(onProgress, nullptr)();
    };
    // One folder being emptied. Its entries are listed in full on entry, so that removals do not
    // run during the reading of that folder.
    struct Level {
        std::string name;  ///< in its parent; empty for the top
        std::vector<std::pair<std::string, bool>> entries;  ///< names, and whether each may be a folder
        std::size_t next = 0;
    };
    detail::DirectoryChain folders;
    std::vector<Level> levels;
    std::string path;  // the names walked down, for reopening a folder closed meanwhile
    // Lists the folder and hands fd to the chain, along with the length of path at that depth. If
    // listing fails, fd is closed here, since the chain does not own it yet; so emptyFolder owns
    // top from the start.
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
    // The top is entered with an empty name; it is emptied here but removed by the caller.
    if (auto r = enter(top, {}); !r) return r;
    while (!levels.empty()) {
        // The chain may have closed this descriptor to stay within its bound; it is reopened from
        // the names walked down.
        if (folders.top() < 0) {
            if (int error = folders.reopenTop(path)) return errorFor(error);
        }
        const int folder = folders.top();
        Level& level = levels.back();
        // A finished folder: its level is dropped, path loses "/name", and the folder is removed
        // from its parent. With path "/a/b" and done "b", path becomes "/a" (4 - 1 - 1 = 2
        // characters).
        if (level.next == level.entries.size()) {
            const std::string done = std::move(level.name);
            levels.pop_back();
            folders.pop();
            // The top's level was the last one; the top itself stays.
            if (levels.empty()) break;
            path.resize(path.size() - done.size() - 1);
            if (folders.top() < 0) {
                if (int error = folders.reopenTop(path)) return errorFor(error);
            }
            // ENOENT is accepted: the folder is already gone.
            if (const int error = unlinkIn(folders.top(), done.c_str(), AT_REMOVEDIR); error != 0 && error != ENOENT) {
                return errorFor(error);
            }
            progress();
            continue;
        }
        // next advances before any descent, so once the child's folder is done this level goes on
        // after it.
        const auto& [child, maybeFolder] = level.entries[level.next++];
        // Each entry is first unlinked as a file; a folder answers EISDIR or EPERM.
        const int err = unlinkIn(folder, child.c_str(), 0);
        if (err == 0) {
            progress();
            continue;
        }
        // An entry gone meanwhile is skipped without counting as progress.
        if (err == ENOENT) continue;
        // Only an entry listed as a folder, or of unknown type, is tried as a folder after an
        // error other than EISDIR or EPERM.
        if (err != EISDIR && err != EPERM && !maybeFolder) return errorFor(err);
        int fd = openFolderAt(folder, child.c_str());
        if (fd < 0 && errno == EACCES && openUp && openUpOwnFolderAt(folder, child.c_str())) fd = openFolderAt(folder, child.c_str());
        // ENOTDIR or ELOOP means it was no folder or was a link, so the unlink's own error is
        // reported instead.
        if (fd < 0) return errorFor(errno == ENOTDIR || errno == ELOOP ? err : errno);
        // path grows before enter so that the new level's length is recorded with it.
        path += '/';
        path += child;
        if (auto r = enter(fd, child); !r) return r;
    }
    return {};
}

// Empties a held folder through a new descriptor of its own, then removes the name only if it
// still names the held item. The progress lambda captures onProgress by reference, so its
// once-only rule also covers the calls made inside emptyFolder.
Result<void> detail::removeHeldItem(int dirfd, const char* name, int item, std::function<void()> onProgress,
                                    OwnReadOnlyFolders readOnly) {
    struct stat held;
    if (::fstat(item, &held) != 0) return errnoError();
    const auto progress = [&onProgress] {
        if (onProgress) std::exchange(onProgress, nullptr)();
    };
    if (S_ISDIR(held.st_mode)) {
        // Reopened for listing through the descriptor itself: "." of the folder it holds.
        int folder = ::openat(item, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // An owned folder that cannot be read is opened up once and reopened.
        if (folder < 0 && errno == EACCES && readOnly == OwnReadOnlyFolders::makeWritable && openUpOwnFolder(item)) {
            folder = ::openat(item, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (folder < 0) return errnoError();
        // The folder descriptor goes to emptyFolder, which owns it from then on.
        if (auto emptied = emptyFolder(folder, progress, readOnly); !emptied) return emptied;
    }
    progress();
    // The descriptor keeps the item alive, so its device and inode name it alone while it is held.
    struct stat named;
    // A missing name, or one that now names another device and inode, fails the call; nothing
    // under that name is removed.
    if (::fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        return platform::Error::posix(renamedMeanwhile, "The item was renamed while it was being removed");
    }
    // The held item's type decides between rmdir and unlink.
    if (::unlinkat(dirfd, name, S_ISDIR(held.st_mode) ? AT_REMOVEDIR : 0) != 0) return errnoError();
    return {};
}

Result<void> detail::removeAllAtFd(int dirfd, const char* name, std::function<void()> progress, OwnReadOnlyFolders readOnly) {
    // O_PATH with O_NOFOLLOW holds a link as itself, so a link is removed, never followed; item
    // closes on return.
    const Fd item(::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.valid()) return errnoError();
    return removeHeldItem(dirfd, name, item.get(), std::move(progress), readOnly);
}


Result<FileStatus> lstat(std::string_view macPath) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    // Through locate's descriptor and name, a link at the end is not followed.
    return detail::statusAt(loc->dirfd, loc->c_name(), AT_SYMLINK_NOFOLLOW);
}

Result<FileStatus> stat(std::string_view macPath) {
    // With a slash root the absolute path goes to the kernel as it is; otherwise the item is
    // opened inside the root and its descriptor is queried.
    if (detail::currentRoot().slash()) {
        std::string path = detail::absoluteMacPath(macPath);
        return detail::statusAt(AT_FDCWD, path.c_str(), 0);
    }
    auto fd = detail::openInRoot(macPath, O_PATH);
    if (!fd) return fd.error();
    return detail::statusAt(fd->get(), "", AT_EMPTY_PATH);
}

bool exists(std::string_view macPath, bool followLinks) {
    // Any error counts as absence; without followLinks a dangling link still exists.
    return followLinks ? stat(macPath).ok() : lstat(macPath).ok();
}

bool isDirectory(std::string_view macPath) {
    auto s = stat(macPath);
    return s && s->isDirectory();
}

// Checked as a regular file first, then with AT_EACCESS, so the effective ids decide; these are
// two separate lookups of the path.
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
        // realpath fails on a missing tail, among other cases; those go to the resolver in user
        // space.
        if (::realpath(path.c_str(), buf) != nullptr) return std::string(buf);
        return detail::resolveUserspace(root, path, true);
    }
    // A path that climbs is resolved in user space at once, in line with the comment above.
    if (climbs) return detail::resolveUserspace(root, macPath, true);
    // Otherwise the kernel opens the item inside the root, and its host path is mapped back to a
    // Mac path; any failure along the way falls through to the resolver in user space.
    if (auto fd = detail::openInRoot(macPath, O_PATH)) {
        if (auto host = detail::hostPathOfFd(fd->get()))
            if (auto mac = macPathFromHost(*host)) return *mac;
    }
    return detail::resolveUserspace(root, macPath, true);
}

Result<std::string> resolvedHostPath(std::string_view macPath) {
    auto resolved = resolveSymlinks(macPath);
    if (!resolved) return resolved.error();
    // Fails with resolveSymlinks' error before any host path is made.
    return hostPath(*resolved);
}

Result<std::vector<std::string>> listDirectory(std::string_view macPath) {
    auto fd = detail::openInRoot(macPath, O_RDONLY | O_DIRECTORY);
    if (!fd) return fd.error();
    std::vector<std::string> names;
    // The listing callback runs once for each entry; forEachDirectoryEntry's error is passed on.
    auto listed = detail::forEachDirectoryEntry(fd->get(), [&](const dirent& e) { names.emplace_back(e.d_name); });
    if (!listed) return listed.error();
    // Sorted after listing, since the directory gives no order.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

/// What readableSize tells from an item's facts.
Result<std::uint64_t> readableSizeOf(const FileStatus& status, std::uint64_t maxBytes) {
    // Checked in order: a folder gives EISDIR, any other non-regular item EINVAL, then a size
    // above maxBytes EFBIG; a size equal to maxBytes is accepted.
    if (status.isDirectory()) return errorFor(EISDIR);
    // Only regular files are read: a FIFO or device named like a property list in a folder the user
    // can write to would otherwise hold the reader for as long as nobody writes to it.
    if (!status.isRegularFile()) return errorFor(EINVAL);
    if (status.size > maxBytes) return errorFor(EFBIG);
    return status.size;
}

/// Reads an open file from its current offset to its end, `size` bytes expected.
Result<std::string> readToEnd(int fd, std::uint64_t size, std::uint64_t maxBytes) {
    // size only reserves space; reading goes on to end of file, so a file that grew is read whole,
    // still under the cap.
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError();
        }
        // The cap is checked before each chunk is appended: with maxBytes 100, a first read of 150
        // bytes fails with EFBIG.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) return errorFor(EFBIG);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

Result<std::uint64_t> detail::readableSize(int fd, std::uint64_t maxBytes) {
    FileStatus status;
    // Dates are not asked for: the check needs only type and size.
    if (const int error = detail::readStatusAt(fd, "", AT_EMPTY_PATH, status, false)) return errorFor(error);
    return readableSizeOf(status, maxBytes);
}

Result<std::string> detail::readDescriptor(int fd, std::uint64_t maxBytes) {
    const auto size = readableSize(fd, maxBytes);
    if (!size) return size.error();
    // The size test runs before any byte is read.
    return readToEnd(fd, *size, maxBytes);
}

Result<std::string> readFile(std::string_view macPath, std::uint64_t maxBytes) {
    // Non-blocking so that opening a FIFO returns at once; regular files read the same either way.
    auto fd = detail::openInRoot(macPath, O_RDONLY | O_NONBLOCK);
    if (!fd) return fd.error();
    // Fails with the open's error when the file cannot be opened.
    return detail::readDescriptor(fd->get(), maxBytes);
}

Result<FileContent> readFileWithStatus(std::string_view macPath, std::uint64_t maxBytes) {
    auto fd = detail::openInRoot(macPath, O_RDONLY | O_NONBLOCK);
    if (!fd) return fd.error();
    // The facts come with dates, since replaceFile later compares modification and change times
    // with them.
    auto status = detail::statusAt(fd->get(), "", AT_EMPTY_PATH);
    if (!status) return status.error();
    const auto size = readableSizeOf(*status, maxBytes);
    // A failed size check is passed on as the read's result, so that EFBIG from either step leaves
    // bytes none while the facts are still returned; EISDIR and EINVAL fail the call.
    auto bytes = size ? readToEnd(fd->get(), *size, maxBytes) : Result<std::string>(size.error());
    if (!bytes && bytes.errorCode() != EFBIG) return bytes.error();
    return FileContent{*status, std::move(bytes).asOptional()};
}

namespace {

/// What a temporary name says it is for: an atomic write's file (a move's leftover: moveTag).
constexpr std::string_view atomicWriteTag = "tmp";
using detail::moveTag;
// Letters of random text that end every temporary name.
constexpr std::size_t temporarySuffixLength = 8;
// Longest part of the target copied into a temporary name, keeping the name bounded.
constexpr std::size_t temporaryTargetLength = 200;

/// The target part of a temporary name with this tag (as temporaryName cut it), or none.
std::optional<std::string_view> temporaryNameTarget(std::string_view name, std::string_view tag) {
    // For "tmp", tail is 1 + 3 + 1 + 8 = 13 characters, ".tmp-" and the suffix. The name needs a
    // leading dot besides, so the target part may be empty.
    const std::size_t tail = 1 + tag.size() + 1 + temporarySuffixLength;
    if (name.size() < 1 + tail || name.front() != '.') return std::nullopt;
    const auto suffix = name.substr(name.size() - temporarySuffixLength);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
        return std::nullopt;
    }
    const auto marker = name.substr(name.size() - tail, tail - temporarySuffixLength);
    if (marker.front() != '.' || marker.back() != '-' || marker.substr(1, tag.size()) != tag) return std::nullopt;
    // From ".a.plist.tmp-Ab3dE9xQ" (21 characters), the marker is the 5 characters from position
    // 8, ".tmp-", and the target is 7 characters from position 1, "a.plist".
    return name.substr(1, name.size() - 1 - tail);
}

}  // namespace

// Builds "." + target (first 200 bytes) + "." + tag + "-" + 8 random letters and digits, the form
// temporaryNameTarget takes apart.
std::string detail::temporaryName(std::string_view target, std::string_view tag) {
    std::string name(1, '.');
    name.append(target.substr(0, temporaryTargetLength));
    name.append(1, '.');
    name.append(tag);
    name.append(1, '-');
    name.append(randomSuffix(temporarySuffixLength));
    return name;
}

bool isAtomicWriteLeftover(std::string_view name, std::string_view targetName) {
    const auto target = temporaryNameTarget(name, atomicWriteTag);
    // The target name is cut as temporaryName cut it, so a long name still matches its own
    // leftover.
    return target && *target == targetName.substr(0, temporaryTargetLength);
}

bool isMoveLeftover(std::string_view name) {
    const auto target = temporaryNameTarget(name, moveTag);
    // Any nonempty target matches: which target it was is not checked.
    return target && !target->empty();
}

namespace {

/// An atomic write's rename of its temporary file over `name`, with what it may replace checked
/// first (replaceFile).
Result<void> renameInPlace(int dir, const char* temp, std::string_view macPath, const char* name,
                           const Replaceable* onlyReplacing) {
    // No file read: the name must be free.
    if (onlyReplacing && !onlyReplacing->file) {
        // Nothing may be there: the rename itself refuses a name that is taken.
        if (::renameat2(dir, temp, dir, name, RENAME_NOREPLACE) == 0) return {};
        if (errno == EEXIST) return errorFor(EBUSY);
        // EINVAL means the flag is not supported there; the free name is then checked with lstat
        // and the plain rename below is used.
        if (errno != EINVAL) return errnoError();
        if (lstat(macPath).errorCode() != ENOENT) return errorFor(EBUSY);  // a file system without the flag
    } else if (onlyReplacing) {
        // A link read as leading nowhere is replaced only while it is that link and still does.
        const FileStatus& read = *onlyReplacing->file;
        // Facts are taken as the read took them: a link's own facts, or the item a link leads to.
        const auto now = read.isSymbolicLink() ? lstat(macPath) : stat(macPath);
        // Device, inode, size, modification and change time must all match, or the write is
        // refused with EBUSY.
        if (!now || !now->isUnchangedSince(read)) return errorFor(EBUSY);
        // A link read as dangling must still lead nowhere.
        if (read.isSymbolicLink() && stat(macPath).errorCode() != ENOENT) return errorFor(EBUSY);
    }
    if (::renameat(dir, temp, dir, name) != 0) return errnoError();
    return {};
}

/// A temporary file beside the path, written, made durable and renamed over it.
Result<void> writeAtomically(std::string_view macPath, std::string_view data, std::uint32_t mode,
                             const Replaceable* onlyReplacing) {
    // Fails before anything is written when the parent cannot be opened.
    auto dir = openParentDirectory(macPath);
    if (!dir) return dir.error();
    std::string name(lastPathComponent(detail::absoluteMacPath(macPath)));
    // The root itself, or a path with no last name, cannot be written as a file.
    if (name == "/" || name.empty()) return errorFor(EISDIR);
    std::string temp;
    Fd file;
    // Up to 100 random names are tried; O_EXCL makes each a new file, so only EEXIST leads to
    // another try.
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = detail::temporaryName(name, atomicWriteTag);
        int f = ::openat(dir->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (f >= 0) file = Fd(f);
        else if (errno != EEXIST) return errnoError();
    }
    if (!file.valid()) return errorFor(EEXIST);
    // Closes the temporary file and removes it by name, so no failure after creation leaves it
    // behind.
    auto fail = [&](platform::Error e) -> Result<void> {
        file.reset();
        ::unlinkat(dir->get(), temp.c_str(), 0);
        return e;
    };
    if (auto r = writeAll(file.get(), data); !r) return fail(r.error());
    // The content is synced before the rename, so the name never points at data still in flight.
    if (::fsync(file.get()) != 0) return fail(errnoError());
    // Closed before the rename; fail's reset is then harmless.
    file.reset();
    if (auto placed = renameInPlace(dir->get(), temp.c_str(), macPath, name.c_str(), onlyReplacing); !placed) {
        return fail(placed.error());
    }
    ::fsync(dir->get());  // fails harmlessly on an O_PATH descriptor
    return {};
}

}  // namespace

Result<void> writeFile(std::string_view macPath, std::string_view data, WriteOptions options) {
    if (!options.atomic) {
        // Not atomic: the file is truncated in place, so a reader may see part of the content;
        // mode counts only for a new file.
        auto fd = detail::openInRoot(macPath, O_WRONLY | O_CREAT | O_TRUNC, options.mode);
        if (!fd) return fd.error();
        return writeAll(fd->get(), data);
    }
    // nullptr means the rename replaces whatever is there, unchecked.
    return writeAtomically(macPath, data, options.mode, nullptr);
}

Result<void> replaceFile(std::string_view macPath, std::string_view data, const Replaceable& replaceable,
                         std::uint32_t mode) {
    // The checks of renameInPlace apply only through this pointer.
    return writeAtomically(macPath, data, mode, &replaceable);
}

Result<void> createDirectory(std::string_view macPath, CreateDirectoryOptions options) {
    std::string path = detail::absoluteMacPath(macPath);
    // Returns 0 or an errno value, so that the recursion below can look at ENOENT and EEXIST.
    auto attempt = [&](const std::string& p) -> int {
        auto loc = detail::locate(p);
        // A locate error with no code is turned into EIO.
        if (!loc) return loc.errorCode() ? loc.errorCode() : EIO;
        // With an exact mode the folder is made with it, then set again through a descriptor,
        // since the umask may have dropped bits: 0750 under umask 077 is made 0700, then set to
        // 0750.
        if (::mkdirat(loc->dirfd, loc->c_name(), options.mode ? *options.mode : 0777) != 0) return errno;
        if (!options.mode) return 0;
        // The exact mode goes through a descriptor of what was made, never through the name: a link
        // swapped in meanwhile must not carry the change to its target.
        int made = ::openat(loc->dirfd, loc->c_name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder made without read rights for its owner can still be held through O_PATH;
        // setModeOfDescriptor then goes through /proc.
        if (made < 0 && errno == EACCES) made = ::openat(loc->dirfd, loc->c_name(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made < 0) return errno;
        // madeFd closes the descriptor on return.
        Fd madeFd(made);
        return setModeOfDescriptor(made, *options.mode) ? 0 : errno;
    };
    int err = attempt(path);
    if (err == 0) return {};
    if (!options.withIntermediateDirectories) return errorFor(err);
    // An existing folder (links followed) counts as success.
    if (err == EEXIST) return isDirectory(path) ? Result<void>() : errorFor(EEXIST);
    if (err != ENOENT) return errorFor(err);
    // Parents are made one by one from the top down, each with the same options, its mode
    // included; recursion stops at "/" or where the parent is the path itself.
    std::string parent = deletingLastPathComponent(path);
    if (parent != path && parent != "/") {
        if (auto r = createDirectory(parent, options); !r) return r;
    }
    err = attempt(path);
    // EEXIST now is accepted for a folder, such as one made by someone else meanwhile.
    if (err == 0 || (err == EEXIST && isDirectory(path))) return {};
    return errorFor(err);
}

Result<void> createSymlink(std::string_view macPath, std::string_view target) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    // The target text is stored as given, relative or absolute.
    if (::symlinkat(std::string(target).c_str(), loc->dirfd, loc->c_name()) != 0) return errnoError();
    return {};
}

Result<void> createHardLink(std::string_view macPath, std::string_view existingMacPath) {
    auto from = detail::locate(existingMacPath);
    if (!from) return from.error();
    auto to = detail::locate(macPath);
    if (!to) return to.error();
    // Flag 0: a link at the existing path is linked as itself, not followed.
    if (::linkat(from->dirfd, from->c_name(), to->dirfd, to->c_name(), 0) != 0) return errnoError();
    return {};
}

Result<void> remove(std::string_view macPath) {
    // The root is never removed.
    if (detail::absoluteMacPath(macPath) == "/") return errorFor(EBUSY);
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    if (::unlinkat(loc->dirfd, loc->c_name(), 0) == 0) return {};
    int err = errno;
    // A folder refuses unlink; it is then tried with rmdir, so a non-empty folder gives ENOTEMPTY.
    if (err == EISDIR || err == EPERM) {
        if (::unlinkat(loc->dirfd, loc->c_name(), AT_REMOVEDIR) == 0) return {};
        // ENOTDIR from rmdir means it was no folder, so the unlink's own error is reported.
        if (errno != ENOTDIR) return errnoError();
    }
    return errorFor(err);
}

Result<void> removeEmptyDirectory(std::string_view macPath) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    // locate names the root "." relative to its descriptor.
    if (loc->name == ".") return errorFor(EBUSY);  // never the root itself
    if (::unlinkat(loc->dirfd, loc->c_name(), AT_REMOVEDIR) != 0) return errnoError();
    return {};
}

Result<void> removeAll(std::string_view macPath) {
    if (detail::absoluteMacPath(macPath) == "/") return errorFor(EBUSY);  // never the root itself
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    // The default progress and read-only handling of removeAllAtFd apply.
    return detail::removeAllAtFd(loc->dirfd, loc->c_name());
}

Result<void> move(std::string_view fromMacPath, std::string_view toMacPath, MoveOptions options) {
    // Both ends are refused when either is the root.
    if (detail::absoluteMacPath(fromMacPath) == "/" || detail::absoluteMacPath(toMacPath) == "/") return errorFor(EBUSY);
    auto from = detail::locate(fromMacPath);
    if (!from) return from.error();
    auto to = detail::locate(toMacPath);
    if (!to) return to.error();
    // The absolute forms go along with the descriptors.
    return detail::moveAt(from->dirfd, from->c_name(), to->dirfd, to->c_name(), options,
                          detail::absoluteMacPath(fromMacPath), detail::absoluteMacPath(toMacPath));
}


Result<void> setPermissions(std::string_view macPath, std::uint32_t mode) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    // Only the permission bits are passed on.
    if (::fchmodat(loc->dirfd, loc->c_name(), mode & 07777, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
    return {};
}

Result<void> setModificationDate(std::string_view macPath, FileStatus::TimePoint date) {
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    // Before the epoch the division rounds toward zero: -1.5 s gives -1 s and -500000000 ns, which
    // the step below turns into -2 s and 500000000 ns.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = 0;
    // The access time is left as it is.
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
    // The item itself is changed, a link included.
    if (::fchownat(loc->dirfd, loc->c_name(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
    return {};
}

Result<std::string> makeTemporaryDirectory(std::string_view prefix) {
    // The random names are made inside the temporary folder, opened once.
    std::string base = temporaryDirectory();
    auto dir = detail::openInRoot(base, O_PATH | O_DIRECTORY);
    if (!dir) return dir.error();
    // Up to 100 names of prefix plus 10 random letters and digits; only EEXIST leads to another
    // try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = std::string(prefix) + randomSuffix(10);
        // 0700 is reduced only by the umask; the Mac path of the new folder is returned.
        if (::mkdirat(dir->get(), name.c_str(), 0700) == 0) return appendingPathComponent(base, name);
        if (errno != EEXIST) return errnoError();
    }
    return errorFor(EEXIST);
}

}  // namespace pelko::fs
