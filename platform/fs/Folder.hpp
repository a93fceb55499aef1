// fs::Folder: a folder held open by descriptor and reached without following any link, so that a
// privileged caller acts on exactly the items it checked, whatever is renamed meanwhile.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::fs {

class Folder {
public:
    /// Opens the folder at an absolute, standardized Mac path. Every component must be a real
    /// folder: a symbolic link anywhere on the way fails (ENOTDIR or ELOOP), as does a relative path or one
    /// with "." or ".." (EINVAL).
    static Result<Folder> openNoFollow(std::string_view macPath);
    /// Opens a folder only this user may reach. `trustedParent` must belong to root or this user
    /// and be writable by nobody else. Each component below it is made 0700 when missing and must
    /// be a real folder (never a link) of this user's that nobody else may write, and the folder
    /// itself must be closed to everybody else (0700): so no other user can make, hold or swap
    /// anything on the way. Every error names the folder that failed and why (EPERM where another
    /// user could reach it, else the system's reason).
    static Result<Folder> openPrivate(std::string_view macPath, std::string_view trustedParent);

    /// "<home>/Library/Caches/<name>": where this user's processes keep their locks and sockets.
    /// Only this user may write a home, so nobody else can take the place first.
    static std::string userPrivatePath(std::string_view name);
    /// openPrivate(userPrivatePath(name)), trusting the home folder.
    static Result<Folder> openUserPrivate(std::string_view name);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    /// The Mac path it was opened at.
    const std::string& path() const noexcept { return path_; }

    /// Facts of an item in the folder (not followed). The name must be a plain component.
    Result<FileStatus> lstat(std::string_view name) const;
    /// Removes an item in the folder and, for a folder, everything below it; never follows links.
    /// What is emptied is the item its name named when the call began (fs::removeAll).
    Result<void> removeAll(std::string_view name) const;
    /// Renames an item of this folder into `destination` (across devices as fs::move does: a
    /// durable copy put in place, then the source removed); the item itself is never followed.
    Result<void> move(std::string_view name, const Folder& destination, std::string_view destinationName,
                      MoveOptions options = {}) const;
    /// Creates a folder in this one with exactly `mode`, owned by `owner` when given (the group
    /// unchanged); EEXIST when anything is there.
    Result<void> createDirectory(std::string_view name, std::uint32_t mode,
                                 std::optional<std::uint32_t> owner = std::nullopt) const;
    /// Opens a folder in this one, not following it.
    Result<Folder> openFolder(std::string_view name) const;

    /// The O_PATH descriptor (owned by the folder), for *at calls of other platform code.
    int fd() const noexcept { return fd_; }

private:
    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

}  // namespace pelko::fs
