// TreeWalker: a depth-first, physical walk of a folder tree in the manner of fts, reporting Mac paths.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/Result.hpp"
#include "platform/fs/WalkRoot.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pelko::fs {

/// What an entry of a walk is, in the terms of fts_info.
enum class TreeWalkInfo : std::uint8_t {
    directory,            ///< FTS_D: a folder, before its contents
    directoryCycle,       ///< FTS_DC: a folder that is one of its own ancestors; not entered
    other,                ///< FTS_DEFAULT: neither file, folder nor link (device, pipe, socket)
    unreadableDirectory,  ///< FTS_DNR: a folder whose contents cannot be listed; no post-order visit follows
    error,                ///< FTS_ERR: the folder changed between its status and its opening; not entered
    file,                 ///< FTS_F: a regular file
    noStat,               ///< FTS_NS: an entry whose status cannot be read
    directoryPostorder,   ///< FTS_DP: a folder, after its contents (or at once when skipped or on another device)
    symbolicLink,         ///< FTS_SL: a link; links are never followed below the root
    danglingLink,         ///< FTS_SLNONE: a root given through a link whose target is missing (comfollow only)
};

/// The switches of a walk. A walk is always physical (links below the root are reported, never
/// followed) and never changes the working directory.
struct TreeWalkOptions {
    bool comfollow = false;  ///< follow the root itself when it is a link
    bool xdev = false;       ///< do not enter folders on another device than the root
    /// Leave the dates out of the statuses of the entries below the root (they stay at the
    /// epoch, with no creation date): a walk that only adds up sizes asks the file system for less.
    bool withoutDates = false;
};

/// One entry of a walk. Its views stay valid until the next read.
struct TreeWalkEntry {
    TreeWalkInfo info = TreeWalkInfo::noStat;
    int level = 0;        ///< 0 for the root, 1 for its children, ...
    int errorNumber = 0;  ///< errno for noStat, unreadableDirectory and error; else 0
    std::string_view path;  ///< Mac path: the root as given, then "/" and the names below it
    std::string_view name;  ///< the last component; the whole path for the root
    bool hasStat = false;   ///< false for noStat
    FileStatus status;      ///< lstat facts (stat facts for a followed root); empty without them
    /// The open folder that holds the entry, for queries relative to it inside platform/fs (see
    /// readCloneAttributes); `name` is then NUL-terminated. -1 where none is at hand: the root, and a
    /// folder's post-order visit after its contents.
    int folderDescriptor = -1;
};

/// Whether a walk meets path `a` before path `b` (both below its root): a folder comes before its
/// contents, and the entries of a folder in ascending byte order of their names.
bool precedesInWalkOrder(std::string_view a, std::string_view b) noexcept;

class TreeWalker {
public:
    /// Starts a walk at an absolute Mac path. Nothing is read until the first `read`. Fails with a
    /// POSIX error for an empty path (ENOENT), a path holding NUL or not starting with "/" (EINVAL).
    static Result<TreeWalker> open(std::string_view rootPath, TreeWalkOptions options = {});
    /// Starts a walk of the item a WalkRoot holds, reported at its path (comfollow has no say: the
    /// root was followed when opened). Nothing is looked up by name above the root.
    static Result<TreeWalker> open(const WalkRoot& root, TreeWalkOptions options = {});

    TreeWalker(TreeWalker&&) noexcept;
    TreeWalker& operator=(TreeWalker&&) noexcept;
    ~TreeWalker();

    /// The next entry, or nullptr when the walk is over. Entries of a folder come in ascending
    /// byte order of their names. After nullptr, `readError` tells a walk cut short (else 0).
    /// Statuses are read a few entries ahead, never past a folder not yet entered.
    const TreeWalkEntry* read();

    /// Do not enter the folder just returned as `directory`: the next read reports its
    /// post-order visit. Has no effect on any other entry.
    void skipDescendants();

    /// Hands the folder just returned as `directory` to a new walker, which another thread may
    /// run: it reports what this walk would have reported for the folder from here on (its
    /// contents and post-order visit, or why it cannot be entered), with the same paths and
    /// levels, and tests for cycles against the folders above it too. This walker goes on as
    /// after skipDescendants. Fails with EINVAL for any other entry and for the walk's root.
    Result<TreeWalker> splitOff();

    /// Entries of the folder being listed that this walk has not reported yet (0 outside one).
    std::size_t entriesLeftInFolder() const;

    /// Hands the later half of those entries to a new walker, which another thread may run: it
    /// reports them as this walk would have (same paths and levels, the folders below them
    /// entered), tests for cycles against the folders above, and ends without the folder's
    /// post-order visit, which this walk still reports after the earlier half. One huge folder
    /// is so shared out like many small ones. Fails with EINVAL when fewer than two are left or the
    /// folder is closed for the moment (on the way back up a deep tree).
    Result<TreeWalker> splitOffLaterEntries();

    /// errno of the failure that ended the walk early, 0 when it ended normally.
    int readError() const;

    /// The work done so far, in units of about one system call: reads, names listed, folders
    /// opened and reopened. It grows with the walk's cost where the entries do not (a huge
    /// folder's listing, folders reopened on the way back up), so deadlines are checked by it.
    std::uint64_t work() const;

private:
    struct Impl;
    explicit TreeWalker(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelko::fs
