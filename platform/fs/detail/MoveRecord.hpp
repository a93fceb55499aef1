// Internal: the record a move across volumes keeps of what it copied, and the check of a source
// against it.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/detail/ItemAttributes.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <sys/stat.h>
#include <tuple>

namespace pelko::fs::detail {

/// What tells whether an entry of a source changed after it was copied.
struct CopiedEntry {
    std::uint64_t device = 0, inode = 0;
    FileType type = FileType::unknown;
    std::uint64_t size = 0;
    FileStatus::TimePoint modified{}, changed{};

    static CopiedEntry of(const struct stat& st);
    static CopiedEntry of(const FileStatus& status);
    bool operator<(const CopiedEntry& other) const {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }
};

/// What copying an item for its move learnt that the move needs.
struct CopiedItem {
    /// The mode of a folder copy that would stop its own placing (a folder that changes parent
    /// must be writable): the copy is placed writable and takes this mode once in place.
    std::optional<std::uint32_t> topModeOnceInPlace;
    /// Every entry of the source as it was when copied (a folder as it was when listed), in the
    /// order of their identities. A deque: a large tree's list grows without ever being copied
    /// whole, so it takes little more than its records.
    std::deque<CopiedEntry> entries;
    /// The item itself as copied: its permission bits, owner, group, identity and the attributes its
    /// copy carries.
    std::uint32_t topMode = 0;
    std::uint32_t topOwner = 0, topGroup = 0;
    std::uint64_t topDevice = 0, topInode = 0;
    ItemAttributes topAttributes;
};

/// What setting an item aside changes of the item itself: its change date, and for a folder its
/// owner's write bit where that was missing (a folder that changes parent must be writable).
struct SetAsideChanges {
    std::uint32_t addedModeBits = 0;
};

/// Whether an item named in an open folder, and all it holds, is still what its copy was made of:
/// the same entries, each with the same identity, type, size, modification and change dates. A
/// file written to, a mode or attribute changed, or a name added, removed or renamed anywhere in a
/// folder shows.
bool unchangedSinceCopied(int dirfd, const char* name, const CopiedItem& copied);
/// The same for an item set aside, checked through the descriptor that holds it (one opened as a
/// path will do): its own change date tells nothing then, so its mode (less what setting aside
/// added), owner, group and attributes are compared instead.
bool unchangedSinceSetAside(int item, const CopiedItem& copied, const SetAsideChanges& setAside);

}  // namespace pelko::fs::detail
