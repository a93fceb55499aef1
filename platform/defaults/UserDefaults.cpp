#include "platform/defaults/UserDefaults.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileLock.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/json/DateCoding.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/process/ProcessInfo.hpp"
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
    static const plist::Value empty(plist::Value::Dictionary{});
    return empty;
}

/// What the defaults file at a path holds.
struct Stored {
    Result<plist::Value> dictionary;
    /// The file was read but its content is no defaults dictionary, or it is larger than one may be.
    bool contentUnreadable = false;
};

Stored readStored(const std::string& path) {
    const auto unreadable = [&](const Error& why) { return Stored{fileError(path, "cannot be read", why), true}; };
    auto bytes = fs::readFile(path, UserDefaults::maxFileSize);
    if (!bytes.ok()) {
        if (bytes.errorCode() == ENOENT) return Stored{emptyDictionary(), false};
        if (bytes.errorCode() == EFBIG) return unreadable(bytes.error());
        return Stored{fileError(path, "cannot be read", bytes.error()), false};
    }
    // Nothing written yet, or blanked by hand: there is nothing in it to keep.
    if (text::CharacterSet::whitespacesAndNewlines().containsAll(*bytes)) return Stored{emptyDictionary(), false};
    auto value = plist::parse(bytes.value());
    if (!value) return unreadable(value.error());
    if (!value->asDictionary()) return unreadable(Error{Error::cocoaDomain, 3840, "it holds no dictionary"});
    return Stored{std::move(value).value(), false};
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
    return update([&](const plist::Value& stored) -> std::optional<plist::Value> {
        return value.isNull() ? stored.removing(key) : stored.setting(std::string(key), std::move(value));
    });
}

Result<void> UserDefaults::remove(std::string_view key) { return set(key, plist::Value()); }

Result<void> UserDefaults::update(const std::function<std::optional<plist::Value>(const plist::Value& stored)>& change,
                                  UnreadableContent unreadable) {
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

    // A file we cannot read may hold keys we must not drop: it is left as it is, unless the caller
    // has it kept whole beside it. Until the replace below, it is under both names.
    auto current = readStored(path);
    std::optional<std::string> setAside;
    if (!current.dictionary) {
        if (!current.contentUnreadable || unreadable != UnreadableContent::setAside) return current.dictionary.error();
        auto linked = linkAside(path, domain_);
        if (!linked) return fileError(path, "cannot be set aside", linked.error());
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
        return {};
    }
    auto bytes = plist::writeBinary(*updated, plist::fileExpansion, maxFileSize);
    if (!bytes) {
        // What could not be read back is never written: the writer stops at the cap.
        if (bytes.error().underlying && bytes.error().underlying->isPosix(EFBIG)) {
            return notWritten(Error::posix(EFBIG, "it would be larger than a defaults file may be"));
        }
        return notWritten(bytes.error());  // e.g. a null nested in a value
    }
    fs::WriteOptions writeOptions;
    writeOptions.atomic = true;
    writeOptions.mode = 0600;
    if (auto written = fs::writeFile(path, *bytes, writeOptions); !written) return notWritten(written.error());
    // Made private only now, as until the replace it was also the file in use; a mode that cannot
    // be changed (a link set aside) loses nothing.
    if (setAside) (void)fs::setPermissions(*setAside, 0600);
    return {};
}

}  // namespace pelko::platform
