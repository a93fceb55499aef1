// Internal: each user's private record of the leftovers its moves make, which is how a sweep knows
// them: a name, an owner or an attribute can be given by anyone who may write the item or its
// folder, a record in a folder only that user may write cannot.
#pragma once

#include "platform/fs/Folder.hpp"
#include "platform/fs/detail/FileOperations.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace pelko::fs::detail {

/// One leftover of a move of this process: an item the move made (or its source, set aside under a
/// hidden name), where it is and what it is. The move holds it locked while it runs, so that no
/// sweep takes what it still needs; once the move ended without removing the item, a sweep of the
/// same user takes the item, while its name still names that very item.
class LeftoverRecord {
public:
    LeftoverRecord() = default;
    /// Records the item `identity`, named `name` in the open folder `folder`, in this user's
    /// private folder of records ("<home>/Library/Application Support/io.munvo.pelko.moves", made
    /// where missing, refused where another user could reach it). None where that folder cannot be
    /// had or has no room: what the move leaves then is never swept.
    static LeftoverRecord make(int folder, std::string_view name, const ItemIdentity& identity);
    /// Records, as make does, an item about to be made under `name`, before it is: until told what
    /// it is (identify), a sweep takes under that name only an empty folder of this user's, as
    /// what a process ended right after making it leaves.
    static LeftoverRecord beforeMaking(int folder, std::string_view name);
    /// Tells a record made before its item what the item made is.
    void identify(const ItemIdentity& identity);

    LeftoverRecord(LeftoverRecord&&) noexcept = default;
    LeftoverRecord& operator=(LeftoverRecord&&) noexcept = default;
    LeftoverRecord(const LeftoverRecord&) = delete;
    LeftoverRecord& operator=(const LeftoverRecord&) = delete;
    /// Lets the record go: it stays for a sweep once this process no longer needs the item.
    ~LeftoverRecord() = default;

    bool made() const noexcept { return file_.valid(); }
    /// The item is no longer one to sweep (removed, or kept on purpose): its record goes.
    void forget() noexcept;

private:
    static LeftoverRecord create(int folder, std::string_view item, const std::string& text);

    std::optional<Folder> records_;
    Fd file_;  ///< locked
    std::string name_;
    std::string item_;  ///< the leftover's name in its folder
};

/// Removes what moves of this user recorded directly in the open folder and no running move holds:
/// each item only while its name there still names the very item recorded, emptied through the
/// descriptor checked (removeHeldItem). Records of items no longer there go too. Entries of the
/// folder no record names cost nothing: the folder is never listed.
void sweepRecordedLeftovers(int folder);

}  // namespace pelko::fs::detail
