#include "platform/fs/CanonicalPaths.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/detail/DirectoryEntries.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <cerrno>
#include <climits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelko::fs {

namespace {

/// The path standardized, links resolved; as written when they loop.
std::string resolvedAsAWhole(std::string_view macPath) {
    auto resolved = resolveSymlinks(macPath);
    return standardizePath(resolved ? std::string_view(*resolved) : macPath);
}

/// An absolute path of plain components ("/a/b"; not "/", "/a/", "/a//b", "/a/./b" or "/a/../b"):
/// the only form whose folder's answer carries over to the whole path.
bool isPlainAbsolutePath(std::string_view path) {
    return path.size() >= 2 && path.front() == '/' && !needsStandardizing(path) &&
           path.find('\0') == std::string_view::npos;
}

/// A link's path resolved and standardized; none when its links loop.
std::optional<std::string> resolvedLink(const std::string& path) {
    auto resolved = resolveSymlinks(path);
    if (!resolved) return std::nullopt;
    return standardizePath(*resolved);
}

/// A name as the calls of the C library take it; empty (no item has it) when too long.
struct CName {
    explicit CName(std::string_view name) {
        const std::size_t size = name.size() > NAME_MAX ? 0 : name.size();
        name.copy(text, size);
        text[size] = '\0';
    }
    char text[NAME_MAX + 1];
};

/// Whether the item `name` of an open folder is a link.
bool isLinkIn(int folder, std::string_view name) {
    if (folder < 0) return false;  // a missing folder: most names of a burst after a deletion
    const CName c(name);
    struct stat status;
    return c.text[0] != '\0' && ::fstatat(folder, c.text, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

/// Opens the folder `name` of an open folder without following it, with `flags` (O_PATH or
/// O_RDONLY); -1 (errno set) when it is no folder, ENOTDIR or ELOOP for a link.
int openIn(int folder, std::string_view name, int flags) {
    const CName c(name);
    if (c.text[0] == '\0') {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ::openat(folder, c.text, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int released(Result<detail::Fd> opened) {
    if (!opened) {
        errno = opened.errorCode();
        return -1;
    }
    return opened->release();
}

/// A folder's descriptor opened by `open(flags)` readable, so that listing it takes no descriptor
/// of its own (a burst lists most of its folders); as O_PATH where it may be searched but not read.
/// -1 with errno set when it cannot be opened.
template <class Open>
int openListable(Open&& open, bool& readable) {
    int descriptor = open(O_RDONLY);
    readable = descriptor >= 0;
    if (descriptor < 0 && errno == EACCES) descriptor = open(O_PATH);
    return descriptor;
}

/// The entries of a folder with their types, when it holds at most `most` and the listing tells
/// the type of each; read through its descriptor when that is readable (from the start again when
/// an earlier listing read it), else through one opened for it.
std::optional<CanonicalPaths::Entries> entriesOf(int folder, bool readable, bool readBefore, std::size_t most) {
    detail::Fd own;
    if (!readable) {
        own = detail::Fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!own.valid()) return std::nullopt;
    } else if (readBefore && ::lseek(folder, 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    CanonicalPaths::Entries entries;
    bool complete = true;
    const int error =
        detail::forEachRecordedEntry(readable ? folder : own.get(), [&](std::string_view name, unsigned char type) {
            if (entries.size() == most || type == DT_UNKNOWN) return complete = false;
            entries.emplace(name, type);
            return true;
        });
    if (error != 0 || !complete) return std::nullopt;
    return entries;
}

}  // namespace

CanonicalPaths::CanonicalPaths() = default;

CanonicalPaths::~CanonicalPaths() { forget(); }

void CanonicalPaths::forget() {
    for (auto& [path, folder] : folders_) {
        if (folder.descriptor >= 0) ::close(folder.descriptor);
    }
    folders_.clear();
}

std::string CanonicalPaths::canonical(std::string_view macPath) {
    if (!isPlainAbsolutePath(macPath)) return resolvedAsAWhole(macPath);
    if (folders_.size() >= kMaxFolders) forget();
    const std::size_t slash = macPath.rfind('/');
    Folder& folder = folderAt(slash == 0 ? std::string_view("/") : macPath.substr(0, slash));
    if (folder.canonical.empty()) return std::string(macPath);  // the folder's links loop, so the path's do

    // Only a link as the last component changes the path further; a missing one stays as written.
    std::string path = appendingPathComponent(folder.canonical, macPath.substr(slash + 1));
    if (!isLink(folder, macPath.substr(slash + 1))) return path;
    auto resolved = resolvedLink(path);
    return resolved ? std::move(*resolved) : std::string(macPath);
}

CanonicalPaths::Folder& CanonicalPaths::folderAt(std::string_view path) {
    if (auto found = folders_.find(path); found != folders_.end()) return found->second;
    Folder made;
    if (path == "/") {
        made.canonical = "/";
        made.descriptor = openListable(
            [&](int flags) { return released(detail::openInRoot(path, flags | O_DIRECTORY)); }, made.readable);
    } else {
        const std::size_t slash = path.rfind('/');
        const std::string_view parentPath = slash == 0 ? std::string_view("/") : path.substr(0, slash);
        // Most folders have no link on the way: one call opens them whole. Else a folder is its
        // parent's item, each component looked at once in the folder above it, as resolving the
        // whole path would; below a missing one the rest is kept as written.
        if (!folders_.contains(parentPath)) {
            made.descriptor = openListable(
                [&](int flags) { return released(detail::openFolderWithoutLinks(path, flags)); }, made.readable);
            if (made.descriptor >= 0) {
                made.canonical = std::string(path);
                return folders_.emplace(std::string(path), std::move(made)).first->second;
            }
        }
        Folder& parent = folderAt(parentPath);
        const std::string_view name = path.substr(slash + 1);
        if (!parent.canonical.empty()) {  // else the parent's links loop, and so do this folder's
            std::string joined = appendingPathComponent(parent.canonical, name);
            int descriptor = -1;
            if (!openOrFindLink(parent, name, descriptor, made.readable)) {
                made.canonical = std::move(joined);
                made.descriptor = descriptor;
            } else if (auto resolved = resolvedLink(joined)) {
                made.canonical = std::move(*resolved);
                made.descriptor = openListable(
                    [&](int flags) {
                        return released(detail::openInRoot(made.canonical, flags | O_DIRECTORY | O_NOFOLLOW));
                    },
                    made.readable);
            }
        }
    }
    return folders_.emplace(std::string(path), std::move(made)).first->second;
}

const CanonicalPaths::Entries* CanonicalPaths::listing(Folder& folder) {
    if (folder.descriptor < 0) return nullptr;
    if (!folder.listed && ++folder.asked == folder.listAt) {
        // Reading a listing costs a fraction of a status call per entry: worth it once the names
        // asked about are many beside the entries read.
        auto entries = entriesOf(folder.descriptor, folder.readable, folder.read, folder.asked * kEntriesPerName);
        folder.read = folder.readable;
        if (entries) {
            folder.entries = std::move(*entries);
            folder.listed = true;
        }
        folder.listAt *= 2;
    }
    return folder.listed ? &folder.entries : nullptr;
}

bool CanonicalPaths::isLink(Folder& folder, std::string_view name) {
    if (const auto* entries = listing(folder)) {
        const auto entry = entries->find(name);
        return entry != entries->end() && entry->second == DT_LNK;
    }
    return isLinkIn(folder.descriptor, name);
}

bool CanonicalPaths::openOrFindLink(Folder& parent, std::string_view name, int& descriptor, bool& readable) {
    const auto open = [&](int flags) { return openIn(parent.descriptor, name, flags); };
    if (const auto* entries = listing(parent)) {
        const auto entry = entries->find(name);
        if (entry == entries->end()) return false;
        if (entry->second == DT_DIR) descriptor = openListable(open, readable);
        return entry->second == DT_LNK;
    }
    if (parent.descriptor < 0) return false;
    // A real folder opens at once; a link (or a file) refuses, and only then is it looked at.
    descriptor = openListable(open, readable);
    return descriptor < 0 && (errno == ENOTDIR || errno == ELOOP) && isLinkIn(parent.descriptor, name);
}

}  // namespace pelko::fs
