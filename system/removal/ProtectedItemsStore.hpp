// ProtectedItemsStore: the user's protected-item rules, one JSON payload in the shared defaults suite.
#pragma once

#include "models/ProtectedItemRule.hpp"
#include "models/ProtectionEvaluator.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/url/URL.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pelko {

namespace platform {
class NotificationCenter;
class DistributedNotificationCenter;
}  // namespace platform

/// Every process of the user reads and edits the same rules; each save posts didChangeNotification
/// to this process's local center, then to the distributed one, so the others reload. Each edit
/// reads the suite once and writes it once under its file lock. A suite that cannot be read at all
/// loads as corrupt, as a damaged payload does. An edit (add, remove, saveRules) of a suite file
/// whose content cannot be read sets the file aside whole beside it (UserDefaults::UnreadableContent)
/// and writes the suite afresh with the edit's rules; a file this user may not read, or that fails
/// with an I/O error, is left as it is and the edit stores nothing. An empty suite file has no rules.
/// An edit that stores nothing (the suite cannot be read or written, or the rules would not fit)
/// says why to a caller that asks (`stored`), and still posts the change notification.
class ProtectedItemsStore {
public:
    static constexpr std::string_view defaultsKey = "Pelko.ProtectedItems.v1";
    /// Where the first unreadable payload an edit would write over is kept, so it can be recovered;
    /// each later, different one is kept under this key followed by "-2", "-3", ... (the first free).
    static constexpr std::string_view unreadableBackupKey = "Pelko.ProtectedItems.v1.unreadable";
    static constexpr std::string_view didChangeNotification = "io.munvo.pelko.protectedItemsChanged";
    static constexpr int schemaVersion = 1;

    struct LoadResult {
        std::vector<ProtectedItemRule> rules{};  ///< in stored order; empty when corrupt
        bool isCorrupt = false;  ///< a payload is there but cannot be read, or the suite itself cannot be

        bool operator==(const LoadResult&) const = default;
    };

    /// Posts to the default centers.
    explicit ProtectedItemsStore(platform::UserDefaults defaults);
    /// Posts to the given centers (tests); both must outlive the store.
    ProtectedItemsStore(platform::UserDefaults defaults, platform::NotificationCenter& local,
                        platform::DistributedNotificationCenter& distributed);
    ProtectedItemsStore(const ProtectedItemsStore&) = delete;
    ProtectedItemsStore& operator=(const ProtectedItemsStore&) = delete;

    /// One per process, over the shared suite (PelkoAgentMenuBarSettings::defaults()).
    static ProtectedItemsStore& shared();

    LoadResult loadResult() const;
    std::vector<ProtectedItemRule> loadRules() const { return loadResult().rules; }
    ProtectionEvaluator evaluator() const { return ProtectionEvaluator{loadResult().rules}; }

    // The edits. Each sets `stored`, when given, to whether it stored its change: success, or why
    // not (naming the suite's file), and then it stored nothing.

    /// Oldest first, one rule per kind and normalized path (the oldest), then sorted by display
    /// name; no rules removes the key. Posts the change notification, also when nothing changed.
    void saveRules(const std::vector<ProtectedItemRule>& rules, platform::Result<void>* stored = nullptr);
    /// One new rule per URL (the disk is not asked about the kind), appended and saved; returns
    /// them as made, also those the save drops as duplicates or does not store.
    std::vector<ProtectedItemRule> add(const std::vector<URL>& urls, ProtectedItemKind kind,
                                       platform::Result<void>* stored = nullptr);
    /// Saves the rules without those ids; an empty set does nothing at all.
    void remove(const std::unordered_set<platform::UUID>& ids, platform::Result<void>* stored = nullptr);

    /// The payload text for rules (normalized as saveRules does); exposed for tests.
    static std::string encodePayload(const std::vector<ProtectedItemRule>& rules);
    /// The rules of a payload; none when it cannot be read.
    static std::optional<std::vector<ProtectedItemRule>> decodePayload(std::string_view bytes);
    /// The rules as saveRules stores them.
    static std::vector<ProtectedItemRule> normalized(const std::vector<ProtectedItemRule>& rules);

private:
    /// The rules of the suite's dictionary.
    static LoadResult loadFrom(const plist::Value& suite);
    /// The suite with the rules (normalized as saveRules stores them) under the key, and an
    /// unreadable value that was there kept aside (unreadableBackupKey), so an edit never silently
    /// replaces it; an error when the rules cannot be encoded.
    static platform::Result<plist::Value> suiteWithRules(const plist::Value& suite, bool payloadIsCorrupt,
                                                         const std::vector<ProtectedItemRule>& rules);
    /// Saves what `change` makes of the stored rules, then posts the change notification; whether
    /// it stored it.
    platform::Result<void> edit(const std::function<std::vector<ProtectedItemRule>(std::vector<ProtectedItemRule>)>& change);
    void postDidChange();

    platform::UserDefaults defaults_;
    platform::NotificationCenter* local_;
    platform::DistributedNotificationCenter* distributed_;
    mutable std::mutex lock_;
};

}  // namespace pelko
