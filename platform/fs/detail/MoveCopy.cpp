#include "platform/fs/detail/MoveCopy.hpp"

#include "platform/fs/detail/DirectoryChain.hpp"
#include "platform/fs/detail/DirectoryEntries.hpp"
#include "platform/fs/detail/FileOperations.hpp"
#include "platform/fs/detail/ItemAttributes.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <sys/ioctl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace pelko::fs::detail {

namespace {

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

/// The mode a copy may carry once its owner is given, and whether that owner is the source's.
struct Ownership {
    std::uint32_t mode;
    bool ownerKept;
};

/// Gives a copy its source's owner and group where this process may (root may; a member of the
/// group may give the group), and returns the mode the copy may then carry: one whose owner could
/// not be kept carries no set-user-ID or set-group-ID bit, one whose group could not be kept no
/// set-group-ID bit. `name` and `flags` as fchownat takes them.
Ownership ownLikeSourceAt(int dirfd, const char* name, int flags, const struct stat& source) {
    std::uint32_t mode = source.st_mode & 07777;
    struct stat copy;
    if (::fstatat(dirfd, name, &copy, flags) != 0) return {mode & ~std::uint32_t(S_ISUID | S_ISGID), false};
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
    return {mode, ownerKept};
}

/// Copies one item that is no folder: a link as a link, a file with its data (holes kept), user
/// attributes, owner, mode and dates, a FIFO. A socket or a device is refused (ENOTSUP), as is a
/// file that could not be removed once copied (EPERM); `shown` names it then.
Result<void> copyLeafAt(int sdir, const char* sname, int ddir, const char* dname, const struct stat& st,
                        const std::string& shown, ItemAttributes* read = nullptr) {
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
        if (auto r = checkRemovable(in, shown); !r) return r;
        int out = ::openat(ddir, dname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) return errnoError();
        Fd outFd(out);
        if (auto r = copyFileData(in, out); !r) return r;
        observeMoveStep(MoveStep::copying);
        auto attributes = readItemAttributes(in);
        if (!attributes) return attributes.error();
        if (read) *read = *attributes;
        if (auto r = writeAttributes(out, *attributes, ItemAttributes::Kind::user); !r) return r;
        if (auto r = writeAttributes(out, *attributes, ItemAttributes::Kind::accessList); !r) return r;
        // The owner goes on before the mode: a change of owner clears set-ID bits.
        const auto owned = ownLikeSourceAt(out, "", AT_EMPTY_PATH, st);
        ::fchmod(out, owned.mode);
        writeCapability(out, *attributes, owned.ownerKept);
        copyTimes(out, st);
        return {};
    }
    if (S_ISFIFO(st.st_mode)) {
        if (::mkfifoat(ddir, dname, 0600) != 0) return errnoError();
        const Fd in(::openat(sdir, sname, O_PATH | O_NOFOLLOW | O_CLOEXEC)), out(::openat(ddir, dname, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!in.valid() || !out.valid()) return errnoError();
        auto attributes = readItemAttributes(in.get());
        if (!attributes) return attributes.error();
        if (read) *read = *attributes;
        if (auto r = writeAttributes(out.get(), *attributes, ItemAttributes::Kind::user); !r) return r;
        if (auto r = writeAttributes(out.get(), *attributes, ItemAttributes::Kind::accessList); !r) return r;
        ::fchmodat(ddir, dname, ownLikeSourceAt(ddir, dname, AT_SYMLINK_NOFOLLOW, st).mode, 0);
        timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(ddir, dname, times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    return errorFor(ENOTSUP);
}

/// Makes another name, in an open folder, of an item at a path below `dirfd`: the folders on the
/// way are opened one name at a time, so that no path the system is given is longer than a name,
/// however deep the item lies.
Result<void> linkFromBelow(int dirfd, std::string_view path, int toDir, const char* toName) {
    Fd held;
    int folder = dirfd;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
        const std::string name(path.substr(0, slash));
        path.remove_prefix(slash + 1);
        Fd next(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return errnoError();
        held = std::move(next);
        folder = held.get();
    }
    if (::linkat(folder, std::string(path).c_str(), toDir, toName, 0) != 0) return errnoError();
    return {};
}

/// Whether this process may remove what a source folder holds once it is copied: root may, its
/// owner may (making it writable first), anyone else needs the rights to write and search it.
bool mayEmptyFolder(int fd, const struct stat& st) {
    const uid_t me = ::geteuid();
    return me == 0 || st.st_uid == me || ::faccessat(fd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
}

}  // namespace

Result<void> checkRemovable(int fd, std::string_view shown) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return {};  // a file system that keeps no such flags
    const char* kept = flags & FS_IMMUTABLE_FL ? "immutable" : flags & FS_APPEND_FL ? "append-only" : nullptr;
    if (!kept) return {};
    return platform::Error::posix(EPERM, "The item cannot leave its place: “" + std::string(shown) + "” is marked " + kept + ".");
}

bool mayRemoveFromSticky(const struct stat& folder, const struct stat& entry) {
    const uid_t me = ::geteuid();
    return !(folder.st_mode & S_ISVTX) || me == 0 || folder.st_uid == me || entry.st_uid == me;
}

Result<CopiedItem> copyItemAt(int sdir, const char* sname, int ddir, const char* dname) {
    struct stat st;
    if (::fstatat(sdir, sname, &st, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
    CopiedItem copied;
    copied.entries.push_back(CopiedEntry::of(st));
    copied.topMode = st.st_mode & 07777;
    copied.topOwner = st.st_uid;
    copied.topGroup = st.st_gid;
    copied.topDevice = st.st_dev;
    copied.topInode = st.st_ino;
    if (!S_ISDIR(st.st_mode)) {
        if (auto r = copyLeafAt(sdir, sname, ddir, dname, st, sname, &copied.topAttributes); !r) return r.error();
        return copied;
    }

    struct Level {
        std::string name;  ///< in its parent; empty for the top
        struct stat status;  ///< of the source folder: its mode and dates go on the copy at the end
        /// Of the source folder: its access lists go on the copy at the end, so that what the copy
        /// holds is never made under a default list it hands down.
        ItemAttributes attributes;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    DirectoryChain sources, copies;
    std::vector<Level> levels;
    /// Items with more than one name, by identity: where their copy is (below `ddir`) and what was
    /// copied of them.
    struct CopiedLink {
        std::string copyPath;
        CopiedEntry entry;
    };
    std::map<std::pair<dev_t, ino_t>, CopiedLink> copiedLinks;
    // The names walked down on each side, for reopening a folder closed meanwhile.
    std::string sourcePath = sname, copyPath = dname;
    auto enter = [&](int from, const char* fromName, int to, const char* toName, const struct stat& status,
                     std::string folderName) -> Result<void> {
        if (::mkdirat(to, toName, 0700) != 0) return errnoError();
        Fd source(openFolderAt(from, fromName));
        if (!source.valid()) return errnoError();
        if (!mayEmptyFolder(source.get(), status)) return errorFor(EACCES);
        if (auto r = checkRemovable(source.get(), sourcePath); !r) return r;
        Fd copy(openFolderAt(to, toName));
        if (!copy.valid()) return errnoError();
        auto attributes = readItemAttributes(source.get());
        if (!attributes) return attributes.error();
        if (auto r = writeAttributes(copy.get(), *attributes, ItemAttributes::Kind::user); !r) return r;
        if (levels.empty()) copied.topAttributes = *attributes;
        Level level{std::move(folderName), status, std::move(*attributes), {}, 0};
        auto listed = forEachDirectoryEntry(source.get(), [&](const dirent& e) { level.names.emplace_back(e.d_name); });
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
            if (auto r = writeAttributes(copies.top(), level.attributes, ItemAttributes::Kind::accessList); !r) return r.error();
            std::uint32_t mode = ownLikeSourceAt(copies.top(), "", AT_EMPTY_PATH, level.status).mode;
            if (levels.size() == 1 && ::geteuid() != 0 && !(mode & S_IWUSR)) {
                copied.topModeOnceInPlace = mode;
                mode |= S_IWUSR;
            }
            ::fchmod(copies.top(), mode);
            copyTimes(copies.top(), level.status);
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
        if (S_ISSOCK(childStatus.st_mode)) {
            copied.entries.push_back(CopiedEntry::of(childStatus));
            continue;
        }
        if (!S_ISDIR(childStatus.st_mode)) {
            // Another name of an item copied already is a name of that copy: one item stays one
            // item, and every name of it is checked against what was copied of it.
            const auto sameItem = childStatus.st_nlink > 1 ? copiedLinks.find({childStatus.st_dev, childStatus.st_ino})
                                                            : copiedLinks.end();
            if (sameItem != copiedLinks.end()) {
                if (auto r = linkFromBelow(ddir, sameItem->second.copyPath, copies.top(), child.c_str()); !r) return r.error();
                copied.entries.push_back(sameItem->second.entry);
                continue;
            }
            copied.entries.push_back(CopiedEntry::of(childStatus));
            const std::string shown = sourcePath + '/' + child;
            if (auto r = copyLeafAt(sources.top(), child.c_str(), copies.top(), child.c_str(), childStatus, shown); !r) {
                return r.error();
            }
            if (childStatus.st_nlink > 1) {
                copiedLinks.emplace(std::pair{childStatus.st_dev, childStatus.st_ino},
                                    CopiedLink{copyPath + '/' + child, copied.entries.back()});
            }
            continue;
        }
        copied.entries.push_back(CopiedEntry::of(childStatus));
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

}  // namespace pelko::fs::detail
