// Reading the program's own installed files (shipped resources) by host path.
#pragma once

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace pelko::fs {

// A library's resources are part of the installation, not of the Mac being looked at, so they are
// read on the host as they are and never mapped below the file-system root. Nothing else may use
// these: every Mac path goes through FileSystem.hpp.

/// Whether the host path (links followed) is a folder.
bool hostIsDirectory(std::string_view hostPath);
/// Whether the host path (links followed) is a regular file.
bool hostIsRegularFile(std::string_view hostPath);
/// The whole file at the host path; EFBIG when it holds more than maxBytes, EISDIR for a folder.
Result<std::string> readHostFile(std::string_view hostPath, std::uint64_t maxBytes = defaultReadLimit);

/// Appends `data` to the host file (created 0600 when missing) in one write, so lines that
/// several processes append to one log never interleave. Only for outputs a caller names by host
/// path (a log the test harness reads).
Result<void> appendToHostFile(std::string_view hostPath, std::string_view data);

/// readHostFile for a setting that must not be planted: refuses (EPERM) a file that is not owned
/// by root or this process's user, or that group or others may write. Checked on the open file.
Result<std::string> readProtectedHostFile(std::string_view hostPath, std::uint64_t maxBytes = defaultReadLimit);

}  // namespace pelko::fs
