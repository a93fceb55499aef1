// The operations of PelkoStorageDirtyStateStore that change the journal.
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"

#include "platform/base/Bytes.hpp"

namespace pelko {

namespace {

using Date = PelkoStorageDirtyStateStore::Date;
using State = PelkoStorageDirtyState;

// Every update stamps this version, so a document read back after an update always carries it.
constexpr std::int64_t current = PelkoStorageDirtyStateStore::currentSchemaVersion;

/// Where no current document exists, watcher updates start over with a full refresh pending.
State freshDocument(Date now) {
    State d;
    d.schemaVersion = current;
    d.updatedAt = now;
    // The request is dated now, so a later clearFullRefresh or clearAll whose clearedThrough is
    // earlier than this moment keeps it pending.
    d.requiresFullRefresh = true;
    d.lastFullRefreshRequestAt = now;
    return d;
}

/// Where no current document exists, marking and clearing start from nothing pending.
State emptyDocument(Date now) {
    State d;
    d.schemaVersion = current;
    d.updatedAt = now;
    // lastFullRefreshRequestAt stays unset, so clearFullRefresh finds nothing to end in such a
    // document and returns it unwritten.
    d.requiresFullRefresh = false;
    return d;
}

/// An absent identifier matches any document; a given one only a document naming that session.
bool matchesSession(const State& d, const std::optional<std::string>& sessionID) {
    // Compares optionals: a given "A" fails against a document naming "B" or naming no session at
    // all.
    return !sessionID || d.watcherSessionID == sessionID;
}

// Each category is handled once, since the input is a set. A new entry gets now for both time
// fields and a count of 1. An existing one keeps its other time field and has only lastEventAt,
// count and reason replaced.
void mark(State& d, const std::set<StorageCategoryID>& categories, const std::string& reason, Date now) {
    for (auto category : categories) {
        auto it = d.categories.find(category);
        if (it == d.categories.end()) {
            d.categories.emplace(category, PelkoStorageDirtyCategoryState{now, now, 1, reason});
        } else {
            it->second.lastEventAt = now;
            // A document from disk may carry any count; saturate rather than overflow.
            it->second.eventCount = satAdd(it->second.eventCount, std::int64_t{1});
            it->second.reason = reason;
        }
    }
}

/// A request is only ever added here; it is withdrawn by the clearing operations alone.
void requestFullRefresh(State& d, bool requested, Date now) {
    // A false request leaves a request already pending, and its time, untouched.
    if (!requested) return;
    d.requiresFullRefresh = true;
    d.lastFullRefreshRequestAt = now;
}

/// Records that changes up to `eventId` on the volume are in the journal; a watcher that records
/// checkpoints is running, so an earlier clean stop no longer holds.
void recordCheckpoint(State& d, std::uint64_t eventId, const std::string& volumeUUID, Date now) {
    d.lastProcessedEventId = eventId;
    d.eventStreamVolumeUUID = volumeUUID;
    d.checkpointRecordedAt = now;
    d.watcherStoppedCleanlyAt.reset();
}

std::set<StorageCategoryID> withoutFree(std::set<StorageCategoryID> categories) {
    // Erasing from a set that lacks `free` changes nothing.
    categories.erase(StorageCategoryID::free);
    return categories;
}

// A pending request without its own time is dated by the document's updatedAt. For example,
// updatedAt 10:00 with no request time compares as a 10:00 request.
Date refreshRequestTime(const State& d) { return d.lastFullRefreshRequestAt.value_or(d.updatedAt); }

}  // namespace

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::touchObserved(Date now) {
    now = State::storableDate(now);
    std::optional<State> result;
    withExclusiveAccess([&] {
        // result stays none when the section cannot be entered, because the body never runs.
        State d = readCurrentDocument().value_or(freshDocument(now));
        d.schemaVersion = current;
        d.updatedAt = now;
        result = writeReturning(d);
    });
    return result;
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::recordWatcherStarting(
    const std::string& sessionID, const std::optional<std::string>& /*volumeUUID*/, Date now) {
    now = State::storableDate(now);
    std::optional<State> result;
    withExclusiveAccess([&] {
        // Any checkpoint fields already present are kept as read, since recordCheckpoint is not
        // called here.
        State d = readCurrentDocument().value_or(freshDocument(now));
        d.schemaVersion = current;
        d.updatedAt = now;
        d.watcherSessionID = sessionID;
        d.watcherStartedAt = now;
        d.watcherReadyAt.reset();
        d.lastWatcherHeartbeatAt.reset();
        d.watcherStoppedCleanlyAt.reset();
        d.startupTrustCheckpointRequestID.reset();
        result = writeReturning(d);
    });
    return result;
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::recordWatcherHeartbeat(
    const std::optional<std::string>& sessionID, Date now) {
    now = State::storableDate(now);
    std::optional<State> result;
    withExclusiveAccess([&] {
        State d = readCurrentDocument().value_or(freshDocument(now));
        // A fresh document never names a session. So with no current document and a given
        // identifier, a fresh document is returned but not written; with no identifier, it is
        // written.
        if (!matchesSession(d, sessionID)) {
            result = d;
            return;
        }
        d.schemaVersion = current;
        d.updatedAt = now;
        d.lastWatcherHeartbeatAt = now;
        result = writeReturning(d);
    });
    return result;
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::recordWatcherReady(const std::string& sessionID,
                                                                                     const std::string& volumeUUID,
                                                                                     std::uint64_t eventId, Date now) {
    now = State::storableDate(now);
    std::optional<State> result;
    withExclusiveAccess([&] {
        auto d = readCurrentDocument();
        // Unlike the heartbeat, there is no fallback to a fresh document: a missing document or
        // another session leaves result none.
        if (!d || d->watcherSessionID != sessionID) return;
        d->schemaVersion = current;
        d->updatedAt = now;
        d->watcherReadyAt = now;
        d->lastWatcherHeartbeatAt = now;
        // This also resets watcherStoppedCleanlyAt, so a stop recorded earlier no longer holds.
        recordCheckpoint(*d, eventId, volumeUUID, now);
        result = writeReturning(*d);
    });
    return result;
}

void PelkoStorageDirtyStateStore::recordEventCheckpoint(std::uint64_t eventId, const std::string& volumeUUID,
                                                        const std::optional<std::string>& sessionID, Date now) {
    now = State::storableDate(now);
    withExclusiveAccess([&] {
        State d = readCurrentDocument().value_or(freshDocument(now));
        // The outcome is not reported. With no identifier and no current document, a fresh
        // document with a full refresh pending is written along with the checkpoint.
        if (!matchesSession(d, sessionID)) return;
        d.schemaVersion = current;
        d.updatedAt = now;
        recordCheckpoint(d, eventId, volumeUUID, now);
        (void)writeDocument(d);
    });
}

void PelkoStorageDirtyStateStore::recordCleanWatcherStop(std::optional<std::uint64_t> eventId,
                                                         const std::optional<std::string>& volumeUUID,
                                                         const std::optional<std::string>& sessionID, Date now) {
    now = State::storableDate(now);
    withExclusiveAccess([&] {
        auto d = readCurrentDocument();
        if (!d || !matchesSession(*d, sessionID)) return;
        d->updatedAt = now;
        // The parts are recorded one by one. An eventId without a volume, for example 42, replaces
        // the event ID but leaves checkpointRecordedAt at its earlier time. A volume without an
        // eventId replaces only the volume.
        if (eventId) d->lastProcessedEventId = eventId;
        if (volumeUUID) {
            d->eventStreamVolumeUUID = volumeUUID;
            if (eventId) d->checkpointRecordedAt = now;
        }
        d->watcherStoppedCleanlyAt = now;
        // Ready and heartbeat are cleared, so the stopped session no longer shows a live
        // heartbeat; unlike recordCheckpoint, the stop time is set here.
        d->watcherReadyAt.reset();
        d->lastWatcherHeartbeatAt.reset();
        (void)writeDocument(*d);
    });
}

std::optional<PelkoStorageDirtyStateStore::ResumeCheckpoint> PelkoStorageDirtyStateStore::resumeCheckpoint(
    double maxAge, Date now) {
    std::optional<ResumeCheckpoint> result;
    withExclusiveAccess([&] {
        // The stored document of any version is read, then anything other than the current version
        // with all three checkpoint fields is rejected.
        auto d = readStoredDocument();
        if (!d || d->schemaVersion != current || !d->lastProcessedEventId || !d->eventStreamVolumeUUID ||
            !d->checkpointRecordedAt) {
            return;
        }
        // Age in seconds. A checkpoint 8 days old gives 691200, which is more than 604800, so none
        // is returned. A checkpoint dated after now has a negative age and passes.
        if (std::chrono::duration<double>(now - *d->checkpointRecordedAt).count() > maxAge) return;
        result = ResumeCheckpoint{*d->lastProcessedEventId, *d->eventStreamVolumeUUID};
    });
    return result;
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::markDirty(std::set<StorageCategoryID> categories,
                                                                            const std::string& reason,
                                                                            bool requiresFullRefresh, Date now) {
    now = State::storableDate(now);
    categories = withoutFree(std::move(categories));
    // This call must stay outside withExclusiveAccess: touchObserved takes the same std::mutex,
    // which is not recursive.
    if (categories.empty() && !requiresFullRefresh) return touchObserved(now);
    std::optional<State> result;
    withExclusiveAccess([&] {
        // emptyDocument, not freshDocument, is the fallback here. markDirty({x}, r, false) with no
        // file writes one entry and no refresh request.
        State d = readCurrentDocument().value_or(emptyDocument(now));
        d.schemaVersion = current;
        d.updatedAt = now;
        requestFullRefresh(d, requiresFullRefresh, now);
        mark(d, categories, reason, now);
        result = writeReturning(d);
    });
    return result;
}

bool PelkoStorageDirtyStateStore::recordWatcherEvents(const WatcherCommit& commit, std::uint64_t eventId,
                                                      const std::string& volumeUUID,
                                                      const std::optional<std::string>& sessionID, Date now) {
    now = State::storableDate(now);
    // `free` is dropped before the lock is taken; commit itself is not changed.
    const auto categories = withoutFree(commit.categories);
    bool written = false;
    withExclusiveAccess([&] {
        State d = readCurrentDocument().value_or(freshDocument(now));
        // Returning here leaves written false, so the caller learns that nothing was stored.
        if (!matchesSession(d, sessionID)) return;
        d.schemaVersion = current;
        d.updatedAt = now;
        requestFullRefresh(d, commit.requiresFullRefresh, now);
        mark(d, categories, commit.reason, now);
        recordCheckpoint(d, eventId, volumeUUID, now);
        if (commit.markWatcherReady) {
            // Each early return below comes after d was changed, but before the write. So the
            // whole batch is dropped: markWatcherReady without an identifier discards the
            // categories and checkpoint too.
            if (!sessionID) return;
            d.watcherReadyAt = now;
            d.lastWatcherHeartbeatAt = now;
        }
        if (commit.startupTrustCheckpointRequestID) {
            // watcherReadyAt may have been set by the block above in this same commit, so that
            // block must come first.
            if (!sessionID || !d.watcherReadyAt) return;
            d.startupTrustCheckpointRequestID = commit.startupTrustCheckpointRequestID;
            d.lastWatcherHeartbeatAt = now;
        }
        written = writeDocument(d);
    });
    return written;
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::clear(std::set<StorageCategoryID> categories,
                                                                        std::optional<Date> clearedThrough, Date now) {
    now = State::storableDate(now);
    categories = withoutFree(std::move(categories));
    std::optional<State> result;
    withExclusiveAccess([&] {
        // The document is read in any version and its schemaVersion is left as read.
        auto d = readStoredDocument();
        // A set holding only `free` ends up empty here, and the stored document, or none, comes
        // back unwritten.
        if (!d || categories.empty()) {
            result = std::move(d);
            return;
        }
        // Example: clearedThrough 10:00 erases an entry last marked at 09:55 and keeps one marked
        // at 10:05.
        for (auto category : categories) {
            auto it = d->categories.find(category);
            if (it == d->categories.end()) continue;
            // An entry marked again after clearedThrough holds changes the caller has not measured.
            if (clearedThrough && it->second.lastEventAt > *clearedThrough) continue;
            d->categories.erase(it);
        }
        // The document is written and updatedAt bumped even when no entry was erased.
        d->updatedAt = now;
        result = writeReturning(*d);
    });
    return result;
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::clearFullRefresh(std::optional<Date> clearedThrough,
                                                                                   Date now) {
    now = State::storableDate(now);
    std::optional<State> result;
    withExclusiveAccess([&] {
        auto d = readStoredDocument();
        if (!d) return;
        // Example: a request made at 10:05 with clearedThrough 10:00 stays pending, and the
        // document is returned unwritten.
        if (d->requiresFullRefresh && clearedThrough && refreshRequestTime(*d) > *clearedThrough) {
            result = std::move(d);
            return;
        }
        // A time without the flag does not take this branch, so it is written below to drop the
        // stale time.
        if (!d->requiresFullRefresh && !d->lastFullRefreshRequestAt) {
            result = std::move(d);
            return;
        }
        d->schemaVersion = current;
        d->requiresFullRefresh = false;
        d->lastFullRefreshRequestAt.reset();
        d->updatedAt = now;
        result = writeReturning(*d);
    });
    return result;
}

bool PelkoStorageDirtyStateStore::clearAll(std::optional<Date> clearedThrough, Date now) {
    now = State::storableDate(now);
    bool written = false;
    withExclusiveAccess([&] {
        // Without a document, an empty one is written, so clearAll can create the file.
        State d = readStoredDocument().value_or(emptyDocument(now));
        if (!clearedThrough) {
            d.categories.clear();
            d.requiresFullRefresh = false;
            d.lastFullRefreshRequestAt.reset();
        } else {
            // For time points, `!(a > b)` means a <= b: entries marked at or before clearedThrough
            // go, later ones stay.
            std::erase_if(d.categories, [&](const auto& entry) { return !(entry.second.lastEventAt > *clearedThrough); });
            // Unlike clearFullRefresh, a request time left without the flag is kept here when
            // clearedThrough is given.
            if (d.requiresFullRefresh && !(refreshRequestTime(d) > *clearedThrough)) {
                d.requiresFullRefresh = false;
                d.lastFullRefreshRequestAt.reset();
            }
        }
        d.schemaVersion = current;
        d.updatedAt = now;
        written = writeDocument(d);  // writeDocument creates the folder itself
    });
    return written;
}

}  // namespace pelko
