// fs::WalkRoot: the root of a walk, opened once, so that what is decided about it and what is
// walked are the same item.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/Result.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace pelko::fs {

class TreeWalker;
class WalkRoot;

namespace detail {
/// The item named in an open folder as a walk's root, never through a link, reported at `macPath`;
/// an empty name stands for the item `dirfd` holds itself.
Result<WalkRoot> walkRootAt(int dirfd, const char* name, std::string macPath);
}  // namespace detail

/// A walk's root opened once, its links followed (inside the root), and named by the canonical path
/// of what was opened: what is decided about it and what is walked are then the same item,
/// whatever is renamed meanwhile, where a path would be looked up again and may lead elsewhere.
class WalkRoot {
public:
    /// Opens what the Mac path leads to: the errors of opening it (ENOENT when nothing is there,
    /// ELOOP when its links loop, EINVAL for a path holding NUL).
    static Result<WalkRoot> open(std::string_view macPath);

    WalkRoot(WalkRoot&& other) noexcept;
    WalkRoot& operator=(WalkRoot&& other) noexcept;
    WalkRoot(const WalkRoot&) = delete;
    WalkRoot& operator=(const WalkRoot&) = delete;
    ~WalkRoot();

    /// The canonical Mac path of the item opened.
    const std::string& path() const noexcept { return path_; }
    /// Its status when it was opened.
    const FileStatus& status() const noexcept { return status_; }

private:
    friend class TreeWalker;  // walks from the descriptor
    friend Result<WalkRoot> detail::walkRootAt(int dirfd, const char* name, std::string macPath);
    WalkRoot(int fd, std::string path, FileStatus status) : fd_(fd), path_(std::move(path)), status_(std::move(status)) {}
    int fd_ = -1;  ///< O_PATH
    std::string path_;
    FileStatus status_;
};

}  // namespace pelko::fs
