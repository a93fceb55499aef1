// PelkoAgentStorageDirtyWatcher: turns file-system events below the storage categories' folders
// into dirty categories in the storage dirty-state journal, with session records, checkpoints,
// heartbeats, retries and answers to flush requests.
#pragma once

#include "agent/watcher/StorageWatchConfiguration.hpp"
#include "core/storage/StorageDashboardService.hpp"
#include "platform/fsevents/FSEventStream.hpp"
#include "platform/notify/Notification.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "system/measurement/WatcherCommit.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace pelko {

class PelkoStorageDirtyStateStore;
namespace platform {
class DistributedNotificationCenter;
}

/// What the watcher runs on. A default-made one hears no flush requests; production() is the
/// agent's.
struct StorageDirtyWatcherEnvironment {
    std::shared_ptr<platform::FSEvents> events = platform::FSEvents::shared();
    /// The queue's clock: debounce, retries, restarts and heartbeats.
    std::shared_ptr<platform::Clock> clock = platform::Clock::steady();
    /// The dates written to the journal.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    /// Where flush requests come from; none hears none.
    platform::DistributedNotificationCenter* notificationCenter = nullptr;
    /// The event-stream volume identifier of the volume holding a path; empty: the journal's lookup.
    std::function<std::optional<std::string>(const std::string& path)> volumeUUID{};

    /// The real stream, clock and dates, the default distributed center, and a volume lookup
    /// that also names volumes without a file-system UUID (tmpfs, overlay), so such a home can
    /// still be watched: the identifier only ties checkpoints to a volume.
    static StorageDirtyWatcherEnvironment production();
};

/// Lives in a shared_ptr (make()); every piece of its state is read and written on its own serial
/// queue, where the event stream, the timers and every scheduled block run. Scheduled blocks and
/// the flush-request observer hold it weakly.
class PelkoAgentStorageDirtyWatcher : public std::enable_shared_from_this<PelkoAgentStorageDirtyWatcher> {
public:
    using CategoryRule = StorageWatchCategoryRule;
    using Configuration = StorageWatchConfiguration;
    using Date = std::chrono::system_clock::time_point;

    static constexpr std::string_view queueLabel = "io.munvo.pelko.agent.storage-dirty-watcher";
    static constexpr double streamLatency = 1.5;
    static constexpr double maximumResumeAge = 86400;
    static constexpr std::chrono::seconds commitDebounce{1};
    static constexpr std::chrono::seconds restartDelay{4};
    static constexpr std::chrono::seconds firstHeartbeat{60};
    static constexpr std::chrono::seconds heartbeatInterval{1800};
    static constexpr std::chrono::seconds heartbeatLeeway{30};
    /// Start and persistence retries, indexed by min(attempt, 5).
    static constexpr std::array<std::chrono::seconds, 6> retryDelays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                                    std::chrono::seconds(4), std::chrono::seconds(8),
                                                                    std::chrono::seconds(30), std::chrono::seconds(60)};
    static constexpr std::uint32_t historyDoneMask = platform::FSEventFlag::historyDone;
    /// Events were lost or the watched root itself changed: nothing short of measuring again is sure.
    static constexpr std::uint32_t requiresFullRefreshMask =
        platform::FSEventFlag::userDropped | platform::FSEventFlag::kernelDropped |
        platform::FSEventFlag::eventIdsWrapped | platform::FSEventFlag::rootChanged;
    /// Events that can change a category's size; metadata-only changes (owner, attributes) cannot.
    static constexpr std::uint32_t classifiedMask =
        platform::FSEventFlag::mustScanSubDirs | requiresFullRefreshMask | platform::FSEventFlag::mount |
        platform::FSEventFlag::unmount | platform::FSEventFlag::itemCreated | platform::FSEventFlag::itemRemoved |
        platform::FSEventFlag::itemRenamed | platform::FSEventFlag::itemModified | platform::FSEventFlag::itemCloned;

    using Environment = StorageDirtyWatcherEnvironment;

    /// A watcher that watches nothing yet; with a notification center it listens for flush requests.
    static std::shared_ptr<PelkoAgentStorageDirtyWatcher> make(StorageDashboardService dashboardService,
                                                               std::shared_ptr<PelkoStorageDirtyStateStore> store,
                                                               Environment environment = {});
    /// Stops the watcher (on its queue; inline when the last reference goes there).
    ~PelkoAgentStorageDirtyWatcher();
    PelkoAgentStorageDirtyWatcher(const PelkoAgentStorageDirtyWatcher&) = delete;
    PelkoAgentStorageDirtyWatcher& operator=(const PelkoAgentStorageDirtyWatcher&) = delete;

    /// Returns at once; the first session starts on the queue.
    void start();
    /// Ends the session with a clean-stop record when it had activity, and runs no more. Runs on the
    /// queue: from another thread it waits for it there, on the queue it runs inline (never waiting
    /// on itself).
    void stop();

    /// The flush-request notification: both values must be non-empty strings; hops onto the queue.
    void handleFlushRequest(const platform::Notification& notification);

    /// A view of the state (waits for the queue unless called on it).
    struct Snapshot {
        bool shouldRun = false;
        bool streamRunning = false;
        bool heartbeatRunning = false;
        bool waitingForHistoryReplay = false;
        std::optional<std::string> sessionID{};
        platform::FSEventStreamEventId lastSeenEventId = 0;
        std::set<StorageCategoryID> pendingDirtyCategories{};
        int startRetryAttempt = 0;
        int persistenceRetryAttempt = 0;
    };
    Snapshot snapshot();

    platform::SerialQueue& queue() { return queue_; }

private:
    PelkoAgentStorageDirtyWatcher(StorageDashboardService dashboardService,
                                  std::shared_ptr<PelkoStorageDirtyStateStore> store, Environment environment);

    void stopOnQueue();
    void startStream();
    void stopStream(bool recordCleanStop);
    void handleEvents(const platform::FSEventBatch& batch);
    void schedulePendingCommit(std::set<StorageCategoryID> categories, bool requiresFullRefresh);
    bool commitPending(bool markWatcherReady, std::optional<std::string> reason, bool retryOnFailure);
    void flushForStartupCheckpoint(const std::string& requestID, const std::string& expectedSessionID);
    void commitStartupCheckpointIfReady();
    void startHeartbeat();
    void scheduleRestart();
    void scheduleStartRetry();
    void schedulePersistenceRetry();
    void markAllDirty(const std::string& reason);
    std::optional<std::string> volumeUUID(const std::string& path) const;
    /// The pending commit, begun empty when there is none.
    WatcherCommit& pendingCommit();
    /// Runs `work` on the queue holding the watcher weakly; nothing when it is gone.
    std::function<void()> weakly(void (PelkoAgentStorageDirtyWatcher::*work)());

    platform::SerialQueue queue_;
    StorageDashboardService dashboardService_;
    std::shared_ptr<PelkoStorageDirtyStateStore> store_;
    Environment environment_;

    // Everything below belongs to the queue.
    std::unique_ptr<platform::FSEventStream> stream_;
    std::shared_ptr<platform::QueueTimer> heartbeatTimer_;
    std::shared_ptr<platform::WorkItem> flushWorkItem_;
    std::shared_ptr<platform::WorkItem> persistenceRetryWorkItem_;
    std::shared_ptr<platform::WorkItem> startRetryWorkItem_;
    Configuration configuration_;
    /// What the next commit writes; an empty reason is chosen at the commit. None: nothing pending.
    std::optional<WatcherCommit> pendingCommit_;
    std::optional<std::string> startupFlushRequestID_;
    std::optional<platform::FSEventStreamEventId> startupFlushTargetEventID_;
    platform::FSEventStreamEventId lastSeenEventId_ = 0;
    std::optional<std::string> currentVolumeUUID_;
    std::optional<std::string> currentWatcherSessionID_;
    bool waitingForHistoryReplay_ = false;
    bool suppressResumeOnNextStart_ = false;
    int startRetryAttempt_ = 0;
    int persistenceRetryAttempt_ = 0;
    bool shouldRun_ = false;
    platform::ObserverToken flushRequestObserver_{};
};

}  // namespace pelko
