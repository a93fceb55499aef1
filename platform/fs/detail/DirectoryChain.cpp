/*
 * Keeps the folder descriptors of a depth-first walk on a stack. `push` and `reopenTop` call
 * `trim`, which closes shallow levels once more than `maxOpen_` are open and records each closed
 * level's device and inode. `pop` and `reopenTop` reopen closed levels and keep a new descriptor
 * only when `isSameFolder` matches that record. `firstClosable_` marks where `trim` resumes, so
 * levels it has already closed are not scanned again.
 */
#include "platform/fs/detail/DirectoryChain.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pelko::fs::detail {

namespace {
// With O_DIRECTORY and O_NOFOLLOW, a link at a name fails to open instead of being followed.
constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}  // namespace

// The moved-from chain is left like a cleared one (no levels, `firstClosable_` 1), so its
// destructor closes nothing.
DirectoryChain::DirectoryChain(DirectoryChain&& other) noexcept
    : levels_(std::exchange(other.levels_, {})),
      maxOpen_(other.maxOpen_),
      openCount_(std::exchange(other.openCount_, 0)),
      reopenSteps_(std::exchange(other.reopenSteps_, 0)),
      firstClosable_(std::exchange(other.firstClosable_, 1)) {}

DirectoryChain& DirectoryChain::operator=(DirectoryChain&& other) noexcept {
    if (this != &other) {
        clear();
        levels_ = std::exchange(other.levels_, {});
        maxOpen_ = other.maxOpen_;
        openCount_ = std::exchange(other.openCount_, 0);
        reopenSteps_ = std::exchange(other.reopenSteps_, 0);
        firstClosable_ = std::exchange(other.firstClosable_, 1);
    }
    return *this;
}

void DirectoryChain::push(int fd, std::size_t pathLength) {
    levels_.push_back(Level{fd, pathLength});
    if (fd >= 0) ++openCount_;
    trim();
}

void DirectoryChain::pop() {
    if (levels_.empty()) return;
    Level& child = levels_.back();
    const std::size_t parentIndex = levels_.size() - 2;
    // The parent is reopened only when it is closed and the child is still open. With both closed,
    // the parent stays closed and is left for `reopenTop`.
    if (levels_.size() >= 2 && levels_[parentIndex].fd < 0 && child.fd >= 0) {
        // ".." is never a link; the identity check refuses a folder moved elsewhere meanwhile.
        Level& parent = levels_[parentIndex];
        int fd = ::openat(child.fd, "..", kOpenFolderFlags);
        ++reopenSteps_;
        // On a mismatch the new descriptor is closed and the parent stays closed, to be reopened
        // by name.
        if (fd >= 0 && isSameFolder(fd, parent)) {
            parent.fd = fd;
            ++openCount_;
            firstClosable_ = std::min(firstClosable_, parentIndex);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    close(child);
    levels_.pop_back();
    // Example: with `firstClosable_` 5 and 3 levels left, this gives 3. It is never below 1, since
    // level 0 is never closed.
    firstClosable_ = std::max<std::size_t>(1, std::min(firstClosable_, levels_.size()));
}

int DirectoryChain::reopenTop(std::string_view path) {
    if (levels_.empty()) return EBADF;
    const std::size_t index = levels_.size() - 1;
    if (levels_[index].fd >= 0) return 0;
    std::size_t from = index;
    while (from > 0 && levels_[from].fd < 0) --from;
    if (levels_[from].fd < 0) return EBADF;
    // The ancestor keeps its descriptor; only descriptors opened along the way are closed.
    int fd = levels_[from].fd;  // borrowed until the first step opens one of our own
    for (std::size_t j = from + 1; j <= index; ++j) {
        const std::size_t start = levels_[j - 1].pathLength;
        const std::size_t end = levels_[j].pathLength;
        // Example: parent length 2 and level length 4 in "/a/b" give "/b", which becomes "b" once
        // the slash is dropped.
        if (start > end || end > path.size()) {
            if (j > from + 1) ::close(fd);
            return EINVAL;
        }
        scratch_.assign(path.substr(start, end - start));
        if (!scratch_.empty() && scratch_.front() == '/') scratch_.erase(0, 1);
        int next = ::openat(fd, scratch_.c_str(), kOpenFolderFlags);
        ++reopenSteps_;
        // errno is saved before `close` can change it.
        const int error = errno;
        if (j > from + 1) ::close(fd);
        if (next < 0) return error;
        fd = next;
    }
    // Only the deepest level is checked. A different folder now at that name gives ENOENT.
    if (!isSameFolder(fd, levels_[index])) {
        ::close(fd);
        return ENOENT;
    }
    levels_[index].fd = fd;
    ++openCount_;
    firstClosable_ = std::min(firstClosable_, index);
    trim();
    return 0;
}

void DirectoryChain::clear() noexcept {
    for (auto& level : levels_) close(level);
    levels_.clear();
    openCount_ = 0;
    firstClosable_ = 1;
}

void DirectoryChain::trim() {
    if (levels_.empty()) return;
    const std::size_t deepest = levels_.size() - 1;
    // Example: with `maxOpen_` 32 and 33 open, this closes level 1 if it is open and stops.
    // `firstClosable_` then becomes 2.
    for (std::size_t i = std::max<std::size_t>(firstClosable_, 1); openCount_ > maxOpen_ && i < deepest; ++i) {
        Level& level = levels_[i];
        if (level.fd >= 0) {
            // Its identity is what a reopening must find again.
            struct stat st;
            // A level whose fstat fails is still closed, but unidentified, so `isSameFolder` never
            // accepts a reopening of it.
            level.identified = ::fstat(level.fd, &st) == 0;
            if (level.identified) {
                level.device = st.st_dev;
                level.inode = st.st_ino;
            }
            close(level);
        }
        firstClosable_ = i + 1;
    }
}

void DirectoryChain::close(Level& level) {
    if (level.fd < 0) return;
    ::close(level.fd);
    level.fd = -1;
    --openCount_;
}

bool DirectoryChain::isSameFolder(int fd, const Level& level) const {
    struct stat st;
    return level.identified && ::fstat(fd, &st) == 0 && st.st_dev == level.device && st.st_ino == level.inode;
}

}  // namespace pelko::fs::detail
