#include "platform/fs/CanonicalPaths.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <climits>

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

/// Whether the item `name` of an open folder is a link.
bool isLinkIn(int folder, std::string_view name) {
    char text[NAME_MAX + 1];
    if (folder < 0 || name.size() > NAME_MAX) return false;
    name.copy(text, name.size());
    text[name.size()] = '\0';
    struct stat status;
    return ::fstatat(folder, text, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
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
    const std::size_t slash = macPath.rfind('/');
    const std::string_view parent = slash == 0 ? std::string_view("/") : macPath.substr(0, slash);
    const std::string_view name = macPath.substr(slash + 1);

    auto found = folders_.find(parent);
    if (found == folders_.end()) {
        if (folders_.size() >= kMaxFolders) forget();
        Folder folder;
        // Resolving the folder resolves every component before the last one, as resolving the
        // whole path would; once a component is missing, the rest is kept as written either way.
        if (auto resolved = resolveSymlinks(parent)) {
            folder.canonical = standardizePath(*resolved);
            if (auto opened = detail::openInRoot(folder.canonical, O_PATH | O_DIRECTORY | O_NOFOLLOW)) {
                folder.descriptor = opened->release();
            }
        }
        found = folders_.emplace(std::string(parent), std::move(folder)).first;
    }
    const Folder& folder = found->second;
    if (folder.canonical.empty()) return std::string(macPath);  // the folder's links loop, so the path's do

    // Only a link as the last component changes the path further; a missing one stays as written.
    std::string path = appendingPathComponent(folder.canonical, name);
    return isLinkIn(folder.descriptor, name) ? resolvedAsAWhole(path) : path;
}

}  // namespace pelko::fs
