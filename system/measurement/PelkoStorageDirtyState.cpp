#include "system/measurement/PelkoStorageDirtyState.hpp"

#include "platform/json/Coding.hpp"
#include "platform/json/SortedText.hpp"

#include <limits>

namespace pelko {

namespace {

json::Options journalOptions() {
    json::Options options;
    options.dates = json::DateStrategy::millisecondsSince1970;
    return options;
}

using Date = PelkoStorageDirtyState::Date;

/// Whole microseconds, rounded to the nearest or cut down; dates at the very ends of the range,
/// whose rounded value would not fit back, stay as they are.
Date wholeMicroseconds(Date date, bool nearest) {
    using namespace std::chrono;
    const auto since = date.time_since_epoch();
    // Rounding compares against the next microsecond up, which overflows at the very end of the
    // range, so the range is tested on the value cut down first.
    constexpr auto limit = std::numeric_limits<Date::rep>::max() / 1000;
    const auto down = floor<microseconds>(since).count();
    if (down >= limit || down <= -limit) return date;
    const auto micros = nearest ? round<microseconds>(since).count() : down;
    return Date(duration_cast<Date::duration>(microseconds(micros)));
}

// A count of milliseconds since 1970 as a double is exact to about a quarter microsecond for
// present-day dates, so rounding to the microsecond undoes the text's error.
Date requiredDate(const json::Object& r, std::string_view key) { return wholeMicroseconds(r.required<Date>(key), true); }

std::optional<Date> optionalDate(const json::Object& r, std::string_view key) {
    auto date = r.optional<Date>(key);
    if (date) date = wholeMicroseconds(*date, true);
    return date;
}

}  // namespace

Date PelkoStorageDirtyState::storableDate(Date date) { return wholeMicroseconds(date, false); }

PelkoStorageDirtyCategoryState PelkoStorageDirtyCategoryState::decode(const json::Object& r) {
    PelkoStorageDirtyCategoryState s;
    s.dirtySince = requiredDate(r, "dirtySince");
    s.lastEventAt = requiredDate(r, "lastEventAt");
    s.eventCount = r.required<std::int64_t>("eventCount");
    s.reason = r.required<std::string>("reason");
    return s;
}

void PelkoStorageDirtyCategoryState::encode(json::ObjectWriter& w) const {
    w.field("dirtySince", dirtySince);
    w.field("lastEventAt", lastEventAt);
    w.field("eventCount", eventCount);
    w.field("reason", reason);
}

std::set<StorageCategoryID> PelkoStorageDirtyState::dirtyCategories() const {
    std::set<StorageCategoryID> out;
    for (const auto& entry : categories) out.insert(entry.first);
    return out;
}

PelkoStorageDirtyState PelkoStorageDirtyState::decode(const json::Object& r) {
    PelkoStorageDirtyState d;
    d.schemaVersion = r.required<std::int64_t>("schemaVersion");
    d.updatedAt = requiredDate(r, "updatedAt");
    d.requiresFullRefresh = r.required<bool>("requiresFullRefresh");
    d.lastFullRefreshRequestAt = optionalDate(r, "lastFullRefreshRequestAt");
    d.lastWatcherHeartbeatAt = optionalDate(r, "lastWatcherHeartbeatAt");
    d.lastProcessedEventId = r.optional<std::uint64_t>("lastProcessedEventId");
    d.eventStreamVolumeUUID = r.optional<std::string>("eventStreamVolumeUUID");
    d.checkpointRecordedAt = optionalDate(r, "checkpointRecordedAt");
    d.watcherStoppedCleanlyAt = optionalDate(r, "watcherStoppedCleanlyAt");
    d.watcherSessionID = r.optional<std::string>("watcherSessionID");
    d.watcherStartedAt = optionalDate(r, "watcherStartedAt");
    d.watcherReadyAt = optionalDate(r, "watcherReadyAt");
    d.startupTrustCheckpointRequestID = r.optional<std::string>("startupTrustCheckpointRequestID");
    // Every member must be a valid entry, even one that is then dropped: a malformed document is
    // refused as a whole rather than half read.
    const auto entries = r.required<std::map<std::string, PelkoStorageDirtyCategoryState>>("categories");
    for (const auto& [name, state] : entries) {
        const auto category = fromString<StorageCategoryID>(name);
        if (!category || *category == StorageCategoryID::free) continue;
        d.categories.emplace(*category, state);
    }
    return d;
}

void PelkoStorageDirtyState::encode(json::ObjectWriter& w) const {
    w.field("schemaVersion", schemaVersion);
    w.field("updatedAt", updatedAt);
    w.field("requiresFullRefresh", requiresFullRefresh);
    w.optional("lastFullRefreshRequestAt", lastFullRefreshRequestAt);
    w.optional("lastWatcherHeartbeatAt", lastWatcherHeartbeatAt);
    w.optional("lastProcessedEventId", lastProcessedEventId);
    w.optional("eventStreamVolumeUUID", eventStreamVolumeUUID);
    w.optional("checkpointRecordedAt", checkpointRecordedAt);
    w.optional("watcherStoppedCleanlyAt", watcherStoppedCleanlyAt);
    w.optional("watcherSessionID", watcherSessionID);
    w.optional("watcherStartedAt", watcherStartedAt);
    w.optional("watcherReadyAt", watcherReadyAt);
    w.optional("startupTrustCheckpointRequestID", startupTrustCheckpointRequestID);
    auto entries = w.member("categories").object();
    for (const auto& [category, state] : categories) entries.field(toString(category), state);
}

std::string PelkoStorageDirtyState::jsonText() const {
    const auto options = journalOptions();
    json::Document document;
    document.writer(options).value(*this);
    return json::sortedPrettyText(document.json());
}

PelkoStorageDirtyState PelkoStorageDirtyState::fromJSONText(std::string_view text) {
    return json::decode<PelkoStorageDirtyState>(text, journalOptions());
}

}  // namespace pelko
