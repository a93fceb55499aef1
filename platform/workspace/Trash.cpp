#include "platform/workspace/Trash.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Volume.hpp"

#include <unistd.h>

namespace pelko::platform {

std::string trashDirectory(std::string_view itemMacPath) {
    const std::string home = fs::homeDirectory();
    const std::string homeTrash = fs::appendingPathComponent(home, ".Trash");
    const std::string item = fs::standardizePath(itemMacPath);
    if (fs::isSameOrDescendant(item, home)) return homeTrash;
    auto volume = fs::volumeInfo(item);
    if (!volume || volume->mountPoint == "/") return homeTrash;
    auto homeVolume = fs::volumeInfo(home);
    if (homeVolume && homeVolume->mountPoint == volume->mountPoint) return homeTrash;
    return fs::appendingPathComponent(volume->mountPoint, ".Trashes/" + std::to_string(::getuid()));
}

std::string uniqueTrashName(std::string_view itemName, const std::function<bool(const std::string&)>& isTaken) {
    std::string name(itemName);
    if (!isTaken(name)) return name;
    const std::string extension(fs::pathExtension(name));
    const std::string base = fs::deletingPathExtension(name);
    for (std::uint64_t n = 2;; ++n) {
        auto candidate = base + " " + std::to_string(n) + (extension.empty() ? "" : "." + extension);
        if (!isTaken(candidate)) return candidate;
    }
}

fs::Result<std::string> trashItem(std::string_view itemMacPath) {
    const std::string item = fs::standardizePath(itemMacPath);
    if (auto status = fs::lstat(item); !status) return status.error();
    const std::string folder = trashDirectory(item);
    if (auto made = fs::createDirectory(folder, fs::CreateDirectoryOptions{.withIntermediateDirectories = true, .mode = 0700});
        !made) {
        return made.error();
    }
    // A name taken between the test and the move fails with EEXIST instead of replacing anything.
    const std::string name = uniqueTrashName(fs::lastPathComponent(item), [&](const std::string& candidate) {
        return fs::exists(fs::appendingPathComponent(folder, candidate), false);
    });
    const std::string destination = fs::appendingPathComponent(folder, name);
    if (auto moved = fs::move(item, destination, fs::MoveOptions{.replaceExisting = false}); !moved) return moved.error();
    return destination;
}

}  // namespace pelko::platform
