#include "platform/defaults/UserDefaults.hpp"

#include <cmath>

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileLock.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace pelko::platform {

namespace {

/// Domains name files, so they must be one plain path component.
bool isUsableDomain(std::string_view name) { return fs::isPlainComponent(name); }

/// Our suites hold settings and protected-item rules: far below this. A larger file is not read
/// (and so never written over).
constexpr std::uint64_t maxDefaultsFileSize = 16ull * 1024 * 1024;

std::string preferencesFolder() { return fs::homeDirectory() + "/Library/Preferences"; }

std::string ownDomain() {
    if (auto id = Bundle::mainBundleIdentifier(); id && isUsableDomain(*id)) return *id;
    const std::string name = processName();
    return isUsableDomain(name) ? name : "pelko";
}

}  // namespace

UserDefaults UserDefaults::standard() { return UserDefaults(ownDomain()); }

std::optional<UserDefaults> UserDefaults::suite(std::string_view name) {
    if (!isUsableDomain(name) || name == "NSGlobalDomain") return std::nullopt;
    if (name == ownDomain()) return std::nullopt;  // that is the standard defaults, not a suite
    return UserDefaults(std::string(name));
}

std::string UserDefaults::fileMacPath() const { return preferencesFolder() + "/" + domain_ + ".plist"; }

plist::Value UserDefaults::load(bool* readFailed) const {
    if (readFailed) *readFailed = false;
    auto bytes = fs::readFile(fileMacPath(), maxDefaultsFileSize);
    if (!bytes.ok()) {
        if (readFailed) *readFailed = bytes.errorCode() != ENOENT;
        return plist::Value(plist::Value::Dictionary{});
    }
    auto value = plist::parse(bytes.value());
    if (!value || !value->asDictionary()) return plist::Value(plist::Value::Dictionary{});
    return *value;
}

plist::Value UserDefaults::object(std::string_view key) const { return load()[key]; }

bool UserDefaults::contains(std::string_view key) const { return load().contains(key); }

plist::Value UserDefaults::dictionaryRepresentation() const { return load(); }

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

bool UserDefaults::set(std::string_view key, plist::Value value) {
    fs::CreateDirectoryOptions folderOptions;
    folderOptions.withIntermediateDirectories = true;
    if (!fs::createDirectory(preferencesFolder(), folderOptions)) return false;

    // The lock lives in a file of its own: the atomic replace gives the plist a new inode.
    fs::FileLockOptions lockOptions;
    lockOptions.exclusive = true;
    lockOptions.mode = 0600;
    auto lock = fs::FileLock::acquire(fileMacPath() + ".lock", lockOptions);
    if (!lock.ok()) return false;

    // A file we cannot read (other than a missing one) may hold keys we must not drop.
    bool readFailed = false;
    auto current = load(&readFailed);
    if (readFailed) return false;
    auto updated = value.isNull() ? current.removing(key) : current.setting(std::string(key), std::move(value));
    auto bytes = plist::writeBinary(updated);
    if (!bytes) return false;  // e.g. a null nested in the value: nothing is written
    fs::WriteOptions writeOptions;
    writeOptions.atomic = true;
    writeOptions.mode = 0600;
    return fs::writeFile(fileMacPath(), *bytes, writeOptions).ok();
}

bool UserDefaults::remove(std::string_view key) { return set(key, plist::Value()); }

}  // namespace pelko::platform
