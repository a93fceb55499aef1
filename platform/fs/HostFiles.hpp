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

/// Whether only root can change what lies at the host path (which names no link): it and every
/// folder above it are owned by root and writable by no one else, a folder others may write to
/// counting only when it is sticky (others may then not move or replace root's entries in it).
bool onlyRootCanChange(std::string_view hostPath);

/// Whether the host path (links followed) is a folder.
bool hostIsDirectory(std::string_view hostPath);
/// Whether the host path (links followed) is a regular file.
bool hostIsRegularFile(std::string_view hostPath);
/// The whole file at the host path; EFBIG when it holds more than maxBytes, EISDIR for a folder.
Result<std::string> readHostFile(std::string_view hostPath, std::uint64_t maxBytes = defaultReadLimit);

/// A host file mapped read-only, unmapped when this goes away. Its pages are read as they are
/// first used, with no copy: for a large installed file read once at start (the vendor catalog).
/// Installed files are replaced by a rename, which leaves a mapping as it was.
class MappedHostFile {
public:
    MappedHostFile(MappedHostFile&& other) noexcept;
    MappedHostFile& operator=(MappedHostFile&& other) noexcept;
    MappedHostFile(const MappedHostFile&) = delete;
    MappedHostFile& operator=(const MappedHostFile&) = delete;
    ~MappedHostFile();

    std::string_view bytes() const { return {static_cast<const char*>(address_), size_}; }

private:
    friend Result<MappedHostFile> mapHostFile(std::string_view hostPath, std::uint64_t maxBytes);
    MappedHostFile(void* address, std::size_t size) : address_(address), size_(size) {}
    void* address_ = nullptr;  ///< none for an empty file
    std::size_t size_ = 0;
};

/// The whole file at the host path, mapped; fails as readHostFile does.
Result<MappedHostFile> mapHostFile(std::string_view hostPath, std::uint64_t maxBytes = defaultReadLimit);

/// Appends `data` to the host file (created 0600 when missing) in one write, so lines that
/// several processes append to one log never interleave. Only for outputs a caller names by host
/// path (a log the test harness reads).
Result<void> appendToHostFile(std::string_view hostPath, std::string_view data);

/// readHostFile for a setting that must not be planted: refuses (EPERM) a file that is not owned
/// by root or this process's user, or that group or others may write. Checked on the open file.
Result<std::string> readProtectedHostFile(std::string_view hostPath, std::uint64_t maxBytes = defaultReadLimit);

}  // namespace pelko::fs
