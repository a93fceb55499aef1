// fs::isAtomicWriteLeftover, fs::isMoveLeftover, fs::removeStaleMoveLeftovers, fs::removeSettingAside: recognising and
// clearing away what an atomic writeFile or a move across volumes, cut short, leaves behind.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/Result.hpp"

#include <functional>
#include <string_view>

namespace pelko::fs {

/// Whether `name` is a temporary file that an atomic writeFile of the file named `targetName` leaves
/// behind when its process ends mid-write; such a file is never the target's content.
bool isAtomicWriteLeftover(std::string_view name, std::string_view targetName);

/// Whether `name` is named as what a move across volumes leaves when its process ends mid-move: the
/// hidden folder beside the destination that holds a copy not yet put in place, or, beside the
/// source, the folder that holds it set aside for removal once its copy was in place, or on a full
/// volume the source itself set aside under such a name. None is ever the only whole copy of an
/// item. The name alone removes nothing (removeStaleMoveLeftovers): anyone who may write a folder
/// may give an item such a name.
bool isMoveLeftover(std::string_view name);

/// Removes the move leftovers directly in a folder that moves of this process's user left: those
/// its own private record of what its moves made names (a folder in the user's home only that user
/// may write, "Library/Application Support/io.munvo.pelko.moves"), each by its name only while that
/// still names the very item recorded (device, inode, birth time; for a hidden folder a move ended
/// before it could record it so, an empty folder of this user's), except those a running move still
/// holds. Each is emptied through the descriptor that was checked, this user's read-only
/// folders made writable first. Nothing else in the folder is looked at: an item that merely has
/// a leftover's name, whoever owns it and whatever it carries, stays. Every move across volumes does
/// this in its source's and its destination's folders first; a missing folder is left alone.
void removeStaleMoveLeftovers(std::string_view folderMacPath);

/// Removes an item as a move across volumes removes its source: set aside into a leftover folder
/// beside it first (on a full volume, renamed to a recorded leftover's name), so that a process
/// ended mid-removal leaves a leftover, never part of the item under its own name. What is removed
/// is what was set aside, held from then on. Links are removed, never followed. Fails, removing nothing, where the item cannot be set aside (its folder not
/// writable, or flagged to keep it), and where `stillThatItem` (when given) does not take the item
/// held before it is set aside (EBUSY): a caller that checked the item by its name removes that
/// item, never one another process put under the name since.
Result<void> removeSettingAside(std::string_view macPath,
                                const std::function<bool(const FileStatus&)>& stillThatItem = nullptr);

}  // namespace pelko::fs
