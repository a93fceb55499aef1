// UserDefaults: a preferences domain (a process's standard defaults or a named suite) kept as a
// property-list file under the home's Library/Preferences, shared by every process of the user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.hpp"
#include "platform/plist/Value.hpp"

namespace pelko::platform {

/// Reads go to the file each time, so changes by other processes are seen at once. Each write
/// is a read-modify-write under an exclusive lock on "<domain>.plist.lock" and replaces the file
/// atomically, so concurrent writers never lose each other's keys; it replaces only the file it
/// read, unchanged since, so a program that writes the file without our lock is not written over.
/// A file that exists but cannot be read (unreadable, larger than a defaults file may be, not a
/// property list, or not a dictionary) may hold keys of its own: it reads as empty and no write
/// replaces it unless the writer asks for it to be set aside whole first
/// (UnreadableContent::setAside). An empty file, or one holding only white space, holds nothing that
/// could be lost: it is an empty domain; but one emptied in the last two seconds may be another
/// program's rewrite in place, under way, and is read again once it changes (or counts as empty
/// once it has stayed so).
class UserDefaults {
public:
    /// What update does with a file whose content no reader here takes (not a property list, not a
    /// dictionary, or larger than a defaults file may be). A file that cannot be read at all (no
    /// permission, an I/O error, no regular file) always fails the update and is left as it is.
    enum class UnreadableContent {
        keep,      ///< the update fails and the file stays as it is
        /// The file is kept whole beside it, as "<domain>.unreadable-<UTC time>.plist" (0600; "-2",
        /// "-3", ... before ".plist" when taken), and the change starts from an empty domain.
        setAside,
    };

    /// The process's own domain: its main bundle's identifier, or the executable's name.
    static UserDefaults standard();
    /// A named suite; none for an empty name, "NSGlobalDomain", the process's own identifier, or
    /// a name that cannot be a file name.
    static std::optional<UserDefaults> suite(std::string_view name);

    const std::string& domain() const noexcept { return domain_; }
    /// "<home>/Library/Preferences/<domain>.plist".
    std::string fileMacPath() const;

    /// The stored dictionary: empty when there is no file; an error naming the file when it exists
    /// but cannot be read, or is still being emptied and rewritten by another program after a few
    /// seconds (EBUSY), or the current task is cancelled while waiting for that (ECANCELED).
    platform::Result<plist::Value> load() const;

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

    /// Stores a value (a null value removes the key). An error naming the file when the change
    /// could not be saved (the file then keeps its previous content): the file cannot be read, the
    /// value has no property-list form, or the domain would grow past what a defaults file may hold.
    platform::Result<void> set(std::string_view key, plist::Value value);
    platform::Result<void> remove(std::string_view key);
    /// What an update makes of the stored dictionary: the dictionary to store, or none to leave the
    /// file as it is.
    using Change = std::function<std::optional<plist::Value>(const plist::Value& stored)>;
    /// The stored dictionary, read under the domain's lock, given to `change`, and what it gives
    /// back stored in its place, failing as set does. Another program may rewrite the file without
    /// our lock: the update replaces only the file it read, unchanged since, else reads it again and
    /// calls `change` again (a few times at most, then EBUSY and nothing written): a change must
    /// give the same answer each time, never using up what it holds.
    platform::Result<void> update(const Change& change, UnreadableContent unreadable = UnreadableContent::keep);

    /// The largest defaults file read or written: our domains hold settings and protected-item
    /// rules, far below it.
    static constexpr std::uint64_t maxFileSize = 4ull * 1024 * 1024;

private:
    explicit UserDefaults(std::string domain) : domain_(std::move(domain)) {}

    std::string domain_;
};

/// For tests only: called on the reading thread after each look at a defaults file (its read, and
/// each time a file found empty and just changed is looked at again), so that a test can change
/// the file or hold the thread back between a look and what is made of it.
using SettledReadObserver = void (*)();
/// Null (what a program runs with) observes nothing.
void setSettledReadObserver(SettledReadObserver observer) noexcept;

}  // namespace pelko::platform
