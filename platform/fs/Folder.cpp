/*
 * Opens folders by walking a path one component at a time from the root's descriptor with O_PATH
 * and O_NOFOLLOW, so each step lands on a real folder and never on a link, then acts on items by
 * plain name relative to the held descriptor. openPrivate builds on openNoFollow: it checks the
 * trusted parent, then makes or opens each component below it and checks owner and mode on the
 * opened descriptor before going deeper. A Folder owns its descriptor and can only be moved; a
 * moved-from Folder holds -1, which the destructor and assignment skip. Each item operation
 * refuses a name that is not plain before passing the descriptor to detail helpers.
 */
#include "platform/fs/Folder.hpp"

#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/fs/detail/FileOperations.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelko::fs {

namespace {

using detail::errorFor;

// Besides what isPlainComponent refuses, "." and ".." are refused, so no call on a Folder can name
// the folder itself or reach its parent.
bool plain(std::string_view name) { return isPlainComponent(name) && name != "." && name != ".."; }

platform::Error folderError(int code, std::string_view path, std::string_view why) {
    return platform::Error::posix(code, "The folder “" + std::string(path) + "” " + std::string(why) + ".");
}

// EPERM marks a folder another user could reach, while system failures keep their own errno.
platform::Error privateFolderError(std::string_view path, std::string_view why) { return folderError(EPERM, path, why); }

/// The system's reason for a failed step on a folder, with the folder named.
platform::Error systemFolderError(int err, std::string_view path, std::string_view step) {
    return folderError(err, path, std::string(step) + ": " + detail::errorFor(err).description);
}

/// Why a folder on the way to a private one cannot be trusted, or nothing when it can: another
/// user could make, remove or rename entries in it.
std::optional<std::string> sharedFolderFault(const struct stat& st, bool rootTrusted) {
    // The mask 022 is the group and other write bits. A root-owned folder passes only when
    // rootTrusted is set, which openPrivate does only for the trusted parent.
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != ::geteuid() && !(rootTrusted && st.st_uid == 0)) return "belongs to another user";
    if ((st.st_mode & 022) != 0) return "can be changed by other users";
    return std::nullopt;
}

/// The same for the private folder itself, which nobody else may even look into.
std::optional<std::string> privateFolderFault(const struct stat& st) {
    if (auto fault = sharedFolderFault(st, false)) return fault;
    // The 07777 mask includes the setuid, setgid and sticky bits, so 0750 and 01700 both fail and
    // only exactly 0700 passes.
    if ((st.st_mode & 07777) != 0700) return "is open to other users";
    return std::nullopt;
}

}  // namespace

Result<Folder> Folder::openNoFollow(std::string_view macPath) {
    // The path must already be in the form standardizePath gives, so the walk below opens exactly
    // the path that was named.
    if (macPath.empty() || macPath.front() != '/' || standardizePath(macPath) != macPath) return errorFor(EINVAL);
    const auto& root = detail::currentRoot();
    // Under the "/" root a fresh descriptor for "/" is opened. Otherwise the root's descriptor is
    // duplicated, so the loop can close its copy without closing the root's.
    int fd = root.slash() ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : ::fcntl(root.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return detail::errnoError();
    for (const auto& component : pathComponents(macPath)) {
        // A "/" component names the starting folder, which is already held.
        if (component == "/") continue;
        if (!plain(component)) {
            ::close(fd);
            return errorFor(EINVAL);
        }
        int next = ::openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before close, which may overwrite it.
        int err = errno;
        ::close(fd);
        if (next < 0) {
            // A link on the way is refused (ENOTDIR or ELOOP): it is never followed.
            return errorFor(err);
        }
        // Each parent is closed as soon as its child is open, so fd ends as the last component.
        fd = next;
    }
    return Folder(fd, std::string(macPath));
}

Result<Folder> Folder::openPrivate(std::string_view macPath, std::string_view trustedParent) {
    // macPath must lie strictly below trustedParent and be standardized. A path equal to the
    // parent, or outside it, gives EINVAL.
    if (!isSameOrDescendant(macPath, trustedParent) || macPath == trustedParent || standardizePath(macPath) != macPath) {
        return errorFor(EINVAL);
    }
    auto folder = openNoFollow(trustedParent);
    if (!folder) return systemFolderError(folder.error().code, trustedParent, "cannot be opened");
    struct stat st{};
    if (::fstat(folder->fd_, &st) != 0) return systemFolderError(errno, trustedParent, "cannot be read");
    if (auto fault = sharedFolderFault(st, true)) return privateFolderError(trustedParent, *fault);
    // Only the part below the parent is walked. For parent "/home/u" and path
    // "/home/u/Library/Caches/x", that part is "/Library/Caches/x". For parent "/" the whole path
    // is walked.
    const auto components = pathComponents(macPath.substr(trustedParent == "/" ? 0 : trustedParent.size()));
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        if (component == "/") continue;
        if (!plain(component)) return errorFor(EINVAL);
        const std::string path = appendingPathComponent(folder->path_, component);
        // An existing folder (EEXIST) is not trusted here; it is checked once opened, like a new
        // one.
        if (::mkdirat(folder->fd_, component.c_str(), 0700) == 0) {
            // mkdir applies the umask, which could only narrow 0700; set it exactly all the same.
            (void)::fchmodat(folder->fd_, component.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
        } else if (errno != EEXIST) {
            return systemFolderError(errno, path, "cannot be made");
        }
        int next = ::openat(folder->fd_, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link or non-folder put at the name shows up as ENOTDIR or ELOOP and is reported as
            // EPERM.
            if (errno == ENOTDIR || errno == ELOOP) return privateFolderError(path, "is not a folder");
            return systemFolderError(errno, path, "cannot be opened");
        }
        // Held in a Folder at once, so every early return below closes it.
        Folder opened(next, path);
        if (::fstat(next, &st) != 0) return systemFolderError(errno, path, "cannot be read");
        const bool last = i + 1 == components.size();
        // The checks run on the opened descriptor, not the name, so what is checked is what is
        // held. Folders on the way must only be unwritable by others and are not trusted when root
        // owns them. The last one must be exactly 0700.
        if (auto fault = last ? privateFolderFault(st) : sharedFolderFault(st, false)) return privateFolderError(path, *fault);
        // Move-assigning closes the parent's descriptor.
        folder = std::move(opened);
    }
    return folder;
}

std::string Folder::userPrivatePath(std::string_view name) {
    return appendingPathComponent(appendingPathComponent(homeDirectory(), "Library/Caches"), name);
}

Result<Folder> Folder::openUserPrivate(std::string_view name) {
    if (!plain(name)) return errorFor(EINVAL);
    // A plain name keeps the private folder exactly one level below Library/Caches.
    return openPrivate(userPrivatePath(name), homeDirectory());
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // The self-assignment guard keeps the descriptor from being closed and then taken back.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Result<FileStatus> Folder::lstat(std::string_view name) const {
    if (!plain(name)) return errorFor(EINVAL);
    // AT_SYMLINK_NOFOLLOW gives a link's own status.
    return detail::statusAt(fd_, std::string(name).c_str(), AT_SYMLINK_NOFOLLOW);
}

Result<void> Folder::removeAll(std::string_view name) const {
    if (!plain(name)) return errorFor(EINVAL);
    return detail::removeAllAtFd(fd_, std::string(name).c_str());
}

Result<void> Folder::move(std::string_view name, const Folder& destination, std::string_view destinationName,
                          MoveOptions options) const {
    if (!plain(name) || !plain(destinationName)) return errorFor(EINVAL);
    // The Mac paths only name source and destination in moveAt's messages. moveAt falls back to a
    // copying move when the rename fails with EXDEV.
    return detail::moveAt(fd_, std::string(name).c_str(), destination.fd_, std::string(destinationName).c_str(), options,
                          appendingPathComponent(path_, name), appendingPathComponent(destination.path_, destinationName));
}

Result<void> Folder::createDirectory(std::string_view name, std::uint32_t mode, std::optional<std::uint32_t> owner) const {
    if (!plain(name)) return errorFor(EINVAL);
    std::string n(name);
    // mkdirat's mode is narrowed by the umask; the chmod below sets it exactly.
    if (::mkdirat(fd_, n.c_str(), mode) != 0) return detail::errnoError();
    // mkdir applies the umask; the caller asked for exactly this mode.
    int d = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d >= 0) {
        (void)::fchmod(d, mode);
        // A group of -1 leaves the group as it is. If the chown fails, its errno is returned and
        // the new folder stays.
        if (owner && ::fchown(d, *owner, static_cast<gid_t>(-1)) != 0) {
            int err = errno;
            ::close(d);
            return errorFor(err);
        }
        ::close(d);
    }
    return {};
}

Result<Folder> Folder::openFolder(std::string_view name) const {
    if (!plain(name)) return errorFor(EINVAL);
    // O_PATH gives a descriptor for *at calls and fstat, not for reading.
    int fd = ::openat(fd_, std::string(name).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return detail::errnoError();
    return Folder(fd, appendingPathComponent(path_, name));
}

}  // namespace pelko::fs
