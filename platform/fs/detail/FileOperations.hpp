// Internal: the descriptor-level operations on items that FileSystem.cpp and the move across
// volumes share.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/MoveSteps.hpp"
#include "platform/fs/Result.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::fs::detail {

/// The /proc entry of an open descriptor: a path naming that very item, also one opened only as a
/// path (O_PATH), whatever has since taken its name.
inline std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/// The target text of the link `name` in an open folder.
Result<std::string> readlinkAt(int dirfd, const char* name);

/// chmod of exactly the item an open descriptor stands for, also one opened with O_PATH.
bool setModeOfDescriptor(int fd, std::uint32_t mode);

/// Opens a folder below an open one for listing, without following a link at its name; -1 and errno.
int openFolderAt(int dirfd, const char* name);

/// Writes all of `data` to an open file, from where it stands.
Result<void> writeAll(int fd, std::string_view data);

/// fsync; a file system that cannot sync (EINVAL, EROFS) or a descriptor opened only as a path
/// (EBADF) is taken as it is.
Result<void> makeDurable(int fd);

/// What a temporary name says it is for: a move's leftover.
inline constexpr std::string_view moveTag = "pelko-move";
/// "." + the target's name (at most 200 bytes) + "." + tag + "-" + 8 random letters and digits.
std::string temporaryName(std::string_view target, std::string_view tag);

/// What tells an item from every other, also from one made later in its place once it is gone:
/// its device and inode, and its birth time where the file system keeps one.
struct ItemIdentity {
    std::uint64_t device = 0, inode = 0;
    std::optional<std::chrono::system_clock::time_point> born;
    bool operator==(const ItemIdentity&) const = default;
};
/// The identity of the item whose facts these are.
inline ItemIdentity identityOf(const FileStatus& status) { return {status.device, status.inode, status.creationDate}; }
/// The identity of the item `name` names in an open folder, never through a link; an empty name
/// stands for the item `dirfd` holds itself. None where nothing is there.
std::optional<ItemIdentity> identityAt(int dirfd, const char* name);

/// What a removal does at a folder of this process's user that it may not change: stop there, or
/// (for what a move leaves, which its user may empty anyway) give the folder its owner's rights.
enum class OwnReadOnlyFolders { stop, makeWritable };

/// Empties an open folder (taking `folder` over): everything in it goes, depth first without
/// recursion, each folder reached through the descriptor of the one that holds it; links are
/// removed, never followed. `progress` is called once part of it is gone.
Result<void> emptyFolder(int folder, std::function<void()> progress = {}, OwnReadOnlyFolders readOnly = OwnReadOnlyFolders::stop);

/// The error of a removal whose item lost its name meanwhile: what it held is gone, and the item
/// is left where another process put it, as its name now names something else.
inline constexpr int renamedMeanwhile = ESTALE;

/// Removes the item an open descriptor holds (one opened as a path will do), named `name` in the
/// open folder `dirfd`: a folder is emptied through that descriptor (emptyFolder), never through a
/// name looked up again, and the item's own entry goes only while `name` still names that very
/// item; otherwise it stays and the call fails with renamedMeanwhile. `progress` is called once
/// part of a folder is gone (or right before an item that is no folder, or an empty one, goes).
Result<void> removeHeldItem(int dirfd, const char* name, int item, std::function<void()> progress = {},
                            OwnReadOnlyFolders readOnly = OwnReadOnlyFolders::stop);

/// Removes the item `name` names below a folder descriptor, opened once and removed as
/// removeHeldItem removes it: for a folder, everything in it, whatever is renamed meanwhile.
Result<void> removeAllAtFd(int dirfd, const char* name, std::function<void()> progress = {},
                           OwnReadOnlyFolders readOnly = OwnReadOnlyFolders::stop);

/// Tells the test observer (setMoveTestHooks) that a move reached `step`.
void observeMoveStep(MoveStep step);

}  // namespace pelko::fs::detail
