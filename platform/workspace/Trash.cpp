/*
 * Picks the Trash folder for an item, finds a free name there and moves the item in; also lists
 * the user's existing Trash folders and tells whether a URL lies in one. trashItem chains
 * trashDirectory, creation of the folder, uniqueTrashDestination with a test against that folder,
 * and a move that does not replace. isInTrash passes both the URL and each Trash folder through
 * withCanonicalParent before comparing them, using trashFolderURLs unless a list is given.
 */
#include "platform/workspace/Trash.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Volume.hpp"

#include <algorithm>
#include <unistd.h>

namespace pelko::platform {

namespace {

/// The path with its parent folder's links resolved and its last component kept as it is.
std::string withCanonicalParent(const std::string& standardizedPath) {
    // "/" has no parent to resolve.
    if (standardizedPath == "/") return standardizedPath;
    const std::string parent = fs::deletingLastPathComponent(standardizedPath);
    // Only the parent is resolved, so a link named by the item itself is judged by where it lies,
    // not by where it points.
    const std::string canonicalParent = URL::folder(parent).resolvingSymlinksInPath().path();
    return fs::appendingPathComponent(canonicalParent, fs::lastPathComponent(standardizedPath));
}

}  // namespace

std::string volumeTrashDirectory(std::string_view volumeMacPath, std::uint32_t userID) {
    // Example: "/Volumes/Disk" and uid 501 give "/Volumes/Disk/.Trashes/501".
    return fs::appendingPathComponent(fs::appendingPathComponent(volumeMacPath, ".Trashes"), std::to_string(userID));
}

std::string trashDirectory(std::string_view itemMacPath) {
    const std::string home = fs::homeDirectory();
    const std::string homeTrash = fs::appendingPathComponent(home, ".Trash");
    const std::string item = fs::standardizePath(itemMacPath);
    // The path test comes first, so anything under home uses the home Trash, even when it lies on
    // another mount.
    if (fs::isSameOrDescendant(item, home)) return homeTrash;
    auto volume = fs::volumeInfo(item);
    // An item whose volume cannot be found, or that is on the root volume, also goes to the home
    // Trash.
    if (!volume || volume->mountPoint == "/") return homeTrash;
    auto homeVolume = fs::volumeInfo(home);
    // When home lies on the item's volume, the home Trash is used for that volume.
    if (homeVolume && homeVolume->mountPoint == volume->mountPoint) return homeTrash;
    return volumeTrashDirectory(volume->mountPoint, ::getuid());
}

std::string uniqueTrashDestination(std::string_view itemName, const std::function<bool(const std::string&)>& isTaken) {
    std::string name(itemName);
    // The item's own name is tried first and numbering starts at 2, so the first clash gives "name
    // 2". The loop ends only when isTaken returns false.
    if (!isTaken(name)) return name;
    for (std::uint64_t n = 2;; ++n) {
        auto candidate = fs::numberedName(name, n);
        if (!isTaken(candidate)) return candidate;
    }
}

fs::Result<std::string> trashItem(std::string_view itemMacPath) {
    const std::string item = fs::standardizePath(itemMacPath);
    // lstat does not follow a final link, so a dangling link can still be trashed, and a missing
    // item fails here before any folder is created.
    if (auto status = fs::lstat(item); !status) return status.error();
    const std::string folder = trashDirectory(item);
    // Missing parent folders are created too, so a volume without ".Trashes" gets both levels.
    if (auto made = fs::createDirectory(folder, fs::CreateDirectoryOptions{.withIntermediateDirectories = true, .mode = 0700});
        !made) {
        return made.error();
    }
    // A name taken between the test and the move fails with EEXIST instead of replacing anything.
    const std::string name = uniqueTrashDestination(fs::lastPathComponent(item), [&](const std::string& candidate) {
        return fs::exists(fs::appendingPathComponent(folder, candidate), false);
    });
    const std::string destination = fs::appendingPathComponent(folder, name);
    // With replaceExisting false, a name taken after the test makes the move fail instead of
    // overwriting.
    if (auto moved = fs::move(item, destination, fs::MoveOptions{.replaceExisting = false}); !moved) return moved.error();
    return destination;
}

std::vector<URL> trashFolderURLs() { return trashFolderURLs(fs::mountedVolumes()); }

std::vector<URL> trashFolderURLs(const std::vector<std::string>& volumes) {
    std::vector<std::string> candidates;
    // Both sides are standardized, so the same folder reached through the home and through a
    // volume gives the same string and the unique step below drops the duplicate.
    const std::string homeTrash = fs::standardizePath(fs::appendingPathComponent(fs::homeDirectory(), ".Trash"));
    if (fs::exists(homeTrash)) candidates.push_back(homeTrash);
    for (const auto& volume : volumes) {
        const std::string folder = fs::standardizePath(volumeTrashDirectory(volume, ::getuid()));
        if (fs::exists(folder)) candidates.push_back(folder);
    }
    std::sort(candidates.begin(), candidates.end());
    // std::unique removes only adjacent duplicates, which is why the sort comes first.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<URL> folders;
    for (const auto& path : candidates) folders.push_back(URL::folder(path));
    return folders;
}

bool isInTrash(const URL& url) { return isInTrash(url, trashFolderURLs()); }

bool isInTrash(const URL& url, const std::vector<URL>& trashFolders) {
    const std::string path = withCanonicalParent(url.standardizedFileURL().path());
    for (const auto& folder : trashFolders) {
        if (fs::isSameOrDescendant(path, withCanonicalParent(folder.standardizedFileURL().path()))) return true;
    }
    return false;
}

}  // namespace pelko::platform
