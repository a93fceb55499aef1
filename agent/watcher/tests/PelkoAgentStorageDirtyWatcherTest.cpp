/*
 * Drives the watcher with scripted event batches, the test clock and flush-request notifications,
 * and checks what it writes to the real journal under a temporary home. The fixture sets the
 * current event identifier to 900, maps clock time to journal dates, and logs the clock time of
 * every volume lookup, one per start attempt. Each test starts a watcher, settles its queue,
 * delivers batches or requests and advances the clock. It then compares the journal's categories,
 * reasons, counts, checkpoints and session fields with what the watcher's timings and rules
 * predict. The cases cover debounce, untrusted batches, flush answers, stop, restart, start and
 * persistence retries, heartbeats and resuming.
 */
#include "agent/watcher/PelkoAgentStorageDirtyWatcher.hpp"

#include "models/PelkoIPC.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fsevents/ScriptedFSEvents.hpp"
#include "platform/runtime/TestClock.hpp"
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace pelko {
namespace {

using namespace std::chrono_literals;
using Watcher = PelkoAgentStorageDirtyWatcher;
using Store = PelkoStorageDirtyStateStore;
using Date = Store::Date;
using Cat = StorageCategoryID;
using Categories = std::set<StorageCategoryID>;
namespace F = platform::FSEventFlag;

constexpr const char* volume = "0A1B2C3D-0000-4000-8000-000000000001";
// The eight categories a ready commit or a full-refresh mark makes dirty.
const Categories allButFree{Cat::apps,        Cat::documents,  Cat::photos,     Cat::communication,
                            Cat::games,       Cat::development, Cat::systemData, Cat::other};

/// A watcher on the scripted event stream and the test clock, over the real journal in a temp
/// home ($T = /tmp/h). Journal dates are a fixed day plus the test clock's elapsed time.
struct PelkoAgentStorageDirtyWatcherTest : ::testing::Test {
    testing::MacRoot root{{.home = "/tmp/h"}};
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    const platform::Clock::TimePoint origin = clock->now();
    std::shared_ptr<platform::ScriptedFSEvents> events = std::make_shared<platform::ScriptedFSEvents>();
    std::shared_ptr<Store> store = std::make_shared<Store>(Store::defaultURL());
    std::mutex mutex;
    // Tests clear this to make a start fail on the volume lookup.
    std::optional<std::string> volumeAnswer = volume;
    std::vector<platform::Clock::Duration> startAttempts;  ///< clock time of each volume lookup
    std::shared_ptr<Watcher> watcher;

    // A fresh session starts its stream at 900 and records 900 as its checkpoint.
    PelkoAgentStorageDirtyWatcherTest() { events->setCurrentEventId(900); }
    ~PelkoAgentStorageDirtyWatcherTest() override { watcher.reset(); }

    platform::Clock::Duration elapsed() const { return clock->now() - origin; }
    Date dateAt(platform::Clock::Duration at) const {
        // A fixed base moment plus elapsed clock time, so expected journal dates can be computed
        // from clock offsets.
        return Date(std::chrono::seconds(1'800'000'000)) + std::chrono::duration_cast<Date::duration>(at);
    }
    Date now() const { return dateAt(elapsed()); }

    Watcher::Environment environment() {
        Watcher::Environment environment;
        environment.events = events;
        environment.clock = clock;
        environment.now = [this] { return now(); };
        environment.volumeUUID = [this](const std::string&) {
            // Lookups run on the watcher's queue while the test reads the log, so both sides take
            // the mutex.
            std::lock_guard lock(mutex);
            startAttempts.push_back(elapsed());
            return volumeAnswer;
        };
        return environment;
    }
    void startWatcher() {
        watcher = Watcher::make(StorageDashboardService(), store, environment());
        watcher->start();
        settle();
    }
    /// Runs everything due now.
    void settle() {
        clock->advance(0s);
        watcher->queue().sync([] {});
    }
    void advance(platform::Clock::Duration d) {
        clock->advance(d);
        watcher->queue().sync([] {});
    }
    void deliver(const std::string& path, std::uint32_t flags, platform::FSEventStreamEventId id) {
        // An ASSERT failure here ends only this helper; the caller carries on.
        ASSERT_TRUE(events->deliver({path}, flags, id));
        settle();
    }
    PelkoStorageDirtyState journal() {
        auto state = store->load();
        EXPECT_TRUE(state);
        return state ? *state : PelkoStorageDirtyState{};
    }
    std::int64_t eventCount(Cat category) {
        auto state = journal();
        auto it = state.categories.find(category);
        // 0 when the journal has no entry for the category.
        return it == state.categories.end() ? 0 : it->second.eventCount;
    }
    void flushRequest(const std::string& requestID, const std::string& sessionID) {
        plist::Value info;
        info = info.setting(std::string(PelkoIPC::storageWatcherFlushRequestIDKey), plist::Value(requestID))
                   .setting(std::string(PelkoIPC::storageWatcherExpectedSessionIDKey), plist::Value(sessionID));
        watcher->handleFlushRequest({std::string(PelkoIPC::storageWatcherFlushRequestNotification), info});
        settle();
    }
    std::vector<platform::Clock::Duration> attempts() {
        std::lock_guard lock(mutex);
        return startAttempts;
    }
};

// The ready commit marks every category except free, and the stream resumes from nothing, starting
// at the current identifier 900.
TEST_F(PelkoAgentStorageDirtyWatcherTest, StartWritesTheReadyCommitForEveryCategoryButFree) {
    startWatcher();
    const auto state = journal();
    EXPECT_EQ(state.dirtyCategories(), allButFree);
    for (const auto& [category, entry] : state.categories) EXPECT_EQ(entry.reason, "watcher-started");
    EXPECT_TRUE(state.requiresFullRefresh);
    ASSERT_TRUE(state.watcherSessionID);
    EXPECT_EQ(state.watcherSessionID, watcher->snapshot().sessionID);
    EXPECT_EQ(state.watcherReadyAt, now());
    EXPECT_EQ(state.lastProcessedEventId, 900u);
    EXPECT_EQ(state.eventStreamVolumeUUID, volume);

    const auto streams = events->streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(streams[0].started);
    EXPECT_EQ(streams[0].options.sinceWhen, 900u);
    EXPECT_EQ(streams[0].options.latency, 1.5);
    // The two ignored folders are passed longest first.
    EXPECT_EQ(streams[0].options.ignoredPaths,
              (std::vector<std::string>{"/tmp/h/Library/Application Support/Pelko/Quarantine",
                                        "/tmp/h/Library/Application Support/Pelko"}));
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, BatchesCommitOnceOneSecondAfterTheLastOne) {
    startWatcher();
    deliver("/tmp/h/notes.txt", F::itemCreated, 1000);
    // At 999 ms the debounce has not expired; the commit lands exactly 1 s after the batch.
    advance(999ms);
    EXPECT_EQ(eventCount(Cat::documents), 1) << "only the ready commit so far";
    advance(1ms);
    auto state = journal();
    EXPECT_EQ(state.categories[Cat::documents].eventCount, 2);
    EXPECT_EQ(state.categories[Cat::documents].reason, "filesystem-events");
    // notes.txt counts for documents only, so other stays at its ready-commit count.
    EXPECT_EQ(state.categories[Cat::other].eventCount, 1);
    EXPECT_EQ(state.lastProcessedEventId, 1000u);

    // Batches half a second apart keep pushing the commit back: one write for the quiet period.
    deliver("/tmp/h/a.txt", F::itemModified, 1001);
    advance(500ms);
    deliver("/tmp/h/.zshrc", F::itemModified, 1002);
    advance(500ms);
    deliver("/tmp/h/b.txt", F::itemRemoved, 1003);
    // The batches arrive at 0, 0.5 and 1.0 s, so the one commit falls due at 2.0 s. It raises
    // documents from 2 to 3 and, through .zshrc, other from 1 to 2.
    advance(999ms);
    EXPECT_EQ(eventCount(Cat::documents), 2);
    advance(1ms);
    state = journal();
    EXPECT_EQ(state.categories[Cat::documents].eventCount, 3);
    EXPECT_EQ(state.categories[Cat::other].eventCount, 2);
    EXPECT_EQ(state.checkpointRecordedAt, now());
    EXPECT_EQ(state.lastProcessedEventId, 1003u);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, EventsOutsideTheClassifiedFlagsOrInOwnFoldersStillAdvanceTheCheckpoint) {
    startWatcher();
    const auto before = journal();
    // Metadata-only flags lie outside classifiedMask, and the log lies in the product's own
    // Library folder. Neither dirties a category, yet the checkpoint still moves to 1101.
    deliver("/tmp/h/notes.txt", F::itemInodeMetaMod | F::itemXattrMod | F::itemIsFile, 1100);
    deliver("/tmp/h/Library/Logs/Pelko/agent.log", F::itemModified, 1101);
    advance(1s);
    const auto after = journal();
    EXPECT_EQ(after.categories, before.categories);
    EXPECT_EQ(after.lastProcessedEventId, 1101u);

    // Identifiers never go back, and those beyond the path list still count.
    platform::FSEventBatch batch{.paths = {"/tmp/h/x"}, .flags = {F::itemModified, F::itemModified},
                                .eventIds = {1200, 1050}, .count = 2};
    ASSERT_TRUE(events->deliver(batch));
    settle();
    EXPECT_EQ(watcher->snapshot().lastSeenEventId, 1200u);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, BatchesThatCannotBeTrustedMarkEverythingAndRestartWithoutResuming) {
    struct Case {
        const char* name;
        platform::FSEventBatch batch;
    };
    const std::vector<Case> cases{
        {"kernel dropped", {.paths = {"/tmp/h"}, .flags = {F::kernelDropped}, .eventIds = {1000}, .count = 1}},
        {"user dropped", {.paths = {"/tmp/h"}, .flags = {F::userDropped}, .eventIds = {1000}, .count = 1}},
        {"ids wrapped", {.paths = {"/tmp/h"}, .flags = {F::eventIdsWrapped}, .eventIds = {1000}, .count = 1}},
        {"root changed", {.paths = {"/tmp/h"}, .flags = {F::rootChanged}, .eventIds = {1000}, .count = 1}},
        {"paths missing",
         {.paths = {"/tmp/h/a"}, .flags = {F::itemCreated, F::itemCreated}, .eventIds = {999, 1000}, .count = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scripted service and an empty journal for each case, so stream counts start from
        // one.
        events = std::make_shared<platform::ScriptedFSEvents>();
        events->setCurrentEventId(900);
        ASSERT_TRUE(store->removePersistentState());
        startWatcher();
        const auto firstSession = journal().watcherSessionID;
        // The restart should begin at this identifier rather than at the checkpoint 1000.
        events->setCurrentEventId(2000);
        ASSERT_TRUE(events->deliver(c.batch));
        settle();
        advance(1s);
        auto state = journal();
        EXPECT_EQ(state.dirtyCategories(), allButFree);
        for (const auto& [category, entry] : state.categories) {
            EXPECT_EQ(entry.reason, "filesystem-events-dropped");
            // 2 means the ready commit plus this one full-refresh commit.
            EXPECT_EQ(entry.eventCount, 2);
        }
        EXPECT_TRUE(state.requiresFullRefresh);
        EXPECT_EQ(state.lastProcessedEventId, 1000u);
        EXPECT_EQ(state.watcherSessionID, firstSession);

        // The restart waits restartDelay, 4 s after the batch: with the commit at 1 s, 3.999 s
        // still shows one stream and 4 s shows two.
        advance(2999ms);
        EXPECT_EQ(events->streams().size(), 1u);
        advance(1ms);
        const auto streams = events->streams();
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_TRUE(streams[0].invalidated);
        EXPECT_EQ(streams[1].options.sinceWhen, 2000u) << "a restart never resumes";
        state = journal();
        EXPECT_NE(state.watcherSessionID, firstSession);
        EXPECT_FALSE(state.watcherStoppedCleanlyAt) << "a restart is no orderly stop";
        for (const auto& [category, entry] : state.categories) EXPECT_EQ(entry.reason, "watcher-started");
        watcher.reset();
    }
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, FlushRequestsAreAnsweredThroughTheJournalOnlyForTheCurrentSession) {
    startWatcher();
    const auto session = *watcher->snapshot().sessionID;

    // Nothing outstanding: answered at once.
    flushRequest("R0", session);
    auto state = journal();
    EXPECT_EQ(state.startupTrustCheckpointRequestID, "R0");
    EXPECT_EQ(state.checkpointRecordedAt, now());

    const auto before = journal();
    // A request for another session, an empty request identifier and a non-string one each leave
    // the journal unchanged.
    flushRequest("R-wrong", "another-session");
    EXPECT_EQ(journal(), before);
    for (const auto& [key, value] : std::vector<std::pair<std::string, plist::Value>>{
             {"empty request", plist::Value(std::string())}, {"number", plist::Value(std::int64_t(7))}}) {
        SCOPED_TRACE(key);
        plist::Value info;
        info = info.setting(std::string(PelkoIPC::storageWatcherFlushRequestIDKey), value)
                   .setting(std::string(PelkoIPC::storageWatcherExpectedSessionIDKey), plist::Value(session));
        watcher->handleFlushRequest({std::string(PelkoIPC::storageWatcherFlushRequestNotification), info});
        settle();
        EXPECT_EQ(journal(), before);
    }

    // With events still on their way, the answer waits for the largest target; the later request wins.
    events->setFlushResult(1500);
    flushRequest("R1", session);
    events->setFlushResult(1400);
    flushRequest("R2", session);
    deliver("/tmp/h/notes.txt", F::itemCreated, 1400);
    EXPECT_EQ(journal().startupTrustCheckpointRequestID, "R0");
    deliver("/tmp/h/notes2.txt", F::itemCreated, 1500);
    state = journal();
    EXPECT_EQ(state.startupTrustCheckpointRequestID, "R2");
    EXPECT_EQ(state.lastProcessedEventId, 1500u);
    EXPECT_EQ(state.categories[Cat::documents].reason, "app-startup-checkpoint");
    // Both batches go out in the single answering commit, so documents reaches only 2.
    EXPECT_EQ(state.categories[Cat::documents].eventCount, 2);
    advance(2s);
    EXPECT_EQ(journal(), state) << "the flush commit took the pending debounce with it";
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, StopCommitsWhatIsPendingAndRecordsACleanStop) {
    startWatcher();
    deliver("/tmp/h/notes.txt", F::itemCreated, 1000);
    watcher->stop();
    const auto state = journal();
    // The pending batch is committed before the clean stop is recorded.
    EXPECT_EQ(state.categories.at(Cat::documents).eventCount, 2);
    EXPECT_EQ(state.watcherStoppedCleanlyAt, now());
    EXPECT_EQ(state.lastProcessedEventId, 1000u);
    EXPECT_FALSE(events->isRunning());
    EXPECT_FALSE(watcher->snapshot().shouldRun);

    // Flush requests while stopped are ignored.
    const auto stopped = journal();
    flushRequest("R", *state.watcherSessionID);
    EXPECT_EQ(journal(), stopped);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, StopRunsInlineOnTheWatchersOwnQueue) {
    startWatcher();
    // Called on the watcher's own queue, stop runs inline and does not wait on itself.
    watcher->queue().sync([&] { watcher->stop(); });
    EXPECT_TRUE(journal().watcherStoppedCleanlyAt);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, ARestartScheduledBeforeStopDoesNothing) {
    startWatcher();
    // The dropped-events batch schedules a restart for 4 s later; the stop at 2 s keeps it from
    // ever opening a second stream.
    deliver("/tmp/h", F::kernelDropped, 1000);
    advance(2s);
    watcher->stop();
    advance(10s);
    EXPECT_EQ(events->streams().size(), 1u);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, StartingAgainEndsTheSessionWithoutACleanStop) {
    startWatcher();
    const auto first = journal().watcherSessionID;
    deliver("/tmp/h/notes.txt", F::itemCreated, 1000);
    // Starting a running watcher commits the pending batch under the old session and begins a new
    // one. It resumes from the fresh same-volume checkpoint 1000 and waits for history replay.
    watcher->start();
    settle();
    const auto state = journal();
    EXPECT_NE(state.watcherSessionID, first);
    EXPECT_FALSE(state.watcherStoppedCleanlyAt);
    EXPECT_EQ(state.categories.at(Cat::documents).eventCount, 2) << "the pending batch went with the old session";
    const auto streams = events->streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(streams[0].invalidated);
    // The checkpoint just written is fresh and of this volume: the new session resumes from it.
    EXPECT_EQ(streams[1].options.sinceWhen, 1000u);
    EXPECT_TRUE(watcher->snapshot().waitingForHistoryReplay);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, StartFailuresMarkEverythingWithTheirReasonAndRetry) {
    struct Case {
        const char* reason;
        std::function<void(PelkoAgentStorageDirtyWatcherTest&)> arrange;
    };
    const std::vector<Case> cases{
        {"watcher-no-roots", [](auto&) { ASSERT_TRUE(fs::removeAll("/tmp/h").ok()); }},
        {"watcher-volume-unavailable", [](auto& t) { t.volumeAnswer.reset(); }},
        {"watcher-unavailable", [](auto& t) { t.events->failNextCreations(1); }},
        {"watcher-start-failed", [](auto& t) { t.events->failNextStarts(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        events = std::make_shared<platform::ScriptedFSEvents>();
        events->setCurrentEventId(900);
        volumeAnswer = volume;
        ASSERT_TRUE(store->removePersistentState());
        c.arrange(*this);
        startWatcher();
        auto state = journal();
        EXPECT_EQ(state.dirtyCategories(), allButFree);
        for (const auto& [category, entry] : state.categories) EXPECT_EQ(entry.reason, c.reason);
        EXPECT_TRUE(state.requiresFullRefresh);
        EXPECT_FALSE(events->isRunning());
        // One failed start has been counted, so the next attempt is due after retryDelays[0], 1 s.
        EXPECT_EQ(watcher->snapshot().startRetryAttempt, 1);

        // The failure cause is undone before the retry fires.
        if (std::string(c.reason) == "watcher-no-roots") root.createDirectory("/tmp/h");
        volumeAnswer = volume;
        advance(1s);
        EXPECT_TRUE(events->isRunning()) << "the retry a second later starts the session";
        EXPECT_EQ(watcher->snapshot().startRetryAttempt, 0) << "a ready session resets the ladder";
        watcher.reset();
    }
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, AStoreWithoutAJournalRetriesTheStartOnTheLadder) {
    // A store with no journal location makes every start attempt fail.
    store = std::make_shared<Store>(std::nullopt);
    startWatcher();
    advance(200s);
    using S = std::chrono::seconds;
    // The gaps 1, 2, 4, 8, 30, 60 and 60 s follow retryDelays, with the index capped at 5. The
    // next attempt, at 225 s, lies beyond the 200 s run.
    const std::vector<platform::Clock::Duration> expected{S(0), S(1), S(3), S(7), S(15), S(45), S(105), S(165)};
    EXPECT_EQ(attempts(), expected);
    EXPECT_TRUE(events->streams().empty());
    // Neither the failed starts nor the stop create the product's support folder.
    EXPECT_FALSE(fs::exists("/tmp/h/Library/Application Support/Pelko"));
    watcher->stop();
    EXPECT_FALSE(fs::exists("/tmp/h/Library/Application Support/Pelko"));
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, AStopAfterTheStartFailedWritesNothing) {
    volumeAnswer.reset();
    startWatcher();
    const auto before = journal();
    watcher->stop();
    // The stop finds no session activity, so it adds no clean-stop record.
    EXPECT_EQ(journal(), before);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, HeartbeatsBeginSixtySecondsAfterTheSessionIsReady) {
    startWatcher();
    const auto ready = elapsed();
    EXPECT_EQ(journal().lastWatcherHeartbeatAt, dateAt(ready)) << "the ready mark counts as one";
    advance(59s);
    EXPECT_EQ(journal().lastWatcherHeartbeatAt, dateAt(ready));
    // At 90 s the first heartbeat, due at 60 s with up to 30 s leeway, must have fired.
    advance(31s);  // the first heartbeat is due at 60 s, within a leeway of 30 s
    const auto first = journal().lastWatcherHeartbeatAt;
    ASSERT_TRUE(first);
    EXPECT_GE(*first, dateAt(ready + 60s));
    EXPECT_LE(*first, dateAt(ready + 90s));
    // At 1790 s the second heartbeat, no earlier than first + 1770 ≥ 1830 s, is not yet due; by
    // 1990 s it has fired, since it can be no later than first + 1830 ≤ 1920 s.
    advance(1700s);
    EXPECT_EQ(journal().lastWatcherHeartbeatAt, first) << "then every 1800 s";
    advance(200s);
    const auto second = journal().lastWatcherHeartbeatAt;
    ASSERT_TRUE(second);
    EXPECT_GE(*second - *first, 1800s - 30s);
    EXPECT_LE(*second - *first, 1800s + 30s);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, CommitsTheJournalRefusesAreRetriedOnTheLadderWithNothingLost) {
    startWatcher();
    const auto session = *watcher->snapshot().sessionID;
    // Another writer takes the journal over: every commit of this session is refused.
    ASSERT_TRUE(store->recordWatcherStarting("intruder", volume, now()));
    deliver("/tmp/h/notes.txt", F::itemCreated, 1000);
    advance(1s);  // t = 1: refused, retry in 1 s
    EXPECT_EQ(watcher->snapshot().persistenceRetryAttempt, 1);
    // The second batch joins the commit that is waiting for its retry.
    deliver("/tmp/h/Music/song.mp3", F::itemCreated, 1001);  // absorbed: no debounce while a retry waits
    advance(1s);  // t = 2: refused, next in 2 s
    advance(2s);  // t = 4, next in 4 s
    advance(4s);  // t = 8, next in 8 s
    advance(8s);  // t = 16, next in 30 s
    EXPECT_EQ(watcher->snapshot().persistenceRetryAttempt, 5);
    advance(30s);  // t = 46, next in 60 s
    // The journal names this session again, so the retry due at 106 s succeeds.
    ASSERT_TRUE(store->recordWatcherStarting(session, volume, now()));  // the journal names us again
    advance(59s);
    EXPECT_EQ(journal().lastProcessedEventId, 900u);
    advance(1s);  // t = 106
    const auto state = journal();
    EXPECT_EQ(state.checkpointRecordedAt, now());
    EXPECT_EQ(state.lastProcessedEventId, 1001u);
    EXPECT_EQ(state.categories.at(Cat::documents).reason, "filesystem-events");
    EXPECT_EQ(watcher->snapshot().persistenceRetryAttempt, 0);
    // The success writes both batches up to 1001 and resets the retry ladder.
    EXPECT_TRUE(watcher->snapshot().pendingDirtyCategories.empty());
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, AStopThatCannotCommitMarksEverythingPersistFailed) {
    startWatcher();
    ASSERT_TRUE(store->recordWatcherStarting("intruder", volume, now()));
    deliver("/tmp/h/notes.txt", F::itemCreated, 1000);
    watcher->stop();
    const auto state = journal();
    // A stop whose final commit is refused marks every category with the persistence failure and
    // records no clean stop.
    EXPECT_EQ(state.dirtyCategories(), allButFree);
    for (const auto& [category, entry] : state.categories) EXPECT_EQ(entry.reason, "watcher-persist-failed");
    EXPECT_FALSE(state.watcherStoppedCleanlyAt);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, AResumedSessionWritesNothingUntilHistoryIsDone) {
    // A checkpoint at 500 from an earlier session on this volume, an hour old when the watcher
    // starts, is resumed.
    ASSERT_TRUE(store->recordWatcherStarting("old", volume, now()));
    ASSERT_TRUE(store->recordWatcherEvents({.markWatcherReady = true, .reason = "filesystem-events"}, 500, volume, "old", now()));
    clock->advance(3600s);
    startWatcher();
    ASSERT_EQ(events->streams().size(), 1u);
    EXPECT_EQ(events->streams()[0].options.sinceWhen, 500u);
    const auto started = journal();
    // A resumed session writes no ready mark or categories before history replay ends.
    EXPECT_FALSE(started.watcherReadyAt);
    EXPECT_TRUE(started.categories.empty());

    deliver("/tmp/h/notes.txt", F::itemCreated, 600);
    advance(5s);
    // Events during the replay are held, not committed, and no heartbeat runs.
    EXPECT_EQ(journal(), started);
    EXPECT_FALSE(watcher->snapshot().heartbeatRunning);
    flushRequest("R", *started.watcherSessionID);  // ignored while replaying
    EXPECT_EQ(journal(), started);

    // The history-done event commits what was held, only documents, marks the session ready at 700
    // and starts heartbeats.
    deliver("/tmp/h", F::historyDone, 700);
    const auto state = journal();
    EXPECT_EQ(state.dirtyCategories(), Categories{Cat::documents});
    EXPECT_EQ(state.watcherReadyAt, now());
    EXPECT_EQ(state.lastProcessedEventId, 700u);
    EXPECT_TRUE(watcher->snapshot().heartbeatRunning);
}

TEST_F(PelkoAgentStorageDirtyWatcherTest, CheckpointsOfAnotherVolumeOrOlderThanADayAreNotResumed) {
    struct Case {
        const char* name;
        std::string checkpointVolume;
        platform::Clock::Duration age;
    };
    for (const auto& c : std::vector<Case>{{"other volume", "0A1B2C3D-0000-4000-8000-000000000002", 60s},
                                           {"too old", volume, 86401s}}) {
        SCOPED_TRACE(c.name);
        events = std::make_shared<platform::ScriptedFSEvents>();
        events->setCurrentEventId(900);
        ASSERT_TRUE(store->removePersistentState());
        ASSERT_TRUE(store->recordWatcherStarting("old", c.checkpointVolume, now()));
        ASSERT_TRUE(store->recordWatcherEvents({.markWatcherReady = true, .reason = "filesystem-events"}, 500,
                                               c.checkpointVolume, "old", now()));
        clock->advance(c.age);
        startWatcher();
        EXPECT_EQ(events->streams().at(0).options.sinceWhen, 900u);
        EXPECT_EQ(journal().categories.at(Cat::apps).reason, "watcher-started");
        watcher.reset();
    }
}

}  // namespace
}  // namespace pelko
