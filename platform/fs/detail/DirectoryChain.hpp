// Internal: the open folders from the top of a depth-first walk down to the folder at hand, with a
// bounded number of descriptors, shared by the tree walker, the enumerator, removing and copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::fs::detail {

/// A stack of folders, each pushed as an open descriptor. At most `maxOpen` stay open: the top
/// folder and the deepest ones are kept, the shallower ones (but the first) are closed, so depth
/// costs no descriptors. Going back up reopens a closed parent through ".." of the folder being
/// left, taken only when it is the very folder listed before, so a walk stays linear in its
/// folders; a parent that cannot be reopened so is reopened by name with `reopen`.
class DirectoryChain {
public:
    static constexpr std::size_t defaultMaxOpen = 32;

    explicit DirectoryChain(std::size_t maxOpen = defaultMaxOpen) : maxOpen_(maxOpen < 2 ? 2 : maxOpen) {}
    ~DirectoryChain() { clear(); }
    DirectoryChain(DirectoryChain&& other) noexcept;
    DirectoryChain& operator=(DirectoryChain&& other) noexcept;
    DirectoryChain(const DirectoryChain&) = delete;
    DirectoryChain& operator=(const DirectoryChain&) = delete;

    std::size_t depth() const noexcept { return levels_.size(); }
    bool empty() const noexcept { return levels_.empty(); }
    /// Descriptors open now (never more than maxOpen, plus one while a folder is reopened).
    std::size_t openCount() const noexcept { return openCount_; }
    /// Folders opened so far to reopen a level (through ".." or by a name), for measuring work.
    std::uint64_t reopenSteps() const noexcept { return reopenSteps_; }

    /// Adds the open folder `fd` (owned from now on) below the deepest one. `pathLength` is the
    /// length of its path in the caller's path text, which `reopen` reads names from.
    void push(int fd, std::size_t pathLength);
    /// The descriptor of the folder at `index`, or -1 while it is closed.
    int fd(std::size_t index) const noexcept { return levels_[index].fd; }
    /// The descriptor of the deepest folder, or -1 while it is closed.
    int top() const noexcept { return levels_.back().fd; }
    /// Leaves the deepest folder, reopening its parent through ".." first when that is closed.
    void pop();
    /// Opens the deepest folder again, if it is closed, from its nearest open ancestor, one name
    /// of `path` at a time without following links (a level's name is the text between its
    /// parent's path length and its own, less a leading "/"), and checks that it is the same
    /// folder as before. 0 or the errno.
    int reopenTop(std::string_view path);
    /// Closes everything.
    void clear() noexcept;

private:
    struct Level {
        int fd = -1;
        std::size_t pathLength = 0;
        bool identified = false;  ///< device and inode recorded (when the level was closed)
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };

    /// Closes the shallowest open levels (never the first nor the deepest) while over the bound.
    void trim();
    void close(Level& level);
    bool isSameFolder(int fd, const Level& level) const;

    std::vector<Level> levels_;
    std::size_t maxOpen_;
    std::size_t openCount_ = 0;
    std::uint64_t reopenSteps_ = 0;
    std::size_t firstClosable_ = 1;  ///< every level from the second up to this one is closed
    std::string scratch_;
};

}  // namespace pelko::fs::detail
