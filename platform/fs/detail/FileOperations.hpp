// Internal: the descriptor-level operations on items that FileSystem.cpp and the move across
// volumes share.
#pragma once

#include "platform/fs/MoveSteps.hpp"
#include "platform/fs/Result.hpp"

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

/// fsync; a file system that cannot sync (EINVAL, EROFS) or a descriptor opened only as a path
/// (EBADF) is taken as it is.
Result<void> makeDurable(int fd);

/// What a temporary name says it is for: a move's leftover.
inline constexpr std::string_view moveTag = "pelko-move";
/// "." + the target's name (at most 200 bytes) + "." + tag + "-" + 8 random letters and digits.
std::string temporaryName(std::string_view target, std::string_view tag);

/// What a removal does at a folder of this process's user that it may not change: stop there, or
/// (for what a move leaves, which its user may empty anyway) give the folder its owner's rights.
enum class OwnReadOnlyFolders { stop, makeWritable };

/// Removes an item below a folder descriptor, and for a folder everything in it, depth first
/// without recursion; links are removed, never followed. `progress` is called once part of a
/// folder is gone (or right before an item that is no folder, or an empty one, goes).
Result<void> removeAllAtFd(int dirfd, const char* name, std::function<void()> progress = {},
                           OwnReadOnlyFolders readOnly = OwnReadOnlyFolders::stop);

/// Tells the test observer (setMoveTestHooks) that a move reached `step`.
void observeMoveStep(MoveStep step);

}  // namespace pelko::fs::detail
