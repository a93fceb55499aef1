#include "platform/defaults/UserDefaults.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "platform/base/Everlasting.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileLock.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/json/DateCoding.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/text/CharacterSet.hpp"

namespace pelko::platform {

namespace {

/// Domains name files, so they must be one plain path component.
bool isUsableDomain(std::string_view name) { return fs::isPlainComponent(name); }

std::string preferencesFolder() { return fs::homeDirectory() + "/Library/Preferences"; }

std::string ownDomain() {
    if (auto id = Bundle::mainBundleIdentifier(); id && isUsableDomain(*id)) return *id;
    const std::string name = processName();
    return isUsableDomain(name) ? name : "pelko";
}

/// An error of the defaults file at `path`: `what` went wrong, said with the underlying error's text.
Error fileError(const std::string& path, const std::string& what, const Error& underlying) {
    Error error = underlying;
    error.description = "The defaults file “" + path + "” " + what + ": " + underlying.description;
    error.underlying = std::make_shared<const Error>(underlying);
    return error;
}

const plist::Value& emptyDictionary() {
    // Settings are read on tasks' threads too, which may still run as the program ends.
    static const platform::Everlasting<plist::Value> empty(plist::Value::Dictionary{});
    return *empty;
}

/// How long after its last change a 0-byte file may be another program's rewrite in its empty
/// moment: such a program opens the file emptying it, then writes. Within it, the file is read
/// again once it changes; a file that stays empty this long is an empty domain.
constexpr std::chrono::seconds rewriteMoment{2};
/// How often a file in that moment is looked at again.
constexpr std::chrono::milliseconds rewritePoll{5};

std::atomic<SettledReadObserver> lookObserver{nullptr};

/// The file at `path` read whole, but never in another program's empty moment: an error (EBUSY)
/// when it is still being emptied and rewritten after twice rewriteMoment, ECANCELED when the
/// current task is cancelled meanwhile.
Result<fs::FileContent> readSettled(const std::string& path) {
    const auto clock = Clock::steady();
    const auto giveUp = clock->now() + 2 * rewriteMoment;
    // Each decision is taken at the time of the look it rests on: a thread that comes back late
    // after a look never takes a file rewritten meanwhile for one that stayed empty.
    struct Look {
        Clock::TimePoint steady;
        std::chrono::system_clock::time_point wall;
    };
    const auto lookingNow = [&] { return Look{clock->now(), std::chrono::system_clock::now()}; };
    const auto looked = [] {
        if (const auto observer = lookObserver.load(std::memory_order_relaxed)) observer();
    };
    for (;;) {
        auto look = lookingNow();
        auto content = fs::readFileWithStatus(path, UserDefaults::maxFileSize);
        looked();
        if (!content || !content->bytes || !content->bytes->empty()) return content;
        const auto changedAt = content->status.statusChangeDate;
        const auto recentAt = [&](const Look& at) {
            const auto age = at.wall - changedAt;
            return age < rewriteMoment && age > -rewriteMoment;  // a clock set back makes no file recent for ever
        };
        bool changed = false;
        while (!changed) {
            if (!recentAt(look)) return content;
            if (look.steady >= giveUp) return Error::posix(EBUSY, "another program keeps emptying and rewriting it");
            if (!clock->sleepFor(rewritePoll)) return Error::posix(ECANCELED);
            look = lookingNow();
            const auto now = fs::stat(path);
            looked();
            changed = !now || !now->isUnchangedSince(content->status);
        }
    }
}

/// What the defaults file at a path holds.
struct Stored {
    Result<plist::Value> dictionary;
    /// The file was read but its content is no defaults dictionary, or it is larger than one may be.
    bool contentUnreadable = false;
    /// What a write of the change made of it may replace: the file read, a link found leading
    /// nowhere, or nothing when there was none.
    fs::Replaceable replaceable{};
};

Stored readStored(const std::string& path) {
    auto content = readSettled(path);
    if (!content) {
        if (content.errorCode() == ENOENT) {
            // A link to a file that is gone holds no keys either; a write replaces it while it
            // still leads nowhere.
            auto link = fs::lstat(path);
            if (!link || !link->isSymbolicLink()) return Stored{emptyDictionary(), false, {}};
            return Stored{emptyDictionary(), false, {std::move(link).value()}};
        }
        return Stored{fileError(path, "cannot be read", content.error()), false, {}};
    }
    const fs::Replaceable read{content->status};
    const auto unreadable = [&](const Error& why) { return Stored{fileError(path, "cannot be read", why), true, read}; };
    if (!content->bytes) return unreadable(Error::posix(EFBIG));
    const std::string& bytes = *content->bytes;
    // Nothing written yet, or blanked by hand: there is nothing in it to keep.
    if (text::CharacterSet::whitespacesAndNewlines().containsAll(bytes)) return Stored{emptyDictionary(), false, read};
    auto value = plist::parse(bytes);
    if (!value) return unreadable(value.error());
    if (!value->asDictionary()) return unreadable(Error{Error::cocoaDomain, 3840, "it holds no dictionary"});
    return Stored{std::move(value).value(), false, read};
}

/// The longest run of names tried for one set-aside file.
constexpr int maxSetAsideAttempts = 1000;

/// A second name for the file at `path`, beside it, that says what it is and takes no existing name:
/// a hard link, so the file keeps every byte and a later replace at `path` leaves it there. Its Mac path.
Result<std::string> linkAside(const std::string& path, const std::string& domain) {
    // The basic form of the time (no ":"), which every file system takes in a name.
    std::string stamp = json::iso8601(std::chrono::system_clock::now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    const std::string stem = preferencesFolder() + "/" + domain + ".unreadable-" + stamp;
    for (int n = 1; n <= maxSetAsideAttempts; ++n) {
        const std::string name = stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".plist";
        auto linked = fs::createHardLink(name, path);
        if (linked) return name;
        if (linked.errorCode() != EEXIST) return linked.error();
    }
    return Error::posix(EEXIST);
}

/// The most times an update reads the file again after another program changed it under the update.
constexpr int maxWriteAttempts = 8;

/// One read-modify-write of the defaults file at `path`, under its domain's lock: none when the file
/// changed before it could be replaced (nothing is written, and the caller reads again), else how
/// it ended.
std::optional<Result<void>> changeOnce(const std::string& path, const std::string& domain,
                                       const UserDefaults::Change& change, UserDefaults::UnreadableContent unreadable) {
    // A file we cannot read may hold keys we must not drop: it is left as it is, unless the caller
    // has it kept whole beside it. Until the replace below, it is under both names.
    auto current = readStored(path);
    fs::Replaceable replaceable = current.replaceable;
    std::optional<std::string> setAside;
    if (!current.dictionary) {
        if (!current.contentUnreadable || unreadable != UserDefaults::UnreadableContent::setAside) {
            return Result<void>(current.dictionary.error());
        }
        auto linked = linkAside(path, domain);
        if (!linked) return Result<void>(fileError(path, "cannot be set aside", linked.error()));
        // The new name was given to whatever is at the path by now: it must lead to the file read,
        // its content unchanged. Its change time moved with its link count.
        const auto aside = fs::stat(*linked);
        const auto& read = *current.replaceable.file;
        if (!aside || !aside->isUnchangedSince(read, fs::FileStatus::ChangeTime::ignored)) {
            (void)fs::remove(*linked);
            return std::nullopt;
        }
        replaceable.file = *aside;
        setAside = std::move(*linked);
        current.dictionary = emptyDictionary();
    }
    // Without a replace the file is still in its own place, and the second name goes.
    const auto dropSetAside = [&] {
        if (setAside) (void)fs::remove(*setAside);
    };
    const auto notWritten = [&](const Error& why) -> Result<void> {
        dropSetAside();
        return fileError(path, "was not written", why);
    };
    auto updated = change(*current.dictionary);
    if (!updated) {
        dropSetAside();
        return Result<void>();
    }
    auto bytes = plist::writeBinary(*updated, plist::fileExpansion, UserDefaults::maxFileSize);
    if (!bytes) {
        // What could not be read back is never written: the writer stops at the cap.
        if (bytes.error().underlying && bytes.error().underlying->isPosix(EFBIG)) {
            return notWritten(Error::posix(EFBIG, "it would be larger than a defaults file may be"));
        }
        return notWritten(bytes.error());  // e.g. a null nested in a value
    }
    if (auto written = fs::replaceFile(path, *bytes, replaceable, 0600); !written) {
        if (written.errorCode() == EBUSY) {
            dropSetAside();
            return std::nullopt;
        }
        return notWritten(written.error());
    }
    // Made private only now, as until the replace it was also the file in use; a mode that cannot
    // be changed (a link set aside) loses nothing.
    if (setAside) (void)fs::setPermissions(*setAside, 0600);
    return Result<void>();
}

}  // namespace

UserDefaults UserDefaults::standard() { return UserDefaults(ownDomain()); }

std::optional<UserDefaults> UserDefaults::suite(std::string_view name) {
    if (!isUsableDomain(name) || name == "NSGlobalDomain") return std::nullopt;
    if (name == ownDomain()) return std::nullopt;  // that is the standard defaults, not a suite
    return UserDefaults(std::string(name));
}

std::string UserDefaults::fileMacPath() const { return preferencesFolder() + "/" + domain_ + ".plist"; }

Result<plist::Value> UserDefaults::load() const { return readStored(fileMacPath()).dictionary; }

plist::Value UserDefaults::object(std::string_view key) const { return load().valueOr(emptyDictionary())[key]; }

bool UserDefaults::contains(std::string_view key) const { return load().valueOr(emptyDictionary()).contains(key); }

plist::Value UserDefaults::dictionaryRepresentation() const { return load().valueOr(emptyDictionary()); }

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    auto v = object(key);
    if (auto b = v.asBool()) return b;
    if (auto n = v.asNumber()) return *n != 0;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const { return object(key).asString(); }

std::optional<plist::Value::Data> UserDefaults::data(std::string_view key) const { return object(key).asData(); }

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    auto v = object(key);
    if (auto i = v.asInt64()) return i;
    if (auto b = v.asBool()) return *b ? 1 : 0;
    if (auto d = v.asReal()) {
        // Only values that fit; NaN and out-of-range reals have no integer value.
        if (std::isfinite(*d) && *d >= -9.2233720368547758e18 && *d < 9.2233720368547758e18)
            return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    auto v = object(key);
    if (auto n = v.asNumber()) return n;
    if (auto b = v.asBool()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<plist::Value::Array> UserDefaults::array(std::string_view key) const {
    auto v = object(key);
    if (auto* a = v.asArray()) return *a;
    return std::nullopt;
}

std::optional<plist::Value::Dictionary> UserDefaults::dictionary(std::string_view key) const {
    auto v = object(key);
    if (auto* d = v.asDictionary()) return *d;
    return std::nullopt;
}

Result<void> UserDefaults::set(std::string_view key, plist::Value value) {
    // Copied, never moved: the change is made again when another program changed the file under it.
    return update([&](const plist::Value& stored) -> std::optional<plist::Value> {
        return value.isNull() ? stored.removing(key) : stored.setting(std::string(key), value);
    });
}

Result<void> UserDefaults::remove(std::string_view key) { return set(key, plist::Value()); }

Result<void> UserDefaults::update(const Change& change, UnreadableContent unreadable) {
    const std::string path = fileMacPath();
    fs::CreateDirectoryOptions folderOptions;
    folderOptions.withIntermediateDirectories = true;
    if (auto made = fs::createDirectory(preferencesFolder(), folderOptions); !made) {
        return fileError(path, "cannot be written", made.error());
    }

    // The lock lives in a file of its own: the atomic replace gives the plist a new inode.
    fs::FileLockOptions lockOptions;
    lockOptions.exclusive = true;
    lockOptions.mode = 0600;
    auto lock = fs::FileLock::acquire(path + ".lock", lockOptions);
    if (!lock.ok()) return fileError(path, "cannot be locked", lock.error());

    // Other programs take no lock of ours: each write replaces only the file it read, unchanged
    // since, and otherwise reads again and makes its change again.
    for (int attempt = 0; attempt < maxWriteAttempts; ++attempt) {
        if (auto done = changeOnce(path, domain_, change, unreadable)) return *done;
    }
    return fileError(path, "was not written",
                     Error::posix(EBUSY, "another program changed it each time it was about to be replaced"));
}

void setSettledReadObserver(SettledReadObserver observer) noexcept {
    lookObserver.store(observer, std::memory_order_relaxed);
}

}  // namespace pelko::platform
