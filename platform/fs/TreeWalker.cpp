#include "platform/fs/TreeWalker.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/detail/DirectoryChain.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelko::fs {

namespace {

// Folders kept open at once: the root and the deepest ones. The others are closed and reopened
// on the way back up, so a very deep tree cannot exhaust the process's descriptors.
constexpr std::size_t kMaxOpenDirectories = 48;
constexpr std::size_t kDirentBufferSize = 64 * 1024;
// Statuses read at once, ahead of their entries' reports.
constexpr std::size_t kReadAhead = 64;

// Layout of struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
constexpr std::size_t kDirentReclenOffset = 16;
constexpr std::size_t kDirentNameOffset = 19;

constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

TreeWalkInfo infoForType(FileType type) {
    switch (type) {
        case FileType::directory: return TreeWalkInfo::directory;
        case FileType::regular: return TreeWalkInfo::file;
        case FileType::symbolicLink: return TreeWalkInfo::symbolicLink;
        default: return TreeWalkInfo::other;
    }
}

bool sameIdentity(const FileStatus& a, const FileStatus& b) { return a.device == b.device && a.inode == b.inode; }

}  // namespace

struct TreeWalker::Impl {
    /// One folder being listed.
    struct Level {
        FileStatus status;           ///< the folder's own status
        std::size_t pathLength = 0;  ///< length of the folder's path in the path buffer
        std::string names;           ///< the children's names, each after a byte of its length and followed by NUL
        std::vector<std::uint32_t> order;  ///< offsets into `names`, sorted by name
        std::size_t next = 0;        ///< index into `order` of the next child to report

        /// Adds a name; false when the offsets would overflow.
        bool add(const char* name, std::size_t length) {
            if (names.size() > UINT32_MAX - NAME_MAX - 3) return false;
            // Names are at most NAME_MAX bytes on Linux; a longer one is measured again when read.
            names.push_back(static_cast<char>(std::min<std::size_t>(length, kLengthUnknown)));
            order.push_back(static_cast<std::uint32_t>(names.size()));
            names.append(name, length + 1);
            return true;
        }
        std::size_t lengthAt(std::uint32_t offset) const {
            const auto length = static_cast<unsigned char>(names[offset - 1]);
            return length < kLengthUnknown ? length : std::strlen(names.data() + offset);
        }
        static constexpr std::size_t kLengthUnknown = 255;

        /// A status read ahead of its entry's report: 0 or the errno of the read.
        struct Ahead {
            int error = 0;
            FileStatus status;
        };
        std::vector<Ahead> ahead;     ///< of order[aheadFirst, aheadFirst + aheadCount); the rest keep their storage
        std::size_t aheadFirst = 0;
        std::size_t aheadCount = 0;
    };

    enum class State { start, afterDirectory, afterEntry, done };

    std::string rootPath;
    TreeWalkOptions options;
    State state = State::start;
    bool skipRequested = false;
    int readError = 0;

    std::string pathBuffer;
    std::vector<Level> levels;  ///< levels[0 .. depth) are active; later ones keep their capacity
    std::size_t depth = 0;
    detail::DirectoryChain folders{kMaxOpenDirectories};  ///< the descriptors of levels[0 .. depth)
    std::uint64_t work = 0;  ///< see TreeWalker::work; the chain counts its reopenings itself
    std::uint64_t rootDevice = 0;

    // A walker split off another starts at a folder below that walk's root (see splitOff).
    int baseLevel = 0;  ///< the level of its first folder in the walk it came from
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ancestors;  ///< device and inode of the folders above
    int splitDescriptor = -1;  ///< the first folder, opened by the walk it came from
    int splitError = 0;        ///< why that opening failed
    bool partOfFirstFolder = false;  ///< given some entries of its first folder: that folder's post-order visit is not its own

    int rootDescriptor = -1;  ///< the root as a WalkRoot opened it (O_PATH), when it was given so
    FileStatus rootStatus;    ///< its status then

    ~Impl() {
        if (splitDescriptor >= 0) ::close(splitDescriptor);
        if (rootDescriptor >= 0) ::close(rootDescriptor);
    }

    TreeWalkEntry entry;
    std::vector<char> direntBuffer;

    void setEntry(TreeWalkInfo info, int level, int error, std::string_view name, int folderDescriptor = -1) {
        entry.info = info;
        entry.folderDescriptor = folderDescriptor;
        entry.level = level;
        entry.errorNumber = error;
        entry.path = std::string_view(pathBuffer);
        entry.name = name;
    }

    void setStatus(FileStatus status) {
        entry.hasStat = true;
        entry.status = std::move(status);
    }

    void clearStatus() {
        entry.hasStat = false;
        entry.status = FileStatus{};
    }

    const TreeWalkEntry* fail(int error) {
        readError = error;
        state = State::done;
        return nullptr;
    }

    /// Opens the root folder inside the file-system root (intermediate links resolve inside it).
    int openRoot(int& fd) {
        if (rootDescriptor >= 0) {
            fd = ::openat(rootDescriptor, ".", kOpenDirectoryFlags);
            return fd < 0 ? errno : 0;
        }
        int flags = kOpenDirectoryFlags & (options.comfollow ? ~O_NOFOLLOW : ~0);
        auto opened = detail::openInRoot(rootPath, flags);
        if (!opened) return opened.errorCode() != 0 ? opened.errorCode() : EIO;
        fd = opened->release();
        return 0;
    }

    const TreeWalkEntry* readRoot() {
        pathBuffer.assign(rootPath);
        if (rootDescriptor >= 0) {
            const TreeWalkInfo info = infoForType(rootStatus.type);
            rootDevice = rootStatus.device;
            setStatus(rootStatus);
            setEntry(info, 0, 0, pathBuffer);
            state = info == TreeWalkInfo::directory ? State::afterDirectory : State::afterEntry;
            return &entry;
        }
        auto status = fs::lstat(rootPath);
        if (!status) {
            clearStatus();
            setEntry(TreeWalkInfo::noStat, 0, status.errorCode(), pathBuffer);
            state = State::afterEntry;
            return &entry;
        }
        TreeWalkInfo info = infoForType(status->type);
        if (info == TreeWalkInfo::symbolicLink && options.comfollow) {
            if (auto target = fs::stat(rootPath)) {
                status = std::move(target);
                info = infoForType(status->type);
            } else {
                info = TreeWalkInfo::danglingLink;
            }
        }
        rootDevice = status->device;
        setStatus(std::move(*status));
        setEntry(info, 0, 0, pathBuffer);
        state = info == TreeWalkInfo::directory ? State::afterDirectory : State::afterEntry;
        return &entry;
    }

    /// A name and its first eight bytes as a number that orders as they do.
    struct KeyedName {
        std::uint64_t prefix;
        std::uint32_t offset;
    };
    std::vector<KeyedName> keyedNames;  ///< scratch of sortNames, kept for its capacity

    /// Puts the level's names in byte order. Most names differ in their first eight bytes, so
    /// most comparisons are of two numbers, not of two strings.
    void sortNames(Level& level) {
        const char* base = level.names.data();
        keyedNames.clear();
        for (const std::uint32_t offset : level.order) {
            std::uint64_t prefix = 0;
            const char* name = base + offset;
            for (int i = 0; i < 8; ++i) {
                const auto byte = static_cast<unsigned char>(name[i]);
                prefix = prefix << 8 | byte;
                if (byte == 0) {
                    prefix <<= 8 * (7 - i);
                    break;
                }
            }
            keyedNames.push_back({prefix, offset});
        }
        std::sort(keyedNames.begin(), keyedNames.end(), [base](const KeyedName& a, const KeyedName& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return std::strcmp(base + a.offset, base + b.offset) < 0;
        });
        for (std::size_t i = 0; i < keyedNames.size(); ++i) level.order[i] = keyedNames[i].offset;
    }

    /// Reads the statuses of the entries from order[first] on: a few at a time, so that the calls
    /// follow each other and so do the reports, and no further than the first folder among them,
    /// which the walk enters before it reports more.
    void readAhead(Level& level, std::size_t first) {
        level.aheadFirst = first;
        level.aheadCount = 0;
        const int fd = folders.top();
        for (std::size_t i = first; i < level.order.size() && level.aheadCount < kReadAhead; ++i) {
            if (level.aheadCount == level.ahead.size()) level.ahead.emplace_back();
            Level::Ahead& read = level.ahead[level.aheadCount++];
            read.error = detail::readStatusAt(fd, level.names.data() + level.order[i], AT_SYMLINK_NOFOLLOW, read.status,
                                              !options.withoutDates);
            if (read.error == 0 && read.status.type == FileType::directory) break;
        }
    }

    /// Reads every name of an open folder onto `level`, sorted. Returns 0 or the errno.
    int list(Level& level, int fd) {
        level.names.clear();
        level.order.clear();
        level.next = 0;
        level.aheadFirst = 0;
        level.aheadCount = 0;
        if (direntBuffer.empty()) direntBuffer.resize(kDirentBufferSize);
        for (;;) {
            long n = ::syscall(SYS_getdents64, fd, direntBuffer.data(), direntBuffer.size());
            ++work;
            if (n < 0) return errno;
            if (n == 0) break;
            for (long pos = 0; pos < n;) {
                const char* record = direntBuffer.data() + pos;
                std::uint16_t reclen = 0;
                std::memcpy(&reclen, record + kDirentReclenOffset, sizeof reclen);
                if (reclen == 0) return EIO;
                const char* name = record + kDirentNameOffset;
                pos += reclen;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                if (!level.add(name, std::strlen(name))) return EOVERFLOW;
            }
        }
        work += level.order.size();
        sortNames(level);
        return 0;
    }

    /// The read after a folder's pre-order visit: enter it, or report it as skipped, unreadable
    /// or empty.
    const TreeWalkEntry* descend() {
        bool skip = skipRequested;
        skipRequested = false;
        state = State::afterEntry;
        const bool split = depth == 0 && baseLevel > 0;
        if (skip || (options.xdev && (depth > 0 || split) && entry.status.device != rootDevice)) {
            entry.info = TreeWalkInfo::directoryPostorder;
            return &entry;
        }
        int fd = -1;
        int error = 0;
        if (split) {
            std::swap(fd, splitDescriptor);
            error = splitError;
        } else if (depth == 0) {
            error = openRoot(fd);
        } else {
            // entry.name points into the parent's NUL-separated names.
            fd = ::openat(folders.top(), entry.name.data(), kOpenDirectoryFlags);
            ++work;
            if (fd < 0) error = errno;
        }
        if (error == 0) {
            auto opened = detail::statusAt(fd, "", AT_EMPTY_PATH);
            if (!opened) {
                error = opened.errorCode() != 0 ? opened.errorCode() : EIO;
            } else if (!sameIdentity(*opened, entry.status)) {
                // Replaced between its status and its opening: report it rather than walk a stranger.
                ::close(fd);
                entry.info = TreeWalkInfo::error;
                entry.errorNumber = ENOENT;
                return &entry;
            }
        }
        if (depth == levels.size()) {
            levels.emplace_back();
            // Growing the levels may move the parent's names, which entry.name points into.
            if (depth > 0) entry.name = std::string_view(pathBuffer).substr(pathBuffer.rfind('/') + 1);
        }
        Level& level = levels[depth];
        if (error == 0) error = list(level, fd);
        if (error != 0) {
            if (fd >= 0) ::close(fd);
            entry.info = TreeWalkInfo::unreadableDirectory;
            entry.errorNumber = error;
            return &entry;
        }
        if (level.order.empty()) {
            ::close(fd);
            entry.info = TreeWalkInfo::directoryPostorder;
            return &entry;
        }
        level.status = entry.status;
        level.pathLength = pathBuffer.size();
        folders.push(fd, level.pathLength);
        ++depth;
        return nextEntry();
    }

    const TreeWalkEntry* nextEntry() {
        state = State::afterEntry;
        if (depth == 0) {
            state = State::done;
            return nullptr;
        }
        Level& level = levels[depth - 1];
        if (level.next == level.order.size()) {
            if (depth == 1 && partOfFirstFolder) {
                folders.clear();
                depth = 0;
                state = State::done;
                return nullptr;
            }
            folders.pop();
            --depth;
            pathBuffer.resize(level.pathLength);
            std::string_view path(pathBuffer);
            std::string_view name = depth == 0 && baseLevel == 0 ? path : path.substr(path.rfind('/') + 1);
            setStatus(level.status);
            setEntry(TreeWalkInfo::directoryPostorder, baseLevel + static_cast<int>(depth), 0, name);
            return &entry;
        }
        if (folders.top() < 0) {
            if (int error = folders.reopenTop(pathBuffer)) return fail(error);
        }
        const std::size_t index = level.next++;
        if (index < level.aheadFirst || index >= level.aheadFirst + level.aheadCount) readAhead(level, index);
        const Level::Ahead& read = level.ahead[index - level.aheadFirst];
        const std::uint32_t offset = level.order[index];
        const char* name = level.names.data() + offset;
        const std::size_t nameLength = level.lengthAt(offset);
        pathBuffer.resize(level.pathLength);
        if (pathBuffer.empty() || pathBuffer.back() != '/') pathBuffer.push_back('/');
        pathBuffer.append(name, nameLength);
        const int childLevel = baseLevel + static_cast<int>(depth);
        if (read.error != 0) {
            clearStatus();
            setEntry(TreeWalkInfo::noStat, childLevel, read.error, std::string_view(name, nameLength), folders.top());
            return &entry;
        }
        entry.status = read.status;
        entry.hasStat = true;
        const FileStatus& status = entry.status;
        TreeWalkInfo info = infoForType(status.type);
        if (info == TreeWalkInfo::directory) {
            for (std::size_t i = 0; i < depth; ++i) {
                if (sameIdentity(levels[i].status, status)) {
                    info = TreeWalkInfo::directoryCycle;
                    break;
                }
            }
            for (const auto& [device, inode] : ancestors) {
                if (device == status.device && inode == status.inode) info = TreeWalkInfo::directoryCycle;
            }
        }
        setEntry(info, childLevel, 0, std::string_view(name, nameLength), folders.top());
        if (info == TreeWalkInfo::directory) state = State::afterDirectory;
        return &entry;
    }

    const TreeWalkEntry* read() {
        ++work;
        switch (state) {
            case State::start:
                return readRoot();
            case State::afterDirectory:
                return descend();
            case State::afterEntry:
                skipRequested = false;
                return nextEntry();
            case State::done:
                return nullptr;
        }
        return nullptr;
    }
};

bool precedesInWalkOrder(std::string_view a, std::string_view b) noexcept {
    // A separator ends a name, so it sorts below every byte a name may hold.
    const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) return rank(a[i]) < rank(b[i]);
    }
    return a.size() < b.size();
}

Result<TreeWalker> TreeWalker::open(std::string_view rootPath, TreeWalkOptions options) {
    if (rootPath.empty()) return platform::Error::posix(ENOENT);
    if (rootPath.front() != '/' || rootPath.find('\0') != std::string_view::npos) return platform::Error::posix(EINVAL);
    auto impl = std::make_unique<Impl>();
    impl->rootPath.assign(rootPath);
    impl->options = options;
    return TreeWalker(std::move(impl));
}

Result<TreeWalker> TreeWalker::open(const WalkRoot& root, TreeWalkOptions options) {
    const int fd = ::fcntl(root.fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return platform::Error::posix(errno);
    auto impl = std::make_unique<Impl>();
    impl->rootDescriptor = fd;
    impl->rootStatus = root.status_;
    impl->rootPath = root.path_;
    impl->options = options;
    return TreeWalker(std::move(impl));
}

TreeWalker::TreeWalker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TreeWalker::TreeWalker(TreeWalker&&) noexcept = default;
TreeWalker& TreeWalker::operator=(TreeWalker&&) noexcept = default;
TreeWalker::~TreeWalker() = default;

const TreeWalkEntry* TreeWalker::read() { return impl_->read(); }

void TreeWalker::skipDescendants() {
    if (impl_->state == Impl::State::afterDirectory) impl_->skipRequested = true;
}

Result<TreeWalker> TreeWalker::splitOff() {
    Impl& self = *impl_;
    if (self.state != Impl::State::afterDirectory || self.skipRequested || self.depth == 0) {
        return platform::Error::posix(EINVAL);
    }
    auto split = std::make_unique<Impl>();
    split->rootPath = self.pathBuffer;
    split->options = self.options;
    split->state = Impl::State::afterDirectory;
    split->rootDevice = self.rootDevice;
    split->baseLevel = self.entry.level;
    split->ancestors = self.ancestors;
    for (std::size_t i = 0; i < self.depth; ++i) {
        split->ancestors.emplace_back(self.levels[i].status.device, self.levels[i].status.inode);
    }
    // Opened here, relative to the folder this walk holds, as the walk itself would open it.
    split->splitDescriptor = ::openat(self.folders.top(), self.entry.name.data(), kOpenDirectoryFlags);
    if (split->splitDescriptor < 0) split->splitError = errno;
    ++self.work;
    split->pathBuffer = split->rootPath;
    split->entry = self.entry;
    split->setEntry(self.entry.info, self.entry.level, 0,
                    std::string_view(split->pathBuffer).substr(split->pathBuffer.rfind('/') + 1));
    self.skipRequested = true;
    return TreeWalker(std::move(split));
}

std::size_t TreeWalker::entriesLeftInFolder() const {
    const Impl& self = *impl_;
    if (self.depth == 0 || self.state == Impl::State::done) return 0;
    const Impl::Level& level = self.levels[self.depth - 1];
    return level.order.size() - level.next;
}

Result<TreeWalker> TreeWalker::splitOffLaterEntries() {
    Impl& self = *impl_;
    const std::size_t left = entriesLeftInFolder();
    if (left < 2) return platform::Error::posix(EINVAL);
    // The folder stays open here too: the new walker asks its entries through a copy of it.
    const int top = self.folders.top();
    if (top < 0) return platform::Error::posix(EINVAL);
    const int copy = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
    ++self.work;
    if (copy < 0) return platform::Error::posix(errno);

    Impl::Level& level = self.levels[self.depth - 1];
    auto split = std::make_unique<Impl>();
    split->rootPath.assign(self.pathBuffer, 0, level.pathLength);
    split->options = self.options;
    split->state = Impl::State::afterEntry;
    split->rootDevice = self.rootDevice;
    split->baseLevel = self.baseLevel + static_cast<int>(self.depth) - 1;
    split->partOfFirstFolder = true;
    split->ancestors = self.ancestors;
    for (std::size_t i = 0; i + 1 < self.depth; ++i) {
        split->ancestors.emplace_back(self.levels[i].status.device, self.levels[i].status.inode);
    }
    Impl::Level& part = split->levels.emplace_back();
    part.status = level.status;
    part.pathLength = level.pathLength;
    const std::size_t kept = level.order.size() - left / 2;
    part.order.reserve(level.order.size() - kept);
    for (std::size_t i = kept; i < level.order.size(); ++i) {
        const std::uint32_t offset = level.order[i];
        (void)part.add(level.names.data() + offset, level.lengthAt(offset));  // a part of what fitted
    }
    level.order.resize(kept);
    level.aheadCount = std::min(level.aheadCount, kept - std::min(kept, level.aheadFirst));
    split->pathBuffer = split->rootPath;
    split->folders.push(copy, part.pathLength);
    split->depth = 1;
    return TreeWalker(std::move(split));
}

int TreeWalker::readError() const { return impl_->readError; }

std::uint64_t TreeWalker::work() const { return impl_->work + impl_->folders.reopenSteps(); }

}  // namespace pelko::fs
