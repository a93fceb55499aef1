// The process-wide root that maps Mac paths onto the host, and the home and temporary folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelko::fs {

/// The host folder that Mac "/" stands for: "/" by default, PELKO_ROOT when set, or the innermost
/// ScopedRootOverride. Always absolute, without a trailing slash except for "/" itself.
std::string root();

/// Whether the root is the host's own "/" (Mac paths are then host paths).
bool rootIsHostRoot();

/// What is wrong with PELKO_ROOT, naming its value: set, but not an absolute path to an existing
/// folder. None when it is good, unset or empty (the host's "/").
std::optional<std::string> rootSettingProblem();

/// Every program's first step: with a bad PELKO_ROOT, says so on standard error (after `program`
/// and ": ", when given) and exits with status 64, before anything is read or made below a root
/// nobody meant.
void exitOnBadRootSetting(std::string_view program);

/// The host path of a Mac path, lexically: the path is standardized first, so ".." never climbs
/// above the root. Links inside the root are not followed here; for a path handed to a child
/// process, use resolvedHostPath (FileSystem.hpp) when the tool might follow an absolute link.
/// A relative path is taken relative to "/".
std::string hostPath(std::string_view macPath);

/// The Mac path of a host path at or below the root; none for a host path outside it.
std::optional<std::string> macPathFromHost(std::string_view hostPath);

/// The process's working directory as a Mac path; none when it lies outside the root or cannot
/// be read.
std::optional<std::string> currentDirectory();

/// Moves the root for its lifetime (tests). Nests; restores the previous root when destroyed.
/// Not meant to be created while other threads use the file system.
class ScopedRootOverride {
public:
    explicit ScopedRootOverride(std::string_view hostRoot);
    ~ScopedRootOverride();
    ScopedRootOverride(const ScopedRootOverride&) = delete;
    ScopedRootOverride& operator=(const ScopedRootOverride&) = delete;

private:
    const void* previous_;
    const void* mine_;
};

/// The home folder: HOME read as a Mac path (standardized), else the user database's entry.
std::string homeDirectory();

/// The temporary folder: TMPDIR read as a Mac path (standardized), else "/tmp".
std::string temporaryDirectory();

}  // namespace pelko::fs
