// UserDefaults: a preferences domain (a process's standard defaults or a named suite) kept as a
// property-list file under the home's Library/Preferences, shared by every process of the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/Value.hpp"

namespace pelko::platform {

/// Reads go to the file each time, so changes by other processes are seen at once. Each write
/// is a read-modify-write under an exclusive lock on "<domain>.plist.lock" and replaces the file
/// atomically, so concurrent writers never lose each other's keys.
class UserDefaults {
public:
    /// The process's own domain: its main bundle's identifier, or the executable's name.
    static UserDefaults standard();
    /// A named suite; none for an empty name, "NSGlobalDomain", the process's own identifier, or
    /// a name that cannot be a file name.
    static std::optional<UserDefaults> suite(std::string_view name);

    const std::string& domain() const noexcept { return domain_; }
    /// "<home>/Library/Preferences/<domain>.plist".
    std::string fileMacPath() const;

    /// The stored value; the null value when absent (or the file is unreadable).
    plist::Value object(std::string_view key) const;
    bool contains(std::string_view key) const;
    /// Every stored key and value.
    plist::Value dictionaryRepresentation() const;

    /// A Boolean, or any number (non-zero is true); none for other types or when absent.
    std::optional<bool> boolValue(std::string_view key) const;
    /// boolValue, false when absent or not convertible.
    bool boolForKey(std::string_view key) const { return boolValue(key).value_or(false); }
    std::optional<std::string> string(std::string_view key) const;
    std::optional<plist::Value::Data> data(std::string_view key) const;
    /// An integer, a real (truncated, when it fits) or a Boolean (0 or 1).
    std::optional<std::int64_t> integer(std::string_view key) const;
    /// A real, an integer or a Boolean (0 or 1).
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<plist::Value::Array> array(std::string_view key) const;
    std::optional<plist::Value::Dictionary> dictionary(std::string_view key) const;

    /// Stores a value (a null value removes the key). False when the change could not be saved
    /// (the file then keeps its previous content).
    bool set(std::string_view key, plist::Value value);
    bool remove(std::string_view key);

private:
    explicit UserDefaults(std::string domain) : domain_(std::move(domain)) {}
    /// The stored dictionary (empty when missing or unparsable); `readFailed` tells a file that
    /// exists but could not be read.
    plist::Value load(bool* readFailed = nullptr) const;

    std::string domain_;
};

}  // namespace pelko::platform
