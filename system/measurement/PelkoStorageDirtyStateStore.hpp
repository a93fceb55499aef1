// PelkoStorageDirtyStateStore: the only reader and writer of the storage dirty-state journal,
// serialised by an in-process lock and an exclusive flock shared by every Pelko process.
#pragma once

#include "models/StorageCategoryID.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/PelkoStorageDirtyState.hpp"
#include "system/measurement/WatcherCommit.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pelko {

/// What reading the journal found.
class PelkoStorageDirtyStateLoadOutcome {
public:
    enum class Case {
        restored,            ///< decoded, schema version 6 (and fresh enough, for the freshness read)
        unavailable,         ///< the store has no file, or the locked section could not be entered
        missing,             ///< no file at the location
        unreadable,          ///< a file exists but could not be read
        decodeFailed,        ///< the bytes are not a valid document
        schemaIncompatible,  ///< the document decoded, but its schema version is not 6
        stale,               ///< restorable, but older than the maximum age asked for
    };

    static PelkoStorageDirtyStateLoadOutcome restored(PelkoStorageDirtyState state) {
        return PelkoStorageDirtyStateLoadOutcome(Case::restored, std::move(state));
    }
    /// Any case but `restored`, which needs its document (given here, it reads as `unavailable`).
    PelkoStorageDirtyStateLoadOutcome(Case c) : case_(c == Case::restored ? Case::unavailable : c) {}

    Case kind() const noexcept { return case_; }
    /// The document of a `restored` outcome; null for the other cases.
    const PelkoStorageDirtyState* restoredState() const noexcept { return state_ ? &*state_ : nullptr; }

    /// Equal cases; two `restored` outcomes also need equal documents.
    bool operator==(const PelkoStorageDirtyStateLoadOutcome&) const = default;

private:
    PelkoStorageDirtyStateLoadOutcome(Case c, PelkoStorageDirtyState state) : case_(c), state_(std::move(state)) {}
    Case case_;
    std::optional<PelkoStorageDirtyState> state_;
};

const char* toString(PelkoStorageDirtyStateLoadOutcome::Case c);

/// One store object per process over the one shared file. Every operation takes the store's own
/// lock, then a blocking exclusive flock on "storage-dirty-state.lock" beside the document (a
/// file opened anew, close-on-exec, by each operation), and releases them in the opposite order;
/// every read-modify-write happens wholly inside, so no update of another thread or process is
/// lost. No operation throws; failures come back as none, false or an outcome.
class PelkoStorageDirtyStateStore {
public:
    using Date = std::chrono::system_clock::time_point;

    /// The only schema version read as current, and the one every update writes.
    static constexpr std::int64_t currentSchemaVersion = 6;
    /// Seven days: the maximum age offered to callers of the freshness reads.
    static constexpr double defaultFreshnessInterval = 604800;
    static constexpr std::string_view documentName = "storage-dirty-state.json";
    static constexpr std::string_view lockFileName = "storage-dirty-state.lock";

    /// "~/Library/Application Support/Pelko/Cache/storage-dirty-state.json"; computed on every
    /// call, nothing created. None when there is no home folder.
    static std::optional<URL> defaultURL();

    /// A store over the document at `url`; without one, every operation fails softly and nothing
    /// on disk is touched. Touches no file.
    explicit PelkoStorageDirtyStateStore(std::optional<URL> url);
    PelkoStorageDirtyStateStore(const PelkoStorageDirtyStateStore&) = delete;
    PelkoStorageDirtyStateStore& operator=(const PelkoStorageDirtyStateStore&) = delete;

    /// A store over `url` only for Pelko's own processes ("io.munvo.pelko", "io.munvo.pelko.agent",
    /// "io.munvo.pelko.marketing", exactly) that are not run by a test runner (environment keys
    /// "XCTestConfigurationFilePath", "__XCTEST_CONFIGURATION_FILE_PATH", "XCTestSessionIdentifier";
    /// process name "xctest", ending in ".xctest" or containing "PackageTests"); else a store
    /// without a file.
    static std::shared_ptr<PelkoStorageDirtyStateStore> production(
        std::optional<URL> url, const std::optional<std::string>& bundleIdentifier,
        const std::map<std::string, std::string>& environment, std::string_view processName);

    /// The upper-case 8-4-4-4-12 UUID of the volume holding the path (fs::volumeUUIDOfPath), or none.
    static std::optional<std::string> fileSystemEventVolumeUUID(std::string_view path);

    const std::optional<URL>& url() const noexcept { return url_; }

    // Reads.

    /// The stored document of any schema version, or none.
    std::optional<PelkoStorageDirtyState> load();
    /// As load(), but gives none once the file lock has been held by someone else for
    /// `maxLockWait` (readers that must answer promptly, such as the command line's status).
    std::optional<PelkoStorageDirtyState> load(std::chrono::milliseconds maxLockWait);
    PelkoStorageDirtyStateLoadOutcome loadOutcome();
    /// The document when it has schema version 6 and `now` minus its updatedAt is at most
    /// `maxAge` seconds (a document dated after `now` is fresh).
    std::optional<PelkoStorageDirtyState> loadValid(double maxAge, Date now);
    /// loadOutcome(), with a restorable document older than `maxAge` reported as `stale`.
    PelkoStorageDirtyStateLoadOutcome loadValidOutcome(double maxAge, Date now);
    /// Deletes the document (the lock file stays): true when none remains.
    bool removePersistentState();

    // Updates: each one read-modify-write of the whole document; `now`, cut to whole microseconds
    // (PelkoStorageDirtyState::storableDate), becomes every time stamp written. An operation
    // returning a document returns it exactly as written, and as it reads back; none on failure.

    /// Stamps the document (or a fresh one, which asks for a full refresh) with `now`.
    std::optional<PelkoStorageDirtyState> touchObserved(Date now);
    /// Starts a watcher session: its identifier and start time; ready, heartbeat, clean stop and
    /// trust request cleared. The checkpoint stays; the volume UUID is not recorded.
    std::optional<PelkoStorageDirtyState> recordWatcherStarting(const std::string& sessionID,
                                                                const std::optional<std::string>& volumeUUID, Date now);
    /// Records a heartbeat. A document of another session is returned unchanged, unwritten.
    std::optional<PelkoStorageDirtyState> recordWatcherHeartbeat(const std::optional<std::string>& sessionID, Date now);
    /// Marks the named session ready and records the checkpoint; none without a document of that session.
    std::optional<PelkoStorageDirtyState> recordWatcherReady(const std::string& sessionID, const std::string& volumeUUID,
                                                             std::uint64_t eventId, Date now);
    /// Records the checkpoint when the session matches.
    void recordEventCheckpoint(std::uint64_t eventId, const std::string& volumeUUID,
                               const std::optional<std::string>& sessionID, Date now);
    /// Records an orderly stop (and the final checkpoint when given) when the session matches.
    void recordCleanWatcherStop(std::optional<std::uint64_t> eventId, const std::optional<std::string>& volumeUUID,
                                const std::optional<std::string>& sessionID, Date now);

    struct ResumeCheckpoint {
        std::uint64_t eventId = 0;
        std::string volumeUUID;
        bool operator==(const ResumeCheckpoint&) const = default;
    };
    /// The checkpoint of a schema-6 document recorded at most `maxAge` seconds before `now`.
    std::optional<ResumeCheckpoint> resumeCheckpoint(double maxAge, Date now);

    /// Marks categories dirty (`free` dropped) and requests a full refresh when asked; with nothing
    /// to mark and no refresh asked, it is touchObserved.
    std::optional<PelkoStorageDirtyState> markDirty(std::set<StorageCategoryID> categories, const std::string& reason,
                                                    bool requiresFullRefresh, Date now);

    /// One committed batch of the watcher, in one update: marks the categories (`free` dropped),
    /// requests a full refresh when asked, records the checkpoint, marks the session ready when
    /// asked (needs a session identifier) and records the startup trust-checkpoint request (needs a
    /// session that is ready). A given session identifier must be the document's. False means
    /// nothing of the batch reached the file.
    bool recordWatcherEvents(const WatcherCommit& commit, std::uint64_t eventId, const std::string& volumeUUID,
                             const std::optional<std::string>& sessionID, Date now);

    /// Removes the entries of the categories, but keeps those marked after `clearedThrough`.
    /// Nothing to clear returns the stored document unwritten.
    std::optional<PelkoStorageDirtyState> clear(std::set<StorageCategoryID> categories,
                                                std::optional<Date> clearedThrough, Date now);
    /// Ends a pending full refresh requested at or before `clearedThrough` (any, without it).
    std::optional<PelkoStorageDirtyState> clearFullRefresh(std::optional<Date> clearedThrough, Date now);
    /// Clears every category and the refresh request covered by `clearedThrough` (all, without it).
    bool clearAll(std::optional<Date> clearedThrough, Date now);

private:
    /// Runs `body` inside the locked section; false, without running it, when the section cannot
    /// be entered (no URL, the folder or the lock file cannot be made, the lock cannot be taken).
    /// With `maxLockWait`, the file lock is tried until that much time has passed instead of waited for.
    bool withExclusiveAccess(const std::function<void()>& body,
                             std::optional<std::chrono::milliseconds> maxLockWait = std::nullopt);
    std::optional<PelkoStorageDirtyState> readStoredDocument() const;
    std::optional<PelkoStorageDirtyState> readCurrentDocument() const;
    bool writeDocument(const PelkoStorageDirtyState& document) const;
    /// The write of an operation that returns the written document.
    std::optional<PelkoStorageDirtyState> writeReturning(const PelkoStorageDirtyState& document) const;

    std::optional<URL> url_;
    std::mutex lock_;
};

}  // namespace pelko
