// fs::MoveStep and fs::setMoveTestHooks: the named steps of a move, at which a test can stop its
// process to see what each step leaves behind.
#pragma once

namespace pelko::fs {

enum class MoveStep {
    copying,             ///< across volumes: part of the copy is written in its temporary folder
    copied,              ///< across volumes: the whole copy is durable there; beforePlacing not yet called
    placing,             ///< across volumes: beforePlacing has run; the copy is about to be put in place
    placed,              ///< across volumes: the copy is in place and the source untouched
    settingAside,        ///< an item to set aside is held and checked, its name not yet renamed aside
    renamedAside,        ///< that name is renamed aside; what it names there not yet held
    setAside,            ///< across volumes: the source is set aside, not yet checked again nor removed
    removingSource,      ///< across volumes: the source, set aside, is partly removed
    destinationClaimed,  ///< without RENAME_NOREPLACE: the destination's name is held, the item not there yet
    sweeping,            ///< a leftover of an earlier move is recognised and held, not yet removed
    temporaryMade,       ///< across volumes: a hidden folder of the move is made beside an item, not yet opened
    temporaryFoundEmpty, ///< across volumes: that folder is held and found empty, not yet closed to others
    recordMade,          ///< a leftover's record is made, still empty: neither locked nor written
};

/// Called at each step of every move in this process.
using MoveStepObserver = void (*)(MoveStep);

/// For tests only; the defaults (what a program runs with) observe nothing and change nothing.
struct MoveTestHooks {
    MoveStepObserver observer = nullptr;
    /// Move as on a file system that refuses RENAME_NOREPLACE.
    bool withoutRenameNoReplace = false;
};
void setMoveTestHooks(MoveTestHooks hooks) noexcept;

}  // namespace pelko::fs
