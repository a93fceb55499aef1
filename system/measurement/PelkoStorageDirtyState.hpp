// PelkoStorageDirtyState: the storage dirty-state journal document, its category entries and its
// exact JSON text, shared by every Pelko process that reads or writes the journal.
#pragma once

#include "models/StorageCategoryID.hpp"
#include "platform/json/Fwd.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pelko {

/// One dirty category.
struct PelkoStorageDirtyCategoryState {
    using Date = std::chrono::system_clock::time_point;

    /// First marking since the category was last cleared.
    Date dirtySince;
    /// Most recent marking.
    Date lastEventAt;
    /// Markings since dirtySince (1 for a new entry).
    std::int64_t eventCount = 0;
    /// Reason given with the most recent marking.
    std::string reason;

    bool operator==(const PelkoStorageDirtyCategoryState&) const = default;

    /// All four keys are required.
    static PelkoStorageDirtyCategoryState decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// The journal document. Its text is a contract between processes: every key sorted, pretty
/// printed, dates as milliseconds since 1970, categories as an object keyed by category name.
struct PelkoStorageDirtyState {
    using Date = std::chrono::system_clock::time_point;

    std::int64_t schemaVersion = 0;
    /// The time given to the operation that last wrote the document.
    Date updatedAt;
    /// The whole volume must be measured again, whatever the category entries say.
    bool requiresFullRefresh = false;
    std::optional<Date> lastFullRefreshRequestAt;
    /// Last sign of life of the current watcher session.
    std::optional<Date> lastWatcherHeartbeatAt;
    /// A category without an entry is clean; the store never records `free`.
    std::map<StorageCategoryID, PelkoStorageDirtyCategoryState> categories;
    /// File-system event identifier up to which changes are recorded (the checkpoint).
    std::optional<std::uint64_t> lastProcessedEventId;
    /// The volume whose event identifiers lastProcessedEventId counts.
    std::optional<std::string> eventStreamVolumeUUID;
    std::optional<Date> checkpointRecordedAt;
    /// When a watcher session last stopped in an orderly way.
    std::optional<Date> watcherStoppedCleanlyAt;
    std::optional<std::string> watcherSessionID;
    std::optional<Date> watcherStartedAt;
    std::optional<Date> watcherReadyAt;
    /// The last startup trust-checkpoint request recorded for the current session.
    std::optional<std::string> startupTrustCheckpointRequestID;

    /// The keys of categories.
    std::set<StorageCategoryID> dirtyCategories() const;

    /// The date cut down to whole microseconds, the finest time the file's millisecond numbers
    /// keep: such a date reads back equal (decoding rounds every date to the nearest microsecond),
    /// and is never later than the date given.
    static Date storableDate(Date date);

    bool operator==(const PelkoStorageDirtyState&) const = default;

    /// Reads the document's object (dates as the options say, to the nearest microsecond). Category members named "free" or
    /// no category at all are skipped, but their values must still be valid entries. Any schema
    /// version decodes. Throws json::DecodingError.
    static PelkoStorageDirtyState decode(const json::Object& r);
    /// Writes every field; absent optionals get no key; every category present is written.
    void encode(json::ObjectWriter& w) const;

    /// The file's text. Throws json::EncodingError.
    std::string jsonText() const;
    /// A document from the file's text. Throws json::DecodingError.
    static PelkoStorageDirtyState fromJSONText(std::string_view text);
};

}  // namespace pelko
