/*
 * Decides whether the effective user may unlink an item by checking its real parent folder, as the
 * kernel does.
 */
#include "platform/fs/Access.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelko::fs {

bool isDeletableFile(std::string_view macPath) {
    const std::string path = standardizePath(macPath);
    auto item = lstat(path);
    if (!item) return false;
    // The item is lstat'ed, so a final link is judged as the link, but the folder holding it is
    // the resolved one.
    auto resolvedParent = resolveSymlinks(deletingLastPathComponent(path));
    if (!resolvedParent) return false;  // a link loop above the item: nothing can be said for it
    const std::string parent = resolvedParent.value();
    auto folder = lstat(parent);
    if (!folder || !folder->isDirectory()) return false;
    const uid_t user = ::geteuid();
    if (user == 0) return true;
    // AT_EACCESS checks with the effective IDs. Removing a name needs write and search on the
    // folder.
    if (::faccessat(AT_FDCWD, hostPath(parent).c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    // A sticky folder such as mode 1777 lets anyone write, yet it keeps items that are neither the
    // user's nor in the user's folder.
    if ((folder->mode & S_ISVTX) != 0 && item->uid != user && folder->uid != user) return false;
    return true;
}

}  // namespace pelko::fs
