/*
 * Watches the user's storage folders through a file-system event stream and records which storage
 * categories became dirty in a persistent state store, so measurements can be redone. All state
 * lives on one private queue: start, events, debounced commits, retries, heartbeats and flush
 * requests all run there, and stop and snapshot reach it synchronously. A start loads a
 * configuration, picks a volume and an optional resume checkpoint, registers a session with the
 * store and opens the stream. Events add categories to one pending commit, which is written after
 * a debounce or retried with growing delays. A successful commit marked "ready" ends history
 * replay and starts the heartbeat. Callbacks capture weak pointers, so the queue never keeps the
 * watcher alive.
 */
#include "agent/watcher/PelkoAgentStorageDirtyWatcher.hpp"

#include "models/PelkoIPC.hpp"
#include "platform/base/UUID.hpp"
#include "platform/fs/CanonicalPaths.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Volume.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"

#include <algorithm>
#include <functional>

namespace pelko {

namespace {

constexpr const char* reasonWatcherStarted = "watcher-started";
constexpr const char* reasonEvents = "filesystem-events";
constexpr const char* reasonEventsDropped = "filesystem-events-dropped";
constexpr const char* reasonStartupCheckpoint = "app-startup-checkpoint";

/// The delay of the retry after `attempt` earlier ones, and the attempt counted (it stays at 5).
std::chrono::seconds nextRetryDelay(int& attempt) {
    // Returns the delay for the count before this attempt and stores the next count, capped at 5:
    // 0 gives the first delay and count 1, and 5 gives the sixth delay and stays 5. Negative
    // counts act as 0.
    const int a = std::max(attempt, 0);
    attempt = std::min(a + 1, 5);
    return PelkoAgentStorageDirtyWatcher::retryDelays[static_cast<std::size_t>(std::min(a, 5))];
}

void cancelAndClear(std::shared_ptr<platform::WorkItem>& item) {
    // Cancelling alone would leave a stale handle; resetting lets callers test the member to see
    // whether work is scheduled.
    if (item) item->cancel();
    item.reset();
}

}  // namespace

StorageDirtyWatcherEnvironment StorageDirtyWatcherEnvironment::production() {
    StorageDirtyWatcherEnvironment environment;
    // Production uses the system-wide distributed center and the real volume identifier; the clock
    // and event source come from the default-built environment.
    environment.notificationCenter = &platform::DistributedNotificationCenter::defaultCenter();
    environment.volumeUUID = [](const std::string& path) { return fs::volumeIdentifierOfPath(path); };
    return environment;
}

std::shared_ptr<PelkoAgentStorageDirtyWatcher> PelkoAgentStorageDirtyWatcher::make(
    StorageDashboardService dashboardService, std::shared_ptr<PelkoStorageDirtyStateStore> store,
    Environment environment) {
    std::shared_ptr<PelkoAgentStorageDirtyWatcher> watcher(
        new PelkoAgentStorageDirtyWatcher(std::move(dashboardService), std::move(store), std::move(environment)));
    // With no notification center, startup flush requests are never received.
    if (auto* center = watcher->environment_.notificationCenter) {
        std::weak_ptr<PelkoAgentStorageDirtyWatcher> weak = watcher;
        watcher->flushRequestObserver_ = center->addObserver(
            std::string(PelkoIPC::storageWatcherFlushRequestNotification), nullptr,
            [weak](const platform::Notification& notification) {
                // The observer holds only a weak pointer, so a watcher that has been destroyed
                // ignores late notifications.
                if (auto self = weak.lock()) self->handleFlushRequest(notification);
            });
    }
    return watcher;
}

PelkoAgentStorageDirtyWatcher::PelkoAgentStorageDirtyWatcher(StorageDashboardService dashboardService,
                                                             std::shared_ptr<PelkoStorageDirtyStateStore> store,
                                                             Environment environment)
    : queue_(std::string(queueLabel), environment.clock),
      dashboardService_(std::move(dashboardService)),
      store_(std::move(store)),
      environment_(std::move(environment)) {}

PelkoAgentStorageDirtyWatcher::~PelkoAgentStorageDirtyWatcher() {
    // The observer is removed before stopping, so no new flush request can be queued while the
    // watcher is being torn down.
    if (environment_.notificationCenter && flushRequestObserver_.isValid()) {
        environment_.notificationCenter->removeObserver(flushRequestObserver_);
    }
    stop();
}

// Wraps a member function so a delayed call does nothing once the watcher is gone.
std::function<void()> PelkoAgentStorageDirtyWatcher::weakly(void (PelkoAgentStorageDirtyWatcher::*work)()) {
    return [weak = weak_from_this(), work] {
        if (auto self = weak.lock()) ((*self).*work)();
    };
}

void PelkoAgentStorageDirtyWatcher::start() {
    // Starting is asynchronous; the counters reset so a fresh start uses the shortest retry
    // delays.
    queue_.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->shouldRun_ = true;
        self->startRetryAttempt_ = 0;
        self->persistenceRetryAttempt_ = 0;
        self->startStream();
    });
}

void PelkoAgentStorageDirtyWatcher::stop() {
    // Runs inline when already on the queue, so a call from queue work does not wait on the queue
    // it is running on.
    if (queue_.isCurrent()) {
        stopOnQueue();
    } else {
        queue_.sync([this] { stopOnQueue(); });
    }
}

void PelkoAgentStorageDirtyWatcher::stopOnQueue() {
    // Cleared before stopping so retries that are already scheduled see it and return.
    shouldRun_ = false;
    stopStream(true);
}

PelkoAgentStorageDirtyWatcher::Snapshot PelkoAgentStorageDirtyWatcher::snapshot() {
    auto take = [this] {
        Snapshot s;
        s.shouldRun = shouldRun_;
        s.streamRunning = stream_ != nullptr;
        s.heartbeatRunning = heartbeatTimer_ != nullptr;
        s.waitingForHistoryReplay = waitingForHistoryReplay_;
        s.sessionID = currentWatcherSessionID_;
        s.lastSeenEventId = lastSeenEventId_;
        // Categories are reported only while a commit is pending.
        if (pendingCommit_) s.pendingDirtyCategories = pendingCommit_->categories;
        s.startRetryAttempt = startRetryAttempt_;
        s.persistenceRetryAttempt = persistenceRetryAttempt_;
        return s;
    };
    return queue_.isCurrent() ? take() : queue_.sync(take);
}

std::optional<std::string> PelkoAgentStorageDirtyWatcher::volumeUUID(const std::string& path) const {
    // A test environment can override the volume lookup; otherwise the store's own lookup is used.
    if (environment_.volumeUUID) return environment_.volumeUUID(path);
    return PelkoStorageDirtyStateStore::fileSystemEventVolumeUUID(path);
}

WatcherCommit& PelkoAgentStorageDirtyWatcher::pendingCommit() {
    // Created lazily; it is reset after each successful commit.
    if (!pendingCommit_) pendingCommit_.emplace();
    return *pendingCommit_;
}

void PelkoAgentStorageDirtyWatcher::markAllDirty(const std::string& reason) {
    store_->markDirty(Configuration::allCategoriesExceptFree(), reason, true, environment_.now());
}

void PelkoAgentStorageDirtyWatcher::startStream() {
    // A restart or retry that fires after stop does nothing here.
    if (!shouldRun_) return;
    cancelAndClear(startRetryWorkItem_);
    // Replaces any current stream without recording a clean stop, because the watcher keeps
    // running.
    stopStream(false);

    configuration_ = Configuration::make(dashboardService_);
    if (configuration_.watchPaths.empty()) {
        markAllDirty("watcher-no-roots");
        scheduleStartRetry();
        return;
    }
    currentVolumeUUID_ = volumeUUID(configuration_.homePath);
    if (!currentVolumeUUID_) {
        markAllDirty("watcher-volume-unavailable");
        scheduleStartRetry();
        return;
    }

    std::optional<PelkoStorageDirtyStateStore::ResumeCheckpoint> checkpoint;
    // A restart forced by dropped events must not resume from the old checkpoint, since events
    // after it were lost.
    if (!suppressResumeOnNextStart_) {
        checkpoint = store_->resumeCheckpoint(maximumResumeAge, environment_.now());
        // Event ids belong to one volume, so a checkpoint from another volume cannot be replayed.
        if (checkpoint && checkpoint->volumeUUID != *currentVolumeUUID_) checkpoint.reset();
    }
    suppressResumeOnNextStart_ = false;
    const bool resuming = checkpoint.has_value();

    const std::string sessionID = platform::UUID().uuidString();
    if (!store_->recordWatcherStarting(sessionID, currentVolumeUUID_, environment_.now())) {
        currentWatcherSessionID_.reset();
        waitingForHistoryReplay_ = false;
        scheduleStartRetry();
        return;
    }
    currentWatcherSessionID_ = sessionID;
    // When resuming, the stream first replays history from the checkpoint, and the watcher is not
    // ready until that replay is done.
    waitingForHistoryReplay_ = resuming;
    // Without a checkpoint, watching begins at the current event, and the full refresh below
    // covers everything before it.
    lastSeenEventId_ = resuming ? checkpoint->eventId : environment_.events->currentEventId();

    platform::FSEventStreamOptions options;
    options.paths = configuration_.watchPaths;
    options.sinceWhen = lastSeenEventId_;
    options.latency = streamLatency;
    // There is no "ignore self" here: the stream leaves out the product's own folders, the
    // journal's among them, or every commit would come back as an event and commit again.
    options.ignoredPaths = configuration_.ignoredPaths;
    auto stream = environment_.events->createStream(
        options, queue_, [weak = weak_from_this()](const platform::FSEventBatch& batch) {
            if (auto self = weak.lock()) self->handleEvents(batch);
        });
    if (!stream) {
        markAllDirty("watcher-unavailable");
        scheduleStartRetry();
        return;
    }
    if (!stream->start()) {
        stream->invalidate();
        markAllDirty("watcher-start-failed");
        scheduleStartRetry();
        return;
    }
    stream_ = std::move(stream);
    // A fresh start cannot know what changed while it was down, so every category is committed
    // dirty and the commit marks the watcher ready at once.
    if (!resuming) {
        const auto& all = Configuration::allCategoriesExceptFree();
        pendingCommit().categories.insert(all.begin(), all.end());
        pendingCommit().requiresFullRefresh = true;
        commitPending(true, reasonWatcherStarted, true);
    }
}

void PelkoAgentStorageDirtyWatcher::stopStream(bool recordCleanStop) {
    cancelAndClear(startRetryWorkItem_);
    // Work counts as pending if a debounce or retry is scheduled, or the pending commit holds
    // categories or a full-refresh flag.
    const bool pendingWork = flushWorkItem_ || persistenceRetryWorkItem_ ||
                             (pendingCommit_ && (!pendingCommit_->categories.empty() || pendingCommit_->requiresFullRefresh));
    const bool hadActivity = stream_ || heartbeatTimer_ || pendingWork;

    bool committed = true;
    if (pendingWork) {
        cancelAndClear(flushWorkItem_);
        cancelAndClear(persistenceRetryWorkItem_);
        // A final commit during stop must not mark the watcher ready, which would start a new
        // heartbeat.
        if (pendingCommit_) pendingCommit_->markWatcherReady = false;
        // One last attempt with no retry; on failure the pending commit is kept, not lost.
        committed = commitPending(false, std::nullopt, false);
        if (!committed) cancelAndClear(flushWorkItem_);
    }

    if (heartbeatTimer_) heartbeatTimer_->cancel();
    heartbeatTimer_.reset();
    if (stream_) {
        stream_->invalidate();
        stream_.reset();
    }

    // A stop with nothing ever started or pending records nothing. A failed final commit marks
    // everything dirty instead of claiming a clean stop.
    if (recordCleanStop && hadActivity) {
        if (committed) {
            store_->recordCleanWatcherStop(
                lastSeenEventId_ == 0 ? std::nullopt : std::optional<std::uint64_t>(lastSeenEventId_),
                currentVolumeUUID_, currentWatcherSessionID_, environment_.now());
        } else {
            markAllDirty("watcher-persist-failed");
        }
    }

    waitingForHistoryReplay_ = false;
    startupFlushRequestID_.reset();
    startupFlushTargetEventID_.reset();
    if (pendingCommit_) pendingCommit_->startupTrustCheckpointRequestID.reset();
    currentWatcherSessionID_.reset();
    persistenceRetryAttempt_ = 0;
}

void PelkoAgentStorageDirtyWatcher::handleEvents(const platform::FSEventBatch& batch) {
    bool historyDone = false;
    for (std::size_t i = 0; i < batch.count; ++i) {
        // Arrays shorter than the count are read only as far as they go, and the last seen id only
        // ever grows.
        if (i < batch.eventIds.size()) lastSeenEventId_ = std::max(lastSeenEventId_, batch.eventIds[i]);
        if (i < batch.flags.size() && (batch.flags[i] & historyDoneMask)) historyDone = true;
    }

    std::set<StorageCategoryID> categories;
    // A path list that does not match the events cannot be trusted: measure everything again.
    bool requiresFullRefresh = batch.paths.size() != batch.count || batch.flags.size() < batch.count;
    // Only events with a path and flags can be classified; the rest are covered by the full
    // refresh set above.
    const std::size_t classified = std::min({batch.paths.size(), batch.count, batch.flags.size()});
    fs::CanonicalPaths canonicalPaths;  // a burst's events mostly share a few folders
    for (std::size_t i = 0; i < classified; ++i) {
        const auto flags = batch.flags[i];
        if (flags & requiresFullRefreshMask) requiresFullRefresh = true;
        // Example: a burst of three batched events inside one cached folder resolves that folder's
        // canonical path only once.
        if (flags & classifiedMask) categories.merge(configuration_.categories(batch.paths[i], canonicalPaths));
    }
    if (requiresFullRefresh) {
        const auto& all = Configuration::allCategoriesExceptFree();
        categories.insert(all.begin(), all.end());
    }

    schedulePendingCommit(std::move(categories), requiresFullRefresh);
    commitStartupCheckpointIfReady();
    // The history-done flag ends the replay: the commit is written at once, without debounce, and
    // marks the watcher ready.
    if (historyDone && waitingForHistoryReplay_) {
        cancelAndClear(flushWorkItem_);
        commitPending(true, std::nullopt, true);
    }
    // Dropped or mismatched events mean the stream can no longer be trusted, so it is rebuilt.
    if (requiresFullRefresh) scheduleRestart();
}

void PelkoAgentStorageDirtyWatcher::schedulePendingCommit(std::set<StorageCategoryID> categories,
                                                          bool requiresFullRefresh) {
    // The free category is never marked dirty.
    categories.erase(StorageCategoryID::free);
    // An empty batch still schedules a commit once an event id is known, so the latest id gets
    // saved.
    if (categories.empty() && !requiresFullRefresh && lastSeenEventId_ == 0) return;
    WatcherCommit& pending = pendingCommit();
    pending.categories.merge(categories);
    pending.requiresFullRefresh = pending.requiresFullRefresh || requiresFullRefresh;
    if (requiresFullRefresh) {
        // A full refresh overrides any earlier reason; otherwise the first reason set is kept.
        pending.reason = reasonEventsDropped;
    } else if (pending.reason.empty()) {
        pending.reason = reasonEvents;
    }
    // During replay the commit waits for the history-done event rather than a timer.
    if (waitingForHistoryReplay_) {
        cancelAndClear(flushWorkItem_);
        return;
    }
    // A scheduled persistence retry will write this pending commit, so no debounce is added.
    if (persistenceRetryWorkItem_) return;
    cancelAndClear(flushWorkItem_);
    // Each batch restarts the debounce, so a steady burst is written once it pauses for
    // `commitDebounce`.
    flushWorkItem_ = queue_.asyncAfter(commitDebounce, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->flushWorkItem_.reset();
        self->commitPending(false, std::nullopt, true);
    });
}

bool PelkoAgentStorageDirtyWatcher::commitPending(bool markWatcherReady, std::optional<std::string> reason,
                                                  bool retryOnFailure) {
    WatcherCommit& pending = pendingCommit();
    // Readiness is sticky: once asked for, it survives failed attempts until a commit succeeds.
    pending.markWatcherReady = pending.markWatcherReady || markWatcherReady;
    if (reason) pending.reason = std::move(*reason);
    // Without a volume, a session and a seen event, nothing can be written, and the pending commit
    // stays for later.
    if (!currentVolumeUUID_ || !currentWatcherSessionID_ || lastSeenEventId_ == 0) return false;

    // Committed from a copy so that, if the store fails, the pending commit is left whole for the
    // retry.
    WatcherCommit commit = pending;
    if (commit.reason.empty()) commit.reason = commit.requiresFullRefresh ? reasonEventsDropped : reasonEvents;
    const bool ok = store_->recordWatcherEvents(commit, lastSeenEventId_, *currentVolumeUUID_,
                                                currentWatcherSessionID_, environment_.now());
    if (!ok) {
        if (retryOnFailure) schedulePersistenceRetry();
        return false;
    }
    pendingCommit_.reset();
    flushWorkItem_.reset();
    cancelAndClear(persistenceRetryWorkItem_);
    persistenceRetryAttempt_ = 0;
    // Reaching ready ends replay, resets the start backoff and begins heartbeats.
    if (commit.markWatcherReady) {
        waitingForHistoryReplay_ = false;
        startRetryAttempt_ = 0;
        startHeartbeat();
    }
    return true;
}

void PelkoAgentStorageDirtyWatcher::handleFlushRequest(const platform::Notification& notification) {
    // Runs on the notification center's delivery thread, so only the two strings are read here
    // before moving to the queue.
    const auto* requestID = notification.userInfo[PelkoIPC::storageWatcherFlushRequestIDKey].stringPointer();
    const auto* sessionID = notification.userInfo[PelkoIPC::storageWatcherExpectedSessionIDKey].stringPointer();
    if (!requestID || requestID->empty() || !sessionID || sessionID->empty()) return;
    queue_.async([weak = weak_from_this(), request = *requestID, session = *sessionID] {
        if (auto self = weak.lock()) self->flushForStartupCheckpoint(request, session);
    });
}

void PelkoAgentStorageDirtyWatcher::flushForStartupCheckpoint(const std::string& requestID,
                                                              const std::string& expectedSessionID) {
    // Requests for another session, or that arrive before replay ends, are ignored; the requester
    // names the session it expects.
    if (!shouldRun_ || !stream_ || waitingForHistoryReplay_ || currentWatcherSessionID_ != expectedSessionID) return;
    const auto target = stream_->flushAsync();
    startupFlushRequestID_ = requestID;
    if (target != 0) {
        // With overlapping requests the highest target wins; a target of 0 needs no wait.
        startupFlushTargetEventID_ = std::max(startupFlushTargetEventID_.value_or(0), target);
    }
    commitStartupCheckpointIfReady();
}

void PelkoAgentStorageDirtyWatcher::commitStartupCheckpointIfReady() {
    if (!startupFlushRequestID_) return;
    // The checkpoint is committed only after events up to the flush target have been seen.
    if (startupFlushTargetEventID_ && lastSeenEventId_ < *startupFlushTargetEventID_) return;
    pendingCommit().startupTrustCheckpointRequestID = std::move(startupFlushRequestID_);
    // A moved-from optional still holds a value, so it must be reset explicitly.
    startupFlushRequestID_.reset();
    startupFlushTargetEventID_.reset();
    cancelAndClear(flushWorkItem_);
    commitPending(false, reasonStartupCheckpoint, true);
}

void PelkoAgentStorageDirtyWatcher::startHeartbeat() {
    // Cancels a timer that is already running, so each ready commit leaves only one heartbeat.
    if (heartbeatTimer_) heartbeatTimer_->cancel();
    heartbeatTimer_ = queue_.scheduleTimer(firstHeartbeat, heartbeatInterval, heartbeatLeeway,
                                           [weak = weak_from_this()] {
                                               if (auto self = weak.lock()) {
                                                   self->store_->recordWatcherHeartbeat(
                                                       self->currentWatcherSessionID_, self->environment_.now());
                                               }
                                           });
}

void PelkoAgentStorageDirtyWatcher::scheduleRestart() {
    // The next start must not resume, because dropped events broke the checkpoint's history.
    suppressResumeOnNextStart_ = true;
    // Not kept: every batch that asks for it schedules its own restart.
    queue_.asyncAfter(restartDelay, weakly(&PelkoAgentStorageDirtyWatcher::startStream));
}

void PelkoAgentStorageDirtyWatcher::scheduleStartRetry() {
    cancelAndClear(startRetryWorkItem_);
    // Once stopped, no retry is scheduled; the callback checks again in case stop happens while it
    // waits.
    if (!shouldRun_) return;
    startRetryWorkItem_ = queue_.asyncAfter(nextRetryDelay(startRetryAttempt_), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->shouldRun_) return;
        self->startRetryWorkItem_.reset();
        self->startStream();
    });
}

void PelkoAgentStorageDirtyWatcher::schedulePersistenceRetry() {
    cancelAndClear(persistenceRetryWorkItem_);
    // Persistence retries exist only while a stream is live; with no stream, the pending commit is
    // handled by stop or the next start.
    if (!shouldRun_ || !stream_) return;
    persistenceRetryWorkItem_ = queue_.asyncAfter(nextRetryDelay(persistenceRetryAttempt_), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->shouldRun_) return;
        self->persistenceRetryWorkItem_.reset();
        cancelAndClear(self->flushWorkItem_);
        // Retrying with `retryOnFailure` set chains the next attempt, each with a longer delay up
        // to the cap.
        self->commitPending(false, std::nullopt, true);
    });
}

}  // namespace pelko
