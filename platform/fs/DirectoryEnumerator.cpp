/*
 * Walks a folder tree depth first, keeping one Level per open folder. Each level reads all of its
 * folder's names at once into one buffer, sorts them, and hands them out one at a time through a
 * single reused Entry; the entry's path is cut back to the level's path length before each name is
 * appended. A folder returned by next() is entered only on the following call, through openat on
 * its parent's descriptor with links refused, so skipDescendants can cancel that step in between.
 * Folder descriptors sit in a DirectoryChain, which may close them and reopen them on demand.
 * Errors go to the options' handler, whose answer decides whether the walk goes on.
 */
#include "platform/fs/DirectoryEnumerator.hpp"

#include "platform/fs/Path.hpp"
#include "platform/fs/detail/DirectoryChain.hpp"
#include "platform/fs/detail/DirectoryEntries.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <vector>

namespace pelko::fs {

namespace {

// Loaded with relaxed order on every listing; only the pointer itself matters, and no other data
// is published through it.
std::atomic<DirectoryListedObserver> listedObserver{nullptr};

/// One listed name, kept in its folder's shared name buffer (no allocation per entry).
struct Item {
    std::uint32_t offset;
    std::uint32_t length;
    FileType type;
};

// DT_UNKNOWN and any value not listed give unknown, which read() then tries to resolve with an
// lstat.
FileType typeFromDirent(unsigned char t) {
    switch (t) {
        case DT_REG: return FileType::regular;
        case DT_DIR: return FileType::directory;
        case DT_LNK: return FileType::symbolicLink;
        case DT_BLK: return FileType::blockDevice;
        case DT_CHR: return FileType::characterDevice;
        case DT_FIFO: return FileType::fifo;
        case DT_SOCK: return FileType::socket;
        default: return FileType::unknown;
    }
}

/// One folder being listed; its descriptor is in the state's DirectoryChain.
struct Level {
    std::size_t pathLength = 0;  ///< length of this folder's path in the entry's path buffer
    std::string names;           ///< NUL-terminated names back to back
    std::vector<Item> items;
    // Index of the next item to hand out; items[index - 1] is the entry this level returned last.
    std::size_t index = 0;

    const char* name(const Item& item) const { return names.data() + item.offset; }
    std::string_view view(const Item& item) const { return {names.data() + item.offset, item.length}; }
};

}  // namespace

struct DirectoryEnumerator::State {
    DirectoryEnumeratorOptions options;
    std::string startPath;
    std::vector<Level> levels;
    detail::DirectoryChain folders;  ///< the descriptors of `levels`, bounded in number
    Entry entry;
    bool started = false;
    bool pendingDescend = false;  ///< the last entry is a folder to enter on the next call
    bool finished = false;
    bool hadError = false;

    // Marks the error even without a handler; returns whether to go on, which is true when no
    // handler is set.
    bool report(const std::string& path, const platform::Error& e) {
        hadError = true;
        if (!options.errorHandler) return true;
        return options.errorHandler(path, e);
    }

    /// Reads and sorts the entries of the open folder `fd` into the level.
    Result<void> read(Level& level, int fd) {
        auto listed = detail::forEachDirectoryEntry(fd, [&](const dirent& e) {
            const char* n = e.d_name;
            if (n[0] == '.' && options.skipsHiddenFiles) return;
            FileType type = typeFromDirent(e.d_type);
            // One lstat relative to the folder fills in a missing type; if it fails, the entry
            // stays unknown and is never entered.
            if (type == FileType::unknown) {
                if (auto st = detail::statusAt(fd, n, AT_SYMLINK_NOFOLLOW)) type = st->type;
            }
            std::size_t length = std::char_traits<char>::length(n);
            level.items.push_back(Item{static_cast<std::uint32_t>(level.names.size()), static_cast<std::uint32_t>(length), type});
            // length + 1 also copies the terminating NUL, so name() can hand a C string to openat
            // and statx without copying.
            level.names.append(n, length + 1);
        });
        if (!listed) return listed;
        // Byte-order comparison of the names, so for example "B" sorts before "a".
        std::sort(level.items.begin(), level.items.end(),
                  [&level](const Item& a, const Item& b) { return level.view(a) < level.view(b); });
        return {};
    }

    /// Pushes a level for the open folder at the path currently in entry.path.
    bool push(detail::Fd fd) {
        Level level;
        level.pathLength = entry.path.size();
        // A folder that cannot be listed is reported and not pushed; the result is the handler's
        // choice to go on.
        if (auto r = read(level, fd.get()); !r) return report(entry.path, r.error());
        if (const auto observe = listedObserver.load(std::memory_order_relaxed)) observe(entry.path);
        // The chain takes the descriptor only after a successful listing; on failure the Fd still
        // owns it and closes it.
        folders.push(fd.release(), level.pathLength);
        levels.push_back(std::move(level));
        return true;
    }

    void pop() {
        // Levels and the chain are pushed and popped together, so folders.top() belongs to
        // levels.back().
        levels.pop_back();
        folders.pop();
    }
};

DirectoryEnumerator::DirectoryEnumerator(std::string_view macPath, DirectoryEnumeratorOptions options)
    : s_(std::make_unique<State>()) {
    s_->options = std::move(options);
    s_->startPath = detail::absoluteMacPath(macPath);
}

DirectoryEnumerator::~DirectoryEnumerator() = default;
DirectoryEnumerator::DirectoryEnumerator(DirectoryEnumerator&&) noexcept = default;
DirectoryEnumerator& DirectoryEnumerator::operator=(DirectoryEnumerator&&) noexcept = default;

const DirectoryEnumerator::Entry* DirectoryEnumerator::next() {
    State& s = *s_;
    if (s.finished) return nullptr;
    if (!s.started) {
        s.started = true;
        s.entry.path = s.startPath;
        // The start is opened by path, so a link there is followed; every folder below is opened
        // with O_NOFOLLOW.
        auto fd = detail::openInRoot(s.startPath, O_RDONLY | O_DIRECTORY);
        if (!fd) {
            s.report(s.startPath, fd.error());
            s.finished = true;
            return nullptr;
        }
        if (!s.push(std::move(*fd))) {
            s.finished = true;
            return nullptr;
        }
    } else if (s.pendingDescend) {
        s.pendingDescend = false;
        Level& parent = s.levels.back();
        // index has already moved past the folder just returned, so the folder to enter is at
        // index - 1.
        const Item& item = parent.items[parent.index - 1];
        int fd = ::openat(s.folders.top(), parent.name(item), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // A folder that cannot be opened is skipped after reporting it; its own entry has
            // already been returned.
            if (!s.report(s.entry.path, detail::errnoError())) {
                s.finished = true;
                return nullptr;
            }
        } else if (!s.push(detail::Fd(fd))) {
            s.finished = true;
            return nullptr;
        }
    }
    while (!s.levels.empty()) {
        Level& level = s.levels.back();
        // A finished level is dropped, and the walk resumes in its parent at the item after this
        // folder.
        if (level.index >= level.items.size()) {
            s.pop();
            continue;
        }
        if (s.folders.top() < 0) {
            // Closed to spare descriptors and not found again through its child's "..".
            if (int error = s.folders.reopenTop(s.entry.path)) {
                // Reports the folder's own path, cut from the entry path, which still ends in the
                // last name returned from that folder.
                const bool goOn = s.report(s.entry.path.substr(0, level.pathLength), detail::errorFor(error));
                s.pop();
                if (goOn) continue;
                s.finished = true;
                return nullptr;
            }
        }
        const Item& item = level.items[level.index++];
        std::string_view name = level.view(item);
        // Rebuilds the path in place: for the root "/" (pathLength 1) no slash is added, giving
        // "/x"; for "/a" (pathLength 2) the result is "/a/x".
        s.entry.path.resize(level.pathLength);
        if (s.entry.path.size() != 1) s.entry.path += '/';
        s.entry.path += name;
        // name views the tail of entry.path, so it stays valid only until the next call rewrites
        // the path.
        s.entry.name = std::string_view(s.entry.path).substr(s.entry.path.size() - name.size());
        s.entry.type = item.type;
        // A direct child of the start lies in the first level, so its depth is 1.
        s.entry.depth = s.levels.size();
        // Only schedules the descent; skipDescendants clears this flag before the next call.
        s.pendingDescend = s.options.recursive && item.type == FileType::directory &&
                           !(s.options.skipsPackageDescendants && hasPackageExtension(name));
        return &s.entry;
    }
    s.finished = true;
    return nullptr;
}

void DirectoryEnumerator::skipDescendants() { s_->pendingDescend = false; }

Result<FileStatus> DirectoryEnumerator::status() const {
    const State& s = *s_;
    // Before the first entry, after the end, or in a level that has returned nothing yet, there is
    // no entry to stat, so the answer is ENOENT.
    if (s.levels.empty() || !s.started || s.finished) return detail::errorFor(ENOENT);
    const Level& level = s.levels.back();
    if (level.index == 0) return detail::errorFor(ENOENT);
    // A descriptor the chain has closed is not reopened here, so the call fails with EBADF.
    if (s.folders.top() < 0) return detail::errorFor(EBADF);
    return detail::statusAt(s.folders.top(), level.name(level.items[level.index - 1]), AT_SYMLINK_NOFOLLOW);
}

bool DirectoryEnumerator::hadError() const noexcept { return s_->hadError; }

void setDirectoryListedObserver(DirectoryListedObserver observer) noexcept {
    listedObserver.store(observer, std::memory_order_relaxed);
}

}  // namespace pelko::fs
