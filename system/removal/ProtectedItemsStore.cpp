#include "system/removal/ProtectedItemsStore.hpp"

#include "models/PelkoAgentMenuBarSettings.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/fs/Path.hpp"
#include "platform/json/Coding.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "platform/text/Comparison.hpp"

#include <algorithm>
#include <set>

namespace pelko {

namespace {

struct Payload {
    std::int64_t schemaVersion = ProtectedItemsStore::schemaVersion;
    std::vector<ProtectedItemRule> rules{};

    static Payload decode(const json::Object& r) {
        return Payload{
            .schemaVersion = r.required<std::int64_t>("schemaVersion"),
            .rules = r.requiredArray<ProtectedItemRule>("rules"),
        };
    }
    void encode(json::ObjectWriter& w) const {
        w.field("schemaVersion", schemaVersion);
        w.field("rules", rules);
    }
};

/// The suite with `unreadable` kept under unreadableBackupKey or, when that holds another value,
/// under the first free of its numbered keys; as it is when one of them holds it already.
plist::Value keptAside(const plist::Value& suite, const plist::Value& unreadable) {
    const std::string first(ProtectedItemsStore::unreadableBackupKey);
    std::optional<std::string> free;
    // One more key than the suite holds: at least one of them is free.
    for (std::size_t n = 1; n <= suite.size() + 1; ++n) {
        std::string key = n == 1 ? first : first + "-" + std::to_string(n);
        const plist::Value& there = suite[key];
        if (there.isNull()) {
            if (!free) free = std::move(key);
        } else if (there == unreadable) {
            return suite;
        }
    }
    return suite.setting(std::move(*free), unreadable);
}

/// Tells an edit's caller, if it asked, whether the edit stored its change.
void tell(platform::Result<void>* stored, platform::Result<void> outcome) {
    if (stored) *stored = std::move(outcome);
}

std::string displayNameFor(const URL& url, ProtectedItemKind kind) {
    if (kind == ProtectedItemKind::appBundle) return url.deletingPathExtension().lastPathComponent();
    // There is no file manager's display name here: the name on disk is what the user sees.
    return url.lastPathComponent();
}

}  // namespace

ProtectedItemsStore::ProtectedItemsStore(platform::UserDefaults defaults)
    : ProtectedItemsStore(std::move(defaults), platform::NotificationCenter::defaultCenter(),
                          platform::DistributedNotificationCenter::defaultCenter()) {}

ProtectedItemsStore::ProtectedItemsStore(platform::UserDefaults defaults, platform::NotificationCenter& local,
                                         platform::DistributedNotificationCenter& distributed)
    : defaults_(std::move(defaults)), local_(&local), distributed_(&distributed) {}

ProtectedItemsStore& ProtectedItemsStore::shared() {
    static platform::Everlasting<ProtectedItemsStore> store(PelkoAgentMenuBarSettings::defaults());
    return *store;
}

std::optional<std::vector<ProtectedItemRule>> ProtectedItemsStore::decodePayload(std::string_view bytes) {
    try {
        auto payload = json::decode<Payload>(bytes);
        if (payload.schemaVersion != schemaVersion) return std::nullopt;
        return std::move(payload.rules);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

std::vector<ProtectedItemRule> ProtectedItemsStore::normalized(const std::vector<ProtectedItemRule>& rules) {
    std::vector<ProtectedItemRule> byAge = rules;
    std::stable_sort(byAge.begin(), byAge.end(),
                     [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    std::set<std::string> seen;
    std::vector<ProtectedItemRule> kept;
    for (auto& rule : byAge) {
        if (seen.insert(std::string(toString(rule.kind)) + "|" + rule.normalizedPath).second) {
            kept.push_back(std::move(rule));
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return text::localizedCaseInsensitiveCompare(a.displayName, b.displayName) ==
               text::ComparisonResult::orderedAscending;
    });
    return kept;
}

std::string ProtectedItemsStore::encodePayload(const std::vector<ProtectedItemRule>& rules) {
    return json::encode(Payload{.schemaVersion = schemaVersion, .rules = normalized(rules)});
}

ProtectedItemsStore::LoadResult ProtectedItemsStore::loadResult() const {
    std::lock_guard lock(lock_);
    // A suite that cannot be read at all is as unreadable as a damaged payload: never "no rules".
    const auto suite = defaults_.load();
    if (!suite) return LoadResult{.rules = {}, .isCorrupt = true};
    return loadFrom(*suite);
}

ProtectedItemsStore::LoadResult ProtectedItemsStore::loadFrom(const plist::Value& suite) {
    const auto* bytes = suite[defaultsKey].dataPointer();
    if (bytes == nullptr) return {};
    auto rules = decodePayload(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!rules) return LoadResult{.rules = {}, .isCorrupt = true};
    return LoadResult{.rules = std::move(*rules), .isCorrupt = false};
}

platform::Result<plist::Value> ProtectedItemsStore::suiteWithRules(const plist::Value& suite, bool payloadIsCorrupt,
                                                                   const std::vector<ProtectedItemRule>& rules) {
    const auto kept = normalized(rules);
    std::string text;
    try {
        if (!kept.empty()) text = json::encode(Payload{.schemaVersion = schemaVersion, .rules = kept});
    } catch (const json::EncodingError& e) {
        // The stored value stays as it was.
        return platform::Error{.domain = platform::Error::cocoaDomain,
                               .code = 4866,
                               .description = std::string("The protected items could not be encoded: ") + e.what(),
                               .underlying = {}};
    }
    // Whatever is under the key and cannot be read (a damaged payload, a value of another type)
    // would be lost by this write: it is kept aside in the same write, beside any kept before. Where
    // the suite has no room left for it, the write fails rather than drop one.
    plist::Value updated = suite;
    const plist::Value& stored = suite[defaultsKey];
    if (!stored.isNull() && (!stored.dataPointer() || payloadIsCorrupt)) updated = keptAside(suite, stored);
    if (kept.empty()) return updated.removing(defaultsKey);
    return updated.setting(std::string(defaultsKey), plist::Value::data(plist::Value::Data(text.begin(), text.end())));
}

platform::Result<void> ProtectedItemsStore::edit(
    const std::function<std::vector<ProtectedItemRule>(std::vector<ProtectedItemRule>)>& change) {
    platform::Result<void> stored;
    {
        // The suite is read and written under its file lock, so no edit of another process or
        // thread falls between (a program that takes no lock of ours makes the edit read again).
        // A suite file whose content cannot be read blocks every guard until an edit replaces it:
        // the edit keeps it whole beside it and starts afresh. One this user may not read, or that
        // fails to read, is left as it is and nothing is stored.
        std::lock_guard lock(lock_);
        std::optional<platform::Error> notEncoded;
        stored = defaults_.update(
            [&](const plist::Value& suite) -> std::optional<plist::Value> {
                auto loaded = loadFrom(suite);
                auto updated = suiteWithRules(suite, loaded.isCorrupt, change(std::move(loaded.rules)));
                notEncoded = updated ? std::nullopt : std::optional(updated.error());
                return std::move(updated).asOptional();
            },
            platform::UserDefaults::UnreadableContent::setAside);
        if (stored && notEncoded) stored = *notEncoded;
    }
    postDidChange();
    return stored;
}

void ProtectedItemsStore::postDidChange() {
    local_->post(std::string(didChangeNotification));
    distributed_->post(std::string(didChangeNotification));
}

void ProtectedItemsStore::saveRules(const std::vector<ProtectedItemRule>& rules, platform::Result<void>* stored) {
    tell(stored, edit([&](const std::vector<ProtectedItemRule>&) { return rules; }));
}

std::vector<ProtectedItemRule> ProtectedItemsStore::add(const std::vector<URL>& urls, ProtectedItemKind kind,
                                                        platform::Result<void>* stored) {
    std::vector<ProtectedItemRule> made;
    const auto now = std::chrono::system_clock::now();
    for (const auto& url : urls) {
        const URL standardized = url.standardizedFileURL();
        made.push_back(ProtectedItemRule{
            .id = platform::UUID(),
            .kind = kind,
            .displayName = displayNameFor(standardized, kind),
            .originalPath = standardized.path(),
            .normalizedPath = ProtectionEvaluator::normalizedPath(url),
            .createdAt = now,
        });
    }
    tell(stored, edit([&](std::vector<ProtectedItemRule> rules) {
             rules.insert(rules.end(), made.begin(), made.end());
             return rules;
         }));
    return made;
}

void ProtectedItemsStore::remove(const std::unordered_set<platform::UUID>& ids, platform::Result<void>* stored) {
    if (ids.empty()) {
        tell(stored, {});
        return;
    }
    tell(stored, edit([&](std::vector<ProtectedItemRule> rules) {
             std::erase_if(rules, [&](const ProtectedItemRule& rule) { return ids.contains(rule.id); });
             return rules;
         }));
}

}  // namespace pelko
