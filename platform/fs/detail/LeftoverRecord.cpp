#include "platform/fs/detail/LeftoverRecord.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Leftovers.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/detail/DirectoryEntries.hpp"

#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelko::fs::detail {

namespace {

/// Kept with what the user's programs keep, not among caches, which may be cleared: a record lost
/// leaves its leftover for good.
constexpr std::string_view recordsFolder = "Library/Application Support/io.munvo.pelko.moves";
constexpr std::string_view recordTag = "leftover";
/// A record holds two numbers, a date and a name: far less than this.
constexpr std::uint64_t recordLimit = 4096;

/// This user's folder of records: made where missing when `make`, else opened only where it is.
std::optional<Folder> openRecords(bool make) {
    const std::string home = homeDirectory();
    const std::string path = appendingPathComponent(home, recordsFolder);
    if (!make && !lstat(path)) return std::nullopt;
    auto folder = Folder::openPrivate(path, home);
    if (!folder) return std::nullopt;
    return std::move(*folder);
}

/// What the names of the records of the leftovers in one folder are made from: its device and inode.
std::string recordTarget(int folder) {
    struct stat st;
    if (::fstat(folder, &st) != 0) return {};
    return std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
}

std::int64_t nanoseconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

/// "<device> <inode> <birth in nanoseconds, or ->\n<name>"; for an item not yet made, "\n<name>".
std::string encode(const ItemIdentity& identity, std::string_view name) {
    std::string text = std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
                       (identity.born ? std::to_string(nanoseconds(*identity.born)) : std::string("-")) + "\n";
    text.append(name);
    return text;
}

struct Recorded {
    std::optional<ItemIdentity> identity;  ///< none for an item not yet made
    std::string name;
};

template <typename Number>
bool readNumber(std::string_view& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool skip(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

std::optional<Recorded> decode(std::string_view text) {
    Recorded recorded;
    if (text.empty() || text.front() != '\n') {
        auto& identity = recorded.identity.emplace();
        if (!readNumber(text, identity.device) || !skip(text, ' ') || !readNumber(text, identity.inode) || !skip(text, ' ')) {
            return std::nullopt;
        }
        if (!skip(text, '-')) {
            std::int64_t born = 0;
            if (!readNumber(text, born)) return std::nullopt;
            identity.born = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(born)));
        }
    }
    if (!skip(text, '\n') || !isPlainComponent(text) || !isMoveLeftover(text)) return std::nullopt;
    recorded.name = text;
    return recorded;
}

/// Takes what one record names in the open folder, unless a running move holds the record.
void sweepOne(int folder, int records, const std::string& recordName) {
    const Fd file(::openat(records, recordName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
    // Forgotten since it was listed.
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0) return;
    const auto forget = [&] { ::unlinkat(records, recordName.c_str(), 0); };
    // Made by a process ended before it wrote it, or by a move that has not locked it yet, which
    // then finds it gone and makes another: either way it goes, or such records pile up for good.
    if (st.st_size == 0) return forget();
    const auto text = readDescriptor(file.get(), recordLimit);
    const auto recorded = text ? decode(*text) : std::nullopt;
    if (!recorded) return forget();
    if (!recorded->identity) {
        // Made, or about to be, by a move ended before it could tell what it made, which was then
        // an empty folder: only such a folder of this user's goes, which loses nothing.
        struct stat made;
        if (::fstatat(folder, recorded->name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(made.st_mode) &&
            made.st_uid == ::geteuid()) {
            ::unlinkat(folder, recorded->name.c_str(), AT_REMOVEDIR);
        }
        return forget();
    }
    const Fd item(::openat(folder, recorded->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.valid() && errno != ENOENT) return;
    // Gone, or its name taken by something else: nothing of it is to be found by that name.
    if (!item.valid() || identityAt(item.get(), "") != recorded->identity) return forget();
    observeMoveStep(MoveStep::sweeping);
    const auto removed = removeHeldItem(folder, recorded->name.c_str(), item.get(), {}, OwnReadOnlyFolders::makeWritable);
    if (removed || removed.errorCode() == renamedMeanwhile) forget();
}

}  // namespace

LeftoverRecord LeftoverRecord::make(int folder, std::string_view name, const ItemIdentity& identity) {
    return create(folder, name, encode(identity, name));
}

LeftoverRecord LeftoverRecord::beforeMaking(int folder, std::string_view name) {
    return create(folder, name, "\n" + std::string(name));
}

void LeftoverRecord::identify(const ItemIdentity& identity) {
    if (!file_.valid()) return;
    // Longer than what it writes over, and written at once: never seen in part, even by a sweep
    // once this process is ended.
    const std::string text = encode(identity, item_);
    if (::pwrite(file_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) forget();
}

LeftoverRecord LeftoverRecord::create(int folder, std::string_view item, const std::string& text) {
    const std::string target = recordTarget(folder);
    if (target.empty()) return {};
    auto records = openRecords(true);
    if (!records) return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        LeftoverRecord record;
        record.item_ = item;
        record.name_ = temporaryName(target, recordTag);
        record.file_ = Fd(::openat(records->fd(), record.name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!record.file_.valid()) {
            if (errno == EEXIST) continue;
            return {};
        }
        observeMoveStep(MoveStep::recordMade);
        if (::flock(record.file_.get(), LOCK_EX) != 0) {
            ::unlinkat(records->fd(), record.name_.c_str(), 0);
            return {};
        }
        // A sweep that locked it first found it empty and removed it: what this writes must be
        // what its name names, or no sweep would ever read it.
        const auto held = identityAt(record.file_.get(), "");
        if (!held || identityAt(records->fd(), record.name_.c_str()) != held) continue;
        if (!writeAll(record.file_.get(), text)) {
            ::unlinkat(records->fd(), record.name_.c_str(), 0);
            return {};
        }
        record.records_ = std::move(records);
        return record;
    }
    return {};
}

void LeftoverRecord::forget() noexcept {
    if (!file_.valid()) return;
    ::unlinkat(records_->fd(), name_.c_str(), 0);
    file_.reset();
}

void sweepRecordedLeftovers(int folder) {
    const std::string target = recordTarget(folder);
    if (target.empty()) return;
    const auto records = openRecords(false);
    if (!records) return;
    const Fd listing(::openat(records->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid()) return;
    const std::string prefix = "." + target + "." + std::string(recordTag) + "-";
    std::vector<std::string> names;
    (void)forEachRecordedEntry(listing.get(), [&](std::string_view name, unsigned char) {
        if (name.starts_with(prefix)) names.emplace_back(name);
        return true;
    });
    for (const auto& name : names) sweepOne(folder, records->fd(), name);
}

}  // namespace pelko::fs::detail
