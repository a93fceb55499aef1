// The operations of platform/fs: every read and change of the disk, on Mac paths inside the root.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Result.hpp"
#include "platform/fs/Root.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::fs {

/// Facts of the item itself (a link is not followed).
Result<FileStatus> lstat(std::string_view macPath);
/// Facts of the item a link leads to (inside the root).
Result<FileStatus> stat(std::string_view macPath);

/// Whether something is at the path; with followLinks, a dangling link does not exist.
bool exists(std::string_view macPath, bool followLinks = true);
/// Whether the path (links followed) is a folder.
bool isDirectory(std::string_view macPath);
/// Whether the path (links followed) is a regular file this process may execute.
bool isExecutableFile(std::string_view macPath);

/// The target text of a symbolic link, unchanged.
Result<std::string> readlink(std::string_view macPath);

/// The path with every link resolved inside the root, component by component: absolute targets
/// are taken inside the root, a ".." after a link steps back from the link's target (as the kernel
/// reads the path) and never climbs out, and a missing tail is kept (standardized). ELOOP once
/// more than 40 links were followed in the whole resolution.
Result<std::string> resolveSymlinks(std::string_view macPath);

/// hostPath(resolveSymlinks(macPath)): a host path that the kernel resolves exactly as the root
/// does, for handing to a child process or a host-path walker that may follow links.
Result<std::string> resolvedHostPath(std::string_view macPath);

/// Names in a folder (hidden ones included, "." and ".." not), sorted by byte order.
Result<std::vector<std::string>> listDirectory(std::string_view macPath);

/// Default cap of readFile.
inline constexpr std::uint64_t defaultReadLimit = 64ull * 1024 * 1024;
/// The whole file; EFBIG when it holds more than maxBytes.
Result<std::string> readFile(std::string_view macPath, std::uint64_t maxBytes = defaultReadLimit);

/// A file's content with its facts, taken from the descriptor it was read through before reading.
struct FileContent {
    FileStatus status;
    /// None when the file holds more than the limit it was read with (it is then not read).
    std::optional<std::string> bytes;
};
/// The file (links followed) and its facts, for a writer that replaces only the file it read
/// (replaceFile). The errors of readFile, but for a file larger than maxBytes.
Result<FileContent> readFileWithStatus(std::string_view macPath, std::uint64_t maxBytes = defaultReadLimit);

struct WriteOptions {
    /// Write a temporary file in the same folder, fsync it and rename it over the path, so readers
    /// see the old or the new content, never a part.
    bool atomic = true;
    std::uint32_t mode = 0644;  ///< for a new file, before the umask
};
Result<void> writeFile(std::string_view macPath, std::string_view data, WriteOptions options = {});

/// What an atomic write may replace: the file a read gave the facts of (FileContent::status), a
/// link the read found leading nowhere (its own facts, lstat), or, with none, nothing (the write
/// only takes a free name).
struct Replaceable {
    std::optional<FileStatus> file;
};
/// An atomic write (as writeFile's) whose rename replaces only `replaceable`, unchanged since it was
/// read (links followed, as the read did; a link that led nowhere while it is the same link and
/// still does): anything else at the path fails the write with EBUSY,
/// and nothing is written. Others take no lock of ours: this is checked just before the rename,
/// the latest moment a rename allows; a program that opened the file before then may still write
/// into the replaced file after.
Result<void> replaceFile(std::string_view macPath, std::string_view data, const Replaceable& replaceable,
                         std::uint32_t mode = 0644);

struct CreateDirectoryOptions {
    bool withIntermediateDirectories = true;  ///< create missing parents; an existing folder is fine
    /// Exact permission bits for the folders created (no umask); none means 0777 less the umask.
    std::optional<std::uint32_t> mode = std::nullopt;
};
Result<void> createDirectory(std::string_view macPath, CreateDirectoryOptions options = {});

/// A symbolic link at macPath whose text is target (unchanged: absolute targets mean Mac paths).
Result<void> createSymlink(std::string_view macPath, std::string_view target);
/// A hard link at macPath to the existing item.
Result<void> createHardLink(std::string_view macPath, std::string_view existingMacPath);

/// Removes one item without following it: a file or link is unlinked, a folder must be empty.
Result<void> remove(std::string_view macPath);
/// rmdir: removes a folder only if it is empty; never removes a file or link (ENOTDIR).
Result<void> removeEmptyDirectory(std::string_view macPath);
/// Removes an item and, for a folder, everything below it; links are removed, never followed. The
/// item is opened once and emptied through that descriptor: should it be renamed meanwhile, it is
/// still what is emptied, and whatever took its name stays (the call fails, ESTALE).
Result<void> removeAll(std::string_view macPath);

/// A move across volumes at the moment its copy is whole: the facts of the source and of the copy.
struct MovedCopy {
    FileStatus source;
    FileStatus copy;  ///< still under its temporary name; the same item once in place
};

struct MoveOptions {
    bool replaceExisting = false;  ///< without it an existing destination fails with EEXIST
    /// Across volumes only: called once the copy is whole and durable, just before it is put in
    /// place, so that a caller can record how to recognise both should its process end before the
    /// source is gone. An error ends the move there: the copy is removed and the source kept.
    std::function<Result<void>(const MovedCopy&)> beforePlacing = {};
};
/// Renames without ever leaving the item half in one place. Across volumes it copies (links as
/// links; owners where this process may set them, else without set-ID bits; modes, dates, user
/// attributes and holes kept; sockets inside a folder left out) into a hidden folder beside the
/// destination, makes the copy durable, checks that the source (all a folder holds) did not change since its copy began
/// (copying again, at most three times in all, else EBUSY), renames the copy into place and only then
/// sets the source aside (into a folder beside it only this process's user may write, or on a full
/// volume under a hidden name of its own) and removes it, through what it held once set aside. A source that cannot be set aside and removed fails the move
/// before its copy is placed, as does one flagged to stay (immutable or append-only: an entry, a
/// folder it holds, or the folder that holds it; EPERM). A removal that fails once begun leaves the
/// copy in place and fails the call, naming what is left where. Stale leftovers of earlier moves
/// of this user out of or into either folder go first (removeStaleMoveLeftovers): the user's
/// private record of leftovers names them, never a name or an attribute. Root's copy in another user's
/// folder becomes that user's once it is whole: what a root process ended then leaves there is the
/// user's to remove.
Result<void> move(std::string_view fromMacPath, std::string_view toMacPath, MoveOptions options = {});

/// chmod of the item itself (never through a link).
Result<void> setPermissions(std::string_view macPath, std::uint32_t mode);

/// Sets the modification date of the item itself (never through a link).
Result<void> setModificationDate(std::string_view macPath, FileStatus::TimePoint date);
/// chown of the item itself (never through a link).
Result<void> setOwner(std::string_view macPath, std::uint32_t uid, std::uint32_t gid);

/// A new private (0700) folder in the temporary folder, named prefix + random text; its Mac path.
Result<std::string> makeTemporaryDirectory(std::string_view prefix = "pelko.");

}  // namespace pelko::fs
