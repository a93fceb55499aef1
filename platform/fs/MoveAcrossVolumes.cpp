#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Leftovers.hpp"
#include "platform/fs/MoveSteps.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/detail/DirectoryEntries.hpp"
#include "platform/fs/detail/FileOperations.hpp"
#include "platform/fs/detail/ItemAttributes.hpp"
#include "platform/fs/detail/LeftoverRecord.hpp"
#include "platform/fs/detail/MoveCopy.hpp"
#include "platform/fs/detail/MoveRecord.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <atomic>
#include <cstdio>
#include <functional>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace pelko::fs {

using detail::copyItemAt;
using detail::errnoError;
using detail::errorFor;
using detail::Fd;
using detail::makeDurable;
using detail::mayRemoveFromSticky;
using detail::moveTag;
using detail::openFolderAt;
using detail::OwnReadOnlyFolders;
using detail::setModeOfDescriptor;
using detail::temporaryName;
using detail::unchangedSinceCopied;

namespace {

std::atomic<MoveStepObserver> moveStepObserver{nullptr};
std::atomic<bool> renameNoReplaceRefused{false};

}  // namespace

void detail::observeMoveStep(MoveStep step) {
    if (const auto observer = moveStepObserver.load(std::memory_order_relaxed)) observer(step);
}

namespace {

/// A rename that never replaces anything: RENAME_NOREPLACE, or where the file system refuses it,
/// a claim on the destination's name that only one can hold (a hard link to an item that is no
/// folder, an empty folder for a folder, which rename may then replace) rather than a test and a
/// rename, between which a rival could put an item there. 0 or the errno.
int renameWithoutReplacing(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (!renameNoReplaceRefused.load(std::memory_order_relaxed)) {
        if (::renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL) return errno;
    }
    struct stat st;
    if (::fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(toDir, toName, 0700) != 0) return errno;
        detail::observeMoveStep(MoveStep::destinationClaimed);
        if (::renameat(fromDir, fromName, toDir, toName) == 0) return 0;
        const int error = errno;
        ::unlinkat(toDir, toName, AT_REMOVEDIR);  // the claim, as long as nothing was put in it
        return error;
    }
    if (::linkat(fromDir, fromName, toDir, toName, 0) != 0) return errno;
    detail::observeMoveStep(MoveStep::destinationClaimed);
    if (::unlinkat(fromDir, fromName, 0) == 0) return 0;
    const int error = errno;
    ::unlinkat(toDir, toName, 0);
    return error;
}

/// A copy put in place over whatever is there: what rename cannot replace (a folder holding
/// items, or a folder where the copy is none, or the reverse) is removed first. 0 or the errno.
int renameReplacing(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (::renameat(fromDir, fromName, toDir, toName) == 0) return 0;
    const int error = errno;
    if (error != ENOTEMPTY && error != EEXIST && error != EISDIR && error != ENOTDIR) return error;
    if (auto removed = detail::removeAllAtFd(toDir, toName); !removed) return removed.errorCode();
    return renameWithoutReplacing(fromDir, fromName, toDir, toName);
}

/// The folder holding an item named relative to a descriptor (a plain name, or for the host root
/// a whole path), open for listing and fsync where it may be read, and the item's name in it.
struct ItemPlace {
    Fd folder;
    std::string name;
};

Result<ItemPlace> openItemPlace(int dirfd, const char* name) {
    const std::string_view path(name);
    const auto slash = path.rfind('/');
    ItemPlace place;
    std::string folder = ".";
    if (slash == std::string_view::npos) {
        place.name = path;
    } else {
        folder = slash == 0 ? "/" : std::string(path.substr(0, slash));
        place.name = path.substr(slash + 1);
    }
    if (place.name.empty() || place.name == "." || place.name == "..") return errorFor(EINVAL);
    int fd = ::openat(dirfd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder one may write but not list still takes the item (unsynced).
    if (fd < 0 && errno == EACCES) fd = ::openat(dirfd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoError();
    place.folder = Fd(fd);
    return place;
}

/// A folder a move makes beside an item, for the item's copy or for its source set aside: hidden,
/// named as a move leftover, closed to others (0700) and in its user's record of leftovers, held
/// while the move needs it, so that no sweep takes it then and a sweep of the same user takes it
/// once its move ended.
struct MoveTemporary {
    std::string name;
    Fd folder;
    detail::ItemIdentity identity;  ///< of `folder`, taken once it was the move's own
    detail::LeftoverRecord record;
};

/// Whether an open folder holds nothing (read from its start).
bool holdsNothing(int folder) {
    bool empty = true;
    if (::lseek(folder, 0, SEEK_SET) != 0) return false;
    return detail::forEachRecordedEntry(folder, [&](std::string_view, unsigned char) { return empty = false; }) == 0 && empty;
}

/// Takes an open folder, just made, as a move's own: empty, and this user's (root takes one it was
/// given; a volume that refuses it keeps no owners to tell anyone apart), then closed to others
/// (0700, which leaves an access list no entry for anyone else) and found empty still, so that
/// nothing another process put in it before it was closed goes with it. Another one is what
/// another process renamed into its name; one that is not fit is left as it was.
bool takeAsOwnEmptyFolder(int folder) {
    struct stat st;
    if (!holdsNothing(folder) || ::fstat(folder, &st) != 0) return false;
    detail::observeMoveStep(MoveStep::temporaryFoundEmpty);
    const bool given = st.st_uid != ::geteuid();
    if (given && ::geteuid() != 0) return false;
    if (given) (void)::fchown(folder, 0, static_cast<gid_t>(-1));
    (void)setModeOfDescriptor(folder, 0700);  // whatever the umask took away
    if (!holdsNothing(folder)) {
        if (given) (void)::fchown(folder, st.st_uid, st.st_gid);
        (void)setModeOfDescriptor(folder, st.st_mode);
        return false;
    }
    // Nothing made in it takes the lists its folder hands down: a copy has its source's alone.
    for (const auto list : {detail::accessListAttribute, detail::defaultListAttribute}) {
        ::fremovexattr(folder, std::string(list).c_str());
    }
    return true;
}

Result<MoveTemporary> makeMoveTemporary(int dirfd, std::string_view target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(target, moveTag);
        // Recorded before it is made: a process ended from here on leaves it to a sweep.
        auto record = detail::LeftoverRecord::beforeMaking(dirfd, name);
        if (::mkdirat(dirfd, name.c_str(), 0700) != 0) {
            const int error = errno;
            record.forget();
            if (error == EEXIST) continue;
            return errorFor(error);
        }
        detail::observeMoveStep(MoveStep::temporaryMade);
        Fd folder(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Renamed away, or something else put in its place, the moment it was made: both are left
        // where that process put them, unrecorded.
        if (!folder.valid() || !takeAsOwnEmptyFolder(folder.get())) {
            const int error = folder.valid() ? EPERM : errno;
            record.forget();
            return errorFor(error);
        }
        // Told what it is while it is still empty.
        const auto identity = detail::identityAt(folder.get(), "");
        if (!identity) return errnoError();
        record.identify(*identity);
        return MoveTemporary{std::move(name), std::move(folder), *identity, std::move(record)};
    }
    return errorFor(EEXIST);
}

/// Removes a folder a move made once it is empty, while its name still names it: where another
/// process renamed it, it stays where that process put it, and what took its name stays too. Its
/// record goes either way: nothing is left of it to sweep.
void removeEmptyTemporary(int dirfd, MoveTemporary& temporary) {
    if (detail::identityAt(dirfd, temporary.name.c_str()) == temporary.identity) ::unlinkat(dirfd, temporary.name.c_str(), AT_REMOVEDIR);
    temporary.record.forget();
}

/// Takes a copy that is not to be placed out of its temporary folder, and the folder with it, each
/// reached through its descriptor: the copy only while it is the one made (`copy`, once known;
/// before, nobody but this move may write in the folder), the folder once empty.
void discardCopy(int destination, MoveTemporary& temporary, const char* name, const std::optional<detail::ItemIdentity>& copy) {
    const int folder = temporary.folder.get();
    const Fd item(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (item.valid() && (!copy || detail::identityAt(item.get(), "") == copy)) {
        (void)detail::removeHeldItem(folder, name, item.get(), {}, OwnReadOnlyFolders::makeWritable);
    }
    removeEmptyTemporary(destination, temporary);
}

/// Root's copy in another user's folder becomes that user's once root no longer writes into it (the
/// copy is whole), so that what a root process ended before placing it leaves never stands in the
/// way of that user emptying the folder (root's next move there sweeps it too). Only placing the
/// copy, or removing it, is left to do in it.
void handOverToFolderOwner(const MoveTemporary& temporary, int folder) {
    struct stat st;
    if (::geteuid() != 0 || ::fstat(folder, &st) != 0 || st.st_uid == 0) return;
    (void)::fchown(temporary.folder.get(), st.st_uid, st.st_gid);
}

/// Where a source goes once its copy is in place: into a folder made beside it, or, where its
/// volume has no room left for a folder, under a hidden name of its own beside it (a rename takes
/// no new space), recorded as it goes.
struct AsidePlan {
    std::optional<MoveTemporary> folder;
};

/// Makes ready to set an item aside, so that a source that could not leave its place fails its
/// move before the copy is placed. In a sticky folder only the item's owner, the folder's or root
/// may move the item; from a folder flagged to keep what it holds, nobody. `folderPath` names the
/// folder in messages.
Result<AsidePlan> prepareSettingAside(int folder, const std::string& name, std::string_view folderPath) {
    struct stat item, parent;
    if (::fstatat(folder, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(folder, &parent) != 0) {
        return errnoError();
    }
    if (!mayRemoveFromSticky(parent, item)) return errorFor(EACCES);
    if (auto removable = detail::checkRemovable(folder, folderPath); !removable) return removable.error();
    auto made = makeMoveTemporary(folder, name);
    if (made) return AsidePlan{std::move(*made)};
    // A full volume is no reason to keep what would free it.
    if (made.errorCode() == ENOSPC || made.errorCode() == EDQUOT) return AsidePlan{};
    return made.error();
}

/// A source set aside, and what setting it aside changed that goes back should it stay.
struct SetAside {
    int folder = -1;   ///< where it is now: the folder made for it, or its own folder
    std::string name;  ///< its name there
    Fd item;           ///< the source itself (O_PATH), whatever is named so meanwhile
    detail::ItemIdentity identity;  ///< of `item`
    /// What its name where it is set aside named once there (O_PATH): the source itself, checked
    /// and removed through this, whatever is named so later.
    Fd aside;
    std::optional<std::uint32_t> modeBefore;  ///< where setting it aside made it writable
    /// Set aside under a hidden name of its own: its record as a leftover, where one could be made.
    detail::LeftoverRecord record;
};

void restoreMode(const SetAside& set) {
    if (set.modeBefore) (void)setModeOfDescriptor(set.item.get(), *set.modeBefore);
}

/// Records a source about to be set aside under a hidden name of its own as a leftover.
void recordSetAside(SetAside& set, int folder, const std::string& hidden) {
    set.record = detail::LeftoverRecord::make(folder, hidden, set.identity);
}

platform::Error itemChanged() { return platform::Error::posix(EBUSY, "The item changed while it was being moved"); }

/// Names a free one of an item's names are tried before a put-back gives up.
constexpr std::uint64_t freeNamesTried = 1000;

/// Renames an item back beside its place, visible and never over anything: under `name`, or, where
/// that is taken, under the first free one of "name 2.ext", "name 3.ext"... The name it has then.
Result<std::string> renameBackVisibly(int fromDir, const char* fromName, int folder, const std::string& name) {
    std::string now = name;
    for (std::uint64_t n = 2;; ++n) {
        const int error = renameWithoutReplacing(fromDir, fromName, folder, now.c_str());
        if (error == 0) return now;
        if (error != EEXIST || n > freeNamesTried) return errorFor(error);
        now = numberedName(name, n);
    }
}

/// The name, in the source's folder, of what is left of a source set aside.
const std::string& leftoverName(const AsidePlan& plan, const SetAside& set) {
    return plan.folder ? plan.folder->name : set.name;
}

/// The Mac path of what is set aside, for messages; `folderPath` names the source's folder.
std::string setAsidePath(std::string_view folderPath, const AsidePlan& plan, const SetAside& set) {
    std::string path = appendingPathComponent(folderPath, leftoverName(plan, set));
    if (plan.folder) appendPathComponent(path, set.name);
    return path;
}

/// Sets an item aside as planned: only the very source of `copied` (where given), and only where
/// what its name names once set aside is still what was set aside, else that goes back and the
/// call fails (EBUSY), as the source changed. A folder that changes parent must be writable: its
/// owner makes it so, as it is to be emptied, and its mode goes back should it stay. Under a
/// hidden name of its own it is recorded as a leftover first, so that a process ended meanwhile
/// leaves it to a sweep; where no record can be made for lack of room, a folder is recorded as
/// soon as its removal made room (removeSetAside), a file not at all, as it goes at once.
/// `folderPath` names the item's folder in messages.
Result<SetAside> setAsideAs(int folder, const std::string& name, std::string_view folderPath, const AsidePlan& plan,
                            const detail::CopiedItem* copied,
                            const std::function<bool(const FileStatus&)>& stillThatItem = nullptr) {
    SetAside set;
    set.item = Fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!set.item.valid()) return errnoError();
    const auto held = detail::statusAt(set.item.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    if (!held) return held.error();
    set.identity = detail::identityOf(*held);
    if (copied && (held->device != copied->topDevice || held->inode != copied->topInode)) return itemChanged();
    if (stillThatItem && !stillThatItem(*held)) return itemChanged();
    if (held->isDirectory() && !(held->mode & S_IWUSR) && ::geteuid() != 0 && held->uid == ::geteuid()) {
        if (!setModeOfDescriptor(set.item.get(), held->permissions() | S_IWUSR)) return errnoError();
        set.modeBefore = held->permissions();
    }
    const auto fail = [&](platform::Error error) -> Result<SetAside> {
        set.record.forget();
        restoreMode(set);
        return error;
    };
    // What was renamed is held, and must be the source held before: another process may have put
    // something in its place the moment before.
    const auto holdWhereSetAside = [&]() -> Result<SetAside> {
        detail::observeMoveStep(MoveStep::renamedAside);
        set.aside = Fd(::openat(set.folder, set.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!set.aside.valid()) return fail(errnoError());
        if (detail::identityAt(set.aside.get(), "") != set.identity) {
            // It goes back beside its place, visible, under a free name where its own was taken
            // again meanwhile: never left where only this move may reach it, unless it cannot
            // leave, and then the failure says where it is (unrecorded, so no sweep takes it).
            const auto changed = itemChanged();
            auto back = renameBackVisibly(set.folder, set.name.c_str(), folder, name);
            if (!back) {
                return fail(platform::Error::posix(changed.code, changed.description + "; what took its name meanwhile is kept at “" +
                                                                     setAsidePath(folderPath, plan, set) +
                                                                     "”: " + back.error().description));
            }
            if (*back == name) return fail(changed);
            return fail(platform::Error::posix(changed.code, changed.description + "; what took its name meanwhile is now “" +
                                                                 appendingPathComponent(folderPath, *back) + "”"));
        }
        return std::move(set);
    };
    detail::observeMoveStep(MoveStep::settingAside);
    if (plan.folder) {
        if (const int error = renameWithoutReplacing(folder, name.c_str(), plan.folder->folder.get(), name.c_str()); error != 0) {
            return fail(errorFor(error));
        }
        set.folder = plan.folder->folder.get();
        set.name = name;
        return holdWhereSetAside();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string hidden = temporaryName(name, moveTag);
        recordSetAside(set, folder, hidden);
        const int error = renameWithoutReplacing(folder, name.c_str(), folder, hidden.c_str());
        if (error == EEXIST) {
            set.record.forget();
            continue;
        }
        if (error != 0) return fail(errorFor(error));
        set.folder = folder;
        set.name = std::move(hidden);
        return holdWhereSetAside();
    }
    return fail(errorFor(EEXIST));
}

/// Puts a source set aside back beside its place, visible, unrecorded and with the mode it had: under
/// its own name, or, where that was taken meanwhile (a program made its file again), under the
/// first free one of "name 2.ext", "name 3.ext"... The name it has then.
Result<std::string> putBack(SetAside& set, int folder, const std::string& name) {
    auto back = renameBackVisibly(set.folder, set.name.c_str(), folder, name);
    if (!back) return back;
    set.record.forget();
    restoreMode(set);
    return back;
}

/// Removes what was set aside as planned: the folder made for it, or the item itself, recorded as
/// soon as room allows where it is not yet. `progress` is called once part of it is gone.
Result<void> removeSetAside(int folder, AsidePlan& plan, SetAside& set, const std::function<void()>& progress) {
    if (plan.folder) {
        // In the folder made for it, where nobody else may write, then that folder.
        auto removed = detail::removeHeldItem(set.folder, set.name.c_str(), set.aside.get(), progress, OwnReadOnlyFolders::makeWritable);
        if (removed) removeEmptyTemporary(folder, *plan.folder);
        return removed;
    }
    auto removed = detail::removeHeldItem(folder, set.name.c_str(), set.aside.get(), [&] {
        if (!set.record.made()) recordSetAside(set, folder, set.name);
        if (progress) progress();
    }, OwnReadOnlyFolders::makeWritable);
    if (removed) set.record.forget();
    return removed;
}

void observeRemovingSource() { detail::observeMoveStep(MoveStep::removingSource); }

/// Removes an item set aside first, so that what a process ended mid-removal leaves is never
/// taken for the item.
Result<void> removeSettingAsideAt(int dirfd, const std::string& name, std::string_view folderPath,
                                  const std::function<bool(const FileStatus&)>& stillThatItem = nullptr) {
    auto plan = prepareSettingAside(dirfd, name, folderPath);
    if (!plan) return plan.error();
    auto set = setAsideAs(dirfd, name, folderPath, *plan, nullptr, stillThatItem);
    if (!set) {
        if (plan->folder) removeEmptyTemporary(dirfd, *plan->folder);
        return set.error();
    }
    return removeSetAside(dirfd, *plan, *set, observeRemovingSource);
}

/// How often a move copies a source that is written to while it moves before it gives up.
constexpr int copyAttempts = 3;

/// The Mac paths of a move's source and destination, which name them in messages.
struct MovePaths {
    std::string from, to;
};

/// One attempt of a move across volumes. `changed` is set when the source changed after its copy
/// began; the copy is then gone and the source beside its place, `from.name` naming it.
Result<void> moveCopyingOnce(ItemPlace& from, const ItemPlace& to, const MoveOptions& options, const MovePaths& paths,
                             bool& changed) {
    const int source = from.folder.get();
    const int destination = to.folder.get();
    const char* name = to.name.c_str();
    const std::string sourceName = from.name;
    auto temporary = makeMoveTemporary(destination, to.name);
    if (!temporary) return temporary.error();
    const int copyFolder = temporary->folder.get();
    std::optional<AsidePlan> aside;
    std::optional<detail::ItemIdentity> copyIdentity;
    const auto discard = [&](platform::Error error) -> Result<void> {
        if (aside && aside->folder) removeEmptyTemporary(source, *aside->folder);
        // Still held in its record: no sweep races this.
        discardCopy(destination, *temporary, name, copyIdentity);
        return error;
    };
    auto copied = copyItemAt(source, sourceName.c_str(), copyFolder, name);
    if (!copied) return discard(copied.error());
    // The whole copy reaches the disk at once, before it is placed: once placed, it may be all
    // that is left of the item (the interrupted-move check removes the original then).
    if (::syncfs(copyFolder) != 0) return discard(errnoError());
    auto copy = detail::statusAt(copyFolder, name, AT_SYMLINK_NOFOLLOW);
    if (!copy) return discard(copy.error());
    copyIdentity = detail::identityOf(*copy);
    handOverToFolderOwner(*temporary, destination);
    detail::observeMoveStep(MoveStep::copied);
    const std::string sourceFolderPath = deletingLastPathComponent(paths.from);
    auto prepared = prepareSettingAside(source, sourceName, sourceFolderPath);
    if (!prepared) return discard(prepared.error());
    aside = std::move(*prepared);
    if (options.beforePlacing) {
        auto status = detail::statusAt(source, sourceName.c_str(), AT_SYMLINK_NOFOLLOW);
        if (!status) return discard(status.error());
        if (auto agreed = options.beforePlacing(MovedCopy{.source = *status, .copy = *copy}); !agreed) {
            return discard(agreed.error());
        }
    }
    // What was written to the source since its copy began, anywhere in it, would go with it.
    if (!unchangedSinceCopied(source, sourceName.c_str(), *copied)) {
        changed = true;
        return discard(itemChanged());
    }
    // A folder copy that takes its mode once in place is held, so the mode goes on that very folder.
    Fd placedFolder;
    if (copied->topModeOnceInPlace) {
        placedFolder = Fd(openFolderAt(copyFolder, name));
        if (!placedFolder.valid()) return discard(errnoError());
    }
    detail::observeMoveStep(MoveStep::placing);
    const int error = options.replaceExisting ? renameReplacing(copyFolder, name, destination, name)
                                              : renameWithoutReplacing(copyFolder, name, destination, name);
    if (error != 0) return discard(errorFor(error));
    // A source that stays after all takes its copy out of place again: never both placed. What
    // stands at its place is taken out only once held and seen to be the copy (nothing another
    // process put there goes with it); where its temporary folder cannot take it back, it goes where
    // it stands; else the call says where it is, and no new try is made over it.
    const auto unplace = [&](platform::Error why) -> Result<void> {
        const auto stays = [&](std::string_view where) {
            changed = false;
            return platform::Error::posix(why.code, why.description + "; " + std::string(where) + " “" + paths.to + "”");
        };
        constexpr std::string_view copyStays = "a copy of it stays at", copyRenamed = "its copy was renamed away from";
        const Fd placed(::openat(destination, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!placed.valid() || detail::identityAt(placed.get(), "") != copyIdentity) return stays(copyRenamed);
        if (renameWithoutReplacing(destination, name, copyFolder, name) == 0) {
            if (detail::identityAt(copyFolder, name) != copyIdentity) {
                // What was renamed had taken the copy's place meanwhile: it goes back, untouched.
                (void)renameWithoutReplacing(copyFolder, name, destination, name);
                return stays(copyRenamed);
            }
        } else if (!detail::removeHeldItem(destination, name, placed.get(), {}, OwnReadOnlyFolders::makeWritable)) {
            return stays(copyStays);
        }
        return discard(why);
    };
    // The copy's place is on disk before anything of the source goes.
    if (auto durable = makeDurable(destination); !durable) return unplace(durable.error());
    detail::observeMoveStep(MoveStep::placed);
    auto set = setAsideAs(source, sourceName, sourceFolderPath, *aside, &*copied);
    if (!set) return unplace(set.error());
    detail::observeMoveStep(MoveStep::setAside);
    // What setting aside cannot have changed tells whether it changed since that check.
    const detail::SetAsideChanges setAsideChanges{.addedModeBits = set->modeBefore ? std::uint32_t(S_IWUSR) : 0u};
    if (!detail::unchangedSinceSetAside(set->aside.get(), *copied, setAsideChanges)) {
        // Changed in the moment between its check and its setting aside: the copy is not the item,
        // which goes back beside its place, never hidden, before its copy leaves its place.
        auto back = putBack(*set, source, sourceName);
        if (!back) {
            // Nowhere to go: it stays set aside, unrecorded so that no sweep takes it, and named.
            const std::string kept = setAsidePath(sourceFolderPath, *aside, *set);
            if (aside->folder) aside->folder->record.forget();
            set->record.forget();
            aside.reset();
            (void)unplace(itemChanged());
            return platform::Error::posix(EBUSY, "The item changed while it was being moved; it is kept at “" + kept +
                                                     "”: " + back.error().description);
        }
        from.name = std::move(*back);
        changed = true;
        return unplace(itemChanged());
    }
    if (copied->topModeOnceInPlace) (void)setModeOfDescriptor(placedFolder.get(), *copied->topModeOnceInPlace);
    removeEmptyTemporary(destination, *temporary);
    temporary->folder.reset();
    // The copy is the one whole item now: a source that could not be removed after all stays set
    // aside, and the caller learns where.
    auto removed = removeSetAside(source, *aside, *set, observeRemovingSource);
    if (!removed) {
        return platform::Error::posix(removed.errorCode(), "“" + paths.to + "” is in place, but what is left of its source in “" +
                                                               appendingPathComponent(sourceFolderPath, leftoverName(*aside, *set)) +
                                                               "” could not be removed: " + removed.error().description);
    }
    return {};
}

Result<void> moveAcrossVolumes(int fromDir, const char* fromName, int toDir, const char* toName,
                               const MoveOptions& options, const MovePaths& paths) {
    auto from = openItemPlace(fromDir, fromName);
    if (!from) return from.error();
    auto to = openItemPlace(toDir, toName);
    if (!to) return to.error();
    struct stat st;
    if (::fstatat(from->folder.get(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errnoError();
    if (!options.replaceExisting && ::fstatat(to->folder.get(), to->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return errorFor(EEXIST);
    }
    // What earlier moves left on either side, cut short while copying or while removing a source.
    detail::sweepRecordedLeftovers(to->folder.get());
    detail::sweepRecordedLeftovers(from->folder.get());
    const std::string originalName = from->name;
    for (int attempt = 1;; ++attempt) {
        bool changed = false;
        auto moved = moveCopyingOnce(*from, *to, options, paths, changed);
        if (changed && attempt < copyAttempts) continue;
        if (changed && from->name != originalName) {
            // Its own name was taken meanwhile: say where the item is now.
            const auto now = appendingPathComponent(deletingLastPathComponent(paths.from), from->name);
            return platform::Error::posix(moved.errorCode(), moved.error().description + "; it is now “" + now + "”");
        }
        return moved;
    }
}

}  // namespace

void setMoveTestHooks(MoveTestHooks hooks) noexcept {
    moveStepObserver.store(hooks.observer, std::memory_order_relaxed);
    renameNoReplaceRefused.store(hooks.withoutRenameNoReplace, std::memory_order_relaxed);
}

void removeStaleMoveLeftovers(std::string_view folderMacPath) {
    auto folder = detail::openInRoot(folderMacPath, O_RDONLY | O_DIRECTORY);
    if (folder) detail::sweepRecordedLeftovers(folder->get());
}

Result<void> removeSettingAside(std::string_view macPath, const std::function<bool(const FileStatus&)>& stillThatItem) {
    if (detail::absoluteMacPath(macPath) == "/") return errorFor(EBUSY);
    auto loc = detail::locate(macPath);
    if (!loc) return loc.error();
    auto place = openItemPlace(loc->dirfd, loc->c_name());
    if (!place) return place.error();
    return removeSettingAsideAt(place->folder.get(), place->name, deletingLastPathComponent(detail::absoluteMacPath(macPath)),
                                stillThatItem);
}

Result<void> detail::moveAt(int fromDir, const char* fromName, int toDir, const char* toName, const MoveOptions& options,
                            std::string_view fromMacPath, std::string_view toMacPath) {
    int error = 0;
    if (!options.replaceExisting) error = renameWithoutReplacing(fromDir, fromName, toDir, toName);
    else if (::renameat(fromDir, fromName, toDir, toName) != 0) error = errno;
    if (error == 0) return {};
    if (error != EXDEV) return errorFor(error);
    return moveAcrossVolumes(fromDir, fromName, toDir, toName, options, MovePaths{std::string(fromMacPath), std::string(toMacPath)});
}

}  // namespace pelko::fs
