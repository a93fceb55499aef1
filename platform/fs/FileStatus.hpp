// fs::FileStatus: the facts of one item as lstat/stat report them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelko::fs {

enum class FileType : std::uint8_t { regular, directory, symbolicLink, blockDevice, characterDevice, fifo, socket, unknown };

std::string_view toString(FileType type) noexcept;

struct FileStatus {
    using TimePoint = std::chrono::system_clock::time_point;

    FileType type = FileType::unknown;
    std::uint64_t size = 0;           ///< logical bytes (st_size)
    std::uint64_t allocatedSize = 0;  ///< st_blocks * 512
    std::uint64_t linkCount = 0;
    std::uint64_t device = 0;  ///< st_dev
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;  ///< st_mode: type and permission bits
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::optional<TimePoint> creationDate;  ///< birth time, where the file system keeps one
    TimePoint modificationDate{};
    TimePoint accessDate{};
    TimePoint statusChangeDate{};

    bool isDirectory() const noexcept { return type == FileType::directory; }
    bool isRegularFile() const noexcept { return type == FileType::regular; }
    bool isSymbolicLink() const noexcept { return type == FileType::symbolicLink; }
    /// The permission bits (mode & 07777).
    std::uint32_t permissions() const noexcept { return mode & 07777u; }
    /// Whether isUnchangedSince compares the change time; a new link or mode moves it though the
    /// content stays the same.
    enum class ChangeTime : bool { compared, ignored };
    /// Whether these are the facts of `earlier`'s item, unchanged since: the same device and inode,
    /// size, modification and (unless ignored) change times.
    bool isUnchangedSince(const FileStatus& earlier, ChangeTime changeTime = ChangeTime::compared) const noexcept {
        return device == earlier.device && inode == earlier.inode && size == earlier.size &&
               modificationDate == earlier.modificationDate &&
               (changeTime == ChangeTime::ignored || statusChangeDate == earlier.statusChangeDate);
    }
};

}  // namespace pelko::fs
