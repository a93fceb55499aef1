// The walk's floor: getdents64 and statx relative to the open folder, no sorting, no paths, each
// multiply-linked file once. The baseline the tree walks and the storage pass are held against.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bench {

struct BareWalk {
    std::unordered_set<std::uint64_t> seen;  ///< inodes of multiply-linked files; one device
    std::int64_t blocks = 0;                 ///< 512-byte blocks of the files counted
    std::int64_t entries = 0;                ///< entries below the root
    std::vector<char> buffer = std::vector<char>(64 * 1024);

    /// Walks the open folder `fd` and closes it.
    void walk(int fd) {
        std::vector<std::string> folders;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (long pos = 0; pos < n;) {
                const char* record = buffer.data() + pos;
                std::uint16_t length;
                std::memcpy(&length, record + 16, sizeof length);
                const char* name = record + 19;
                pos += length;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                ++entries;
                struct statx facts;
                if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                            STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_BLOCKS, &facts) != 0) {
                    continue;
                }
                if (S_ISDIR(facts.stx_mode)) {
                    folders.emplace_back(name);
                } else if (S_ISREG(facts.stx_mode) && (facts.stx_nlink < 2 || seen.insert(facts.stx_ino).second)) {
                    blocks += static_cast<std::int64_t>(facts.stx_blocks);
                }
            }
        }
        for (const auto& folder : folders) {
            const int child = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walk(child);
        }
        ::close(fd);
    }

    /// Walks the folder at a host path; the allocated bytes of its files.
    std::int64_t walkPath(const std::string& hostPath) {
        const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) walk(fd);
        return blocks * 512;
    }
};

}  // namespace bench
