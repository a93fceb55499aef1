// fs::OpenFile: a file inside the root held open by descriptor, for writers that hand it to a child
// process and read it back without opening the path again.
#pragma once

#include "platform/fs/Result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace pelko::fs {

class OpenFile {
public:
    /// A new, empty file opened for reading and writing with exactly `mode`. Fails (EEXIST) when
    /// anything is at the path already, a symbolic link included, so a planted link is never followed.
    static Result<OpenFile> createExclusive(std::string_view macPath, std::uint32_t mode = 0600);

    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    /// The descriptor, owned by this object (close-on-exec).
    int fd() const noexcept { return fd_; }
    /// The whole content from the start, whatever the file offset; not limited in size.
    Result<std::string> readAll() const;
    void close() noexcept;

private:
    explicit OpenFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace pelko::fs
