// Internal: the copy a move across volumes makes of an item, and what it asks of the source first.
#pragma once

#include "platform/fs/Result.hpp"
#include "platform/fs/detail/MoveRecord.hpp"

#include <string_view>
#include <sys/stat.h>

namespace pelko::fs::detail {

/// Fails (EPERM) where an open item carries a flag that keeps it, or what a folder holds, in its
/// place (immutable, append-only), so that a source that could not be removed once copied never
/// has its copy placed; `shown` names the item in the message.
Result<void> checkRemovable(int fd, std::string_view shown);

/// Whether this process may remove an entry of a sticky folder: only its owner, the folder's or root may.
bool mayRemoveFromSticky(const struct stat& folder, const struct stat& entry);

/// Copies one item (a folder with its contents) for its move: links as links, owners, modes, dates
/// and the attributes a copy carries (ItemAttributes) kept, exactly: a copy has no access list its
/// source has not, and a destination that cannot hold one the source has fails the copy (its
/// mode alone would grant the group what the list withheld), names of one item stay names of one
/// copy, sockets inside a folder left out (they mean nothing without the process that listens).
/// Nothing is made durable here: the move makes the whole copy durable at once. A source tree this
/// process could not remove once copied fails the copy (EACCES; EPERM for an entry flagged to stay,
/// checkRemovable). Folders are copied depth first without recursion, with bounded descriptors on
/// both sides.
Result<CopiedItem> copyItemAt(int sdir, const char* sname, int ddir, const char* dname);

}  // namespace pelko::fs::detail
