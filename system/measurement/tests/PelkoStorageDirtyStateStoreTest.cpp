/*
 * Tests PelkoStorageDirtyStateStore, which keeps a JSON document beside a lock file under the
 * home's Application Support. The document records dirty storage categories, a pending full
 * refresh request, and the file watcher's session and event checkpoint. Each test runs in a
 * MacRoot and checks a call's return value against the decoded file, and checks the file's exact
 * text where a call should write nothing. The tests show that watcher events, ready, heartbeat and
 * checkpoint calls leave the document of another session untouched, and that clearing weighs each
 * entry against a measurement time. The thread and process tests count events to show that
 * concurrent marks through separate stores lose no update.
 */
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"

#include "platform/fs/FileLock.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/json/Coding.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace pelko {
namespace {

using Store = PelkoStorageDirtyStateStore;
using Date = Store::Date;
using Case = PelkoStorageDirtyStateLoadOutcome::Case;
using Cat = StorageCategoryID;

// The document and its lock share one folder; inside the MacRoot the default URL resolves to
// documentPath.
constexpr const char* documentPath = "/Users/tester/Library/Application Support/Pelko/Cache/storage-dirty-state.json";
constexpr const char* lockPath = "/Users/tester/Library/Application Support/Pelko/Cache/storage-dirty-state.lock";

// Dates counted from the epoch; the document records them in milliseconds, so ms(1500) is written
// as 1500.
Date ms(std::int64_t milliseconds) { return Date(std::chrono::milliseconds(milliseconds)); }
Date sec(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

/// A temp root with a store over the default location.
struct PelkoStorageDirtyStateStoreTest : ::testing::Test {
    testing::MacRoot root;
    // Nothing exists at this location until a test writes.
    Store store{Store::defaultURL()};

    std::string fileText() const { return root.readFile(documentPath); }
    bool fileExists() const { return fs::exists(documentPath); }
    // Writes text as the document directly, with no lock taken.
    void writeFileText(const std::string& text) const { root.createFile(documentPath, text); }
    // Decodes whatever the file holds now, for comparison with what a call returned.
    PelkoStorageDirtyState onDisk() const { return PelkoStorageDirtyState::fromJSONText(fileText()); }
    /// A document of schema 6 with a watcher session, written straight to disk.
    void writeSessionDocument(const std::optional<std::string>& sessionID, bool ready = false) const {
        // Schema 6 is the version these tests treat as current; other fields keep their defaults.
        PelkoStorageDirtyState d;
        d.schemaVersion = 6;
        d.updatedAt = sec(100);
        d.watcherSessionID = sessionID;
        if (ready) d.watcherReadyAt = sec(100);
        writeFileText(d.jsonText());
    }
};

TEST_F(PelkoStorageDirtyStateStoreTest, DefaultURLLiesInTheHomesApplicationSupport) {
    // The default URL names a file, not a folder.
    ASSERT_TRUE(Store::defaultURL());
    EXPECT_EQ(Store::defaultURL()->path(), documentPath);
    EXPECT_FALSE(Store::defaultURL()->hasDirectoryPath());
    EXPECT_FALSE(fs::exists("/Users/tester/Library"));  // computing it creates nothing
}

TEST_F(PelkoStorageDirtyStateStoreTest, FirstMarkWritesTheExactDocumentAndAPrivateLockFile) {
    // Marks apps and free at 1.5 s; only apps gets an entry.
    auto written = store.markDirty({Cat::apps, Cat::free}, "r1", false, ms(1500));
    ASSERT_TRUE(written);
    const auto top = nlohmann::json::parse(fileText());
    std::vector<std::string> keys;
    // nlohmann::json keeps object keys sorted, so this lists exactly the keys written, in
    // alphabetical order; optional fields left unset must not appear at all.
    for (auto it = top.begin(); it != top.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"categories", "requiresFullRefresh", "schemaVersion", "updatedAt"}));
    EXPECT_EQ(top["requiresFullRefresh"], false);
    EXPECT_EQ(top["schemaVersion"], 6);
    EXPECT_EQ(top["updatedAt"], 1500);
    EXPECT_EQ(top["categories"], nlohmann::json::parse(
                                     R"({"apps":{"dirtySince":1500,"eventCount":1,"lastEventAt":1500,"reason":"r1"}})"));
    EXPECT_EQ(*written, onDisk());

    // The lock file is created empty, with owner-only read and write.
    auto lock = fs::stat(lockPath);
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(lock->permissions(), 0600u);
    EXPECT_EQ(lock->size, 0u);
    // The atomic write leaves no temporary file behind.
    EXPECT_EQ(*fs::listDirectory("/Users/tester/Library/Application Support/Pelko/Cache"),
              (std::vector<std::string>{"storage-dirty-state.json", "storage-dirty-state.lock"}));
}

TEST_F(PelkoStorageDirtyStateStoreTest, ProductionGateAdmitsOnlyPelkoProcessesOutsideTestRunners) {
    struct Case {
        const char* name;
        std::optional<std::string> bundleIdentifier;
        std::map<std::string, std::string> environment;
        std::string processName;
        bool keepsURL;
    };
    // The URL is kept only for the listed bundle identifiers, matched with case. Any XCTest key in
    // the environment, even with an empty value, drops it, as does a process name that is xctest,
    // ends in .xctest or contains PackageTests. These name checks are case-sensitive, so XCTest
    // keeps it.
    const Case cases[] = {
        {"agent", "io.munvo.pelko.agent", {}, "PelkoAgent", true},
        {"main app", "io.munvo.pelko", {{"HOME", "/Users/a"}}, "Pelko", true},
        {"marketing flavour", "io.munvo.pelko.marketing", {}, "Pelko", true},
        {"helper", "io.munvo.pelko.helper", {}, "PelkoHelper", false},
        {"no identifier", std::nullopt, {}, "Pelko", false},
        {"letter case differs", "io.munvo.Pelko", {}, "Pelko", false},
        {"foreign", "com.example.other", {}, "Other", false},
        {"session key with empty value", "io.munvo.pelko.agent", {{"XCTestSessionIdentifier", ""}}, "PelkoAgent", false},
        {"configuration path key", "io.munvo.pelko", {{"XCTestConfigurationFilePath", "/x"}}, "Pelko", false},
        {"private configuration key", "io.munvo.pelko", {{"__XCTEST_CONFIGURATION_FILE_PATH", "/x"}}, "Pelko", false},
        {"runner name", "io.munvo.pelko", {}, "xctest", false},
        {"bundle name ending", "io.munvo.pelko", {}, "PelkoTests.xctest", false},
        {"package tests inside a name", "io.munvo.pelko", {}, "MyPackageTestsRunner", false},
        {"runner name in other case", "io.munvo.pelko", {}, "XCTest", true},
    };
    const URL url(documentPath, false);
    for (const auto& c : cases) {
        auto gated = Store::production(url, c.bundleIdentifier, c.environment, c.processName);
        // A store is always returned; rejection shows only as a missing URL.
        ASSERT_TRUE(gated) << c.name;
        EXPECT_EQ(gated->url().has_value(), c.keepsURL) << c.name;
        if (c.keepsURL) {
            EXPECT_EQ(*gated->url(), url) << c.name;
        }
    }
}

TEST_F(PelkoStorageDirtyStateStoreTest, StoreWithoutURLFailsSoftlyAndTouchesNothing) {
    // Every operation on a store without a URL reports failure or unavailability, and nothing is
    // created on disk.
    Store noFile(std::nullopt);
    EXPECT_EQ(noFile.load(), std::nullopt);
    EXPECT_EQ(noFile.loadOutcome(), Case::unavailable);
    EXPECT_EQ(noFile.loadValidOutcome(60, sec(0)), Case::unavailable);
    EXPECT_FALSE(noFile.removePersistentState());
    EXPECT_EQ(noFile.markDirty({Cat::apps}, "r", true, sec(1)), std::nullopt);
    EXPECT_FALSE(noFile.recordWatcherEvents({.categories = {Cat::apps}, .reason = "r"}, 1, "V", std::nullopt, sec(1)));
    EXPECT_FALSE(noFile.clearAll(std::nullopt, sec(1)));
    EXPECT_EQ(noFile.resumeCheckpoint(86400, sec(1)), std::nullopt);
    EXPECT_FALSE(fs::exists("/Users/tester/Library"));
}

TEST_F(PelkoStorageDirtyStateStoreTest, ReadingAMissingDocumentCreatesOnlyTheFolderAndLock) {
    // Loading a missing document still creates the folder and the lock, but no document.
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_TRUE(fs::isDirectory("/Users/tester/Library/Application Support/Pelko/Cache"));
    EXPECT_TRUE(fs::exists(lockPath));
    EXPECT_FALSE(fileExists());
    // The outcome tells a missing document apart from an unreadable or broken one.
    EXPECT_EQ(store.loadOutcome(), Case::missing);
    EXPECT_EQ(store.loadValid(60, sec(0)), std::nullopt);
}

TEST_F(PelkoStorageDirtyStateStoreTest, LoadOutcomesTellWhatWasFound) {
    PelkoStorageDirtyState v5;
    v5.schemaVersion = 5;
    v5.updatedAt = sec(10);
    PelkoStorageDirtyState v6 = v5;
    v6.schemaVersion = 6;
    struct Row {
        const char* name;
        std::function<void()> prepare;
        Case outcome;
        bool loads;  ///< load() returns a document of any version
    };
    // Garbage fails to decode, schema 5 decodes but is incompatible, a folder at the document's
    // path cannot be read, and schema 6 is restored. load() returns any decodable version;
    // loadValid returns only a restored one.
    const Row rows[] = {
        {"garbage", [&] { writeFileText("not json"); }, Case::decodeFailed, false},
        {"schema 5", [&] { writeFileText(v5.jsonText()); }, Case::schemaIncompatible, true},
        {"a folder in its place", [&] { root.createDirectory(documentPath); }, Case::unreadable, false},
        {"current", [&] { writeFileText(v6.jsonText()); }, Case::restored, true},
    };
    for (const auto& row : rows) {
        // Clears the previous row's file or folder; the right-hand side accepts a failed removal
        // when nothing is there.
        ASSERT_TRUE(fs::removeAll(documentPath).ok() || !fileExists());
        row.prepare();
        EXPECT_EQ(store.loadOutcome().kind(), row.outcome) << row.name;
        EXPECT_EQ(store.load().has_value(), row.loads) << row.name;
        // A huge maximum age takes staleness out of the comparison.
        EXPECT_EQ(store.loadValid(1e9, sec(10)).has_value(), row.outcome == Case::restored) << row.name;
    }
    // A restored outcome carries its document and compares by it.
    EXPECT_EQ(store.loadOutcome(), PelkoStorageDirtyStateLoadOutcome::restored(v6));
    EXPECT_NE(store.loadOutcome(), PelkoStorageDirtyStateLoadOutcome::restored(v5));
}

TEST_F(PelkoStorageDirtyStateStoreTest, ABoundedLoadGivesUpOnALockHeldElsewhere) {
    writeSessionDocument("s1");
    {
        // A second open file description conflicts like another process would.
        auto held = fs::FileLock::acquire(lockPath);
        ASSERT_TRUE(held.ok());
        // A bounded load that cannot take the lock within 100 ms returns nothing instead of
        // waiting.
        EXPECT_EQ(store.load(std::chrono::milliseconds(100)), std::nullopt);
    }
    // The held lock was released when its scope ended, so the same bounded load now succeeds.
    const auto loaded = store.load(std::chrono::milliseconds(100));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->watcherSessionID, "s1");
}

TEST_F(PelkoStorageDirtyStateStoreTest, FreshnessIncludesTheMaximumAgeAndTheFuture) {
    PelkoStorageDirtyState d;
    d.schemaVersion = 6;
    d.updatedAt = sec(1000);
    writeFileText(d.jsonText());
    // An age of exactly 60 s is still fresh; one millisecond more is stale.
    EXPECT_EQ(store.loadValid(60, sec(1060)), d);
    EXPECT_EQ(store.loadValid(60, sec(1060) + std::chrono::milliseconds(1)), std::nullopt);
    EXPECT_EQ(store.loadValid(0, sec(900)), d);  // dated after now
    EXPECT_EQ(store.loadValidOutcome(60, sec(1060)), PelkoStorageDirtyStateLoadOutcome::restored(d));
    EXPECT_EQ(store.loadValidOutcome(60, sec(1061)), Case::stale);
    d.schemaVersion = 5;
    writeFileText(d.jsonText());
    // At an age of 1000 s the outcome is schemaIncompatible, not stale, so the schema is judged
    // first.
    EXPECT_EQ(store.loadValidOutcome(60, sec(2000)), Case::schemaIncompatible);
}

TEST_F(PelkoStorageDirtyStateStoreTest, AFileWhereTheFolderBelongsMakesEveryOperationFail) {
    // A plain file where the Cache folder belongs leaves the store no place for its lock or
    // document.
    root.createFile("/Users/tester/Library/Application Support/Pelko/Cache", "x");
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(store.loadOutcome(), Case::unavailable);
    EXPECT_EQ(store.touchObserved(sec(1)), std::nullopt);
    EXPECT_EQ(store.markDirty({Cat::apps}, "r", false, sec(1)), std::nullopt);
    EXPECT_FALSE(store.clearAll(std::nullopt, sec(1)));
    EXPECT_FALSE(store.removePersistentState());
}

TEST_F(PelkoStorageDirtyStateStoreTest, RemovingTheDocumentKeepsTheLock) {
    // Removing with no document succeeds, and may be repeated.
    EXPECT_TRUE(store.removePersistentState());
    EXPECT_TRUE(store.removePersistentState());
    ASSERT_TRUE(store.touchObserved(sec(1)));
    EXPECT_TRUE(store.removePersistentState());
    EXPECT_FALSE(fileExists());
    // The lock file outlives the document.
    EXPECT_TRUE(fs::exists(lockPath));
    EXPECT_EQ(store.loadOutcome(), Case::missing);
}

// Marking and refresh requests.

TEST_F(PelkoStorageDirtyStateStoreTest, MarkingOnlyFreeTouchesAFreshDocument) {
    // With only free, no category entry is made, and the result asks for a full refresh dated at
    // the call.
    auto d = store.markDirty({Cat::free}, "r", false, sec(5));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->categories.empty());
    EXPECT_TRUE(d->requiresFullRefresh);
    EXPECT_EQ(d->lastFullRefreshRequestAt, sec(5));
    EXPECT_EQ(onDisk(), *d);
}

TEST_F(PelkoStorageDirtyStateStoreTest, MarkingCountsEventsAndKeepsTheFirstTime) {
    ASSERT_TRUE(store.markDirty({Cat::apps}, "r1", false, sec(1)));
    auto d = store.markDirty({Cat::apps, Cat::games}, "r2", false, sec(2));
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->requiresFullRefresh);
    EXPECT_FALSE(d->lastFullRefreshRequestAt);
    // apps keeps its first dirty time of 1 s, takes the last event time and reason, and counts 2
    // events; games starts at 2 s with 1.
    EXPECT_EQ(d->categories.at(Cat::apps), (PelkoStorageDirtyCategoryState{sec(1), sec(2), 2, "r2"}));
    EXPECT_EQ(d->categories.at(Cat::games), (PelkoStorageDirtyCategoryState{sec(2), sec(2), 1, "r2"}));
    EXPECT_EQ(onDisk(), *d);
}

TEST_F(PelkoStorageDirtyStateStoreTest, AFullRefreshRequestIsNeverWithdrawnByAnUpdate) {
    ASSERT_TRUE(store.markDirty({}, "r", true, sec(1)));
    ASSERT_TRUE(store.markDirty({Cat::apps}, "r", true, sec(2)));
    auto d = store.markDirty({Cat::apps}, "r", false, sec(3));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->requiresFullRefresh);
    // A refresh requested at 1 s and again at 2 s keeps the later time. The call at 3 s without a
    // request keeps the flag and that time and moves only updatedAt.
    EXPECT_EQ(d->lastFullRefreshRequestAt, sec(2));
    EXPECT_EQ(d->updatedAt, sec(3));
}

TEST_F(PelkoStorageDirtyStateStoreTest, AnOutdatedOrBrokenDocumentIsReplacedByAStartingDocument) {
    for (const std::string& old : {std::string("garbage"), std::string(R"({"schemaVersion":5,"updatedAt":1,"requiresFullRefresh":true,"categories":{"photos":{"dirtySince":1,"lastEventAt":1,"eventCount":4,"reason":"x"}}})")}) {
        writeFileText(old);
        // A broken document and a schema 5 one are both replaced rather than merged, so photos
        // from the old file is dropped.
        auto marked = store.markDirty({Cat::apps}, "r", false, sec(9));
        ASSERT_TRUE(marked);
        EXPECT_EQ(marked->dirtyCategories(), std::set{Cat::apps});
        EXPECT_FALSE(marked->requiresFullRefresh);
        writeFileText(old);
        // touchObserved over the same old text returns a starting document, which asks for a full
        // refresh.
        auto touched = store.touchObserved(sec(9));
        ASSERT_TRUE(touched);
        EXPECT_TRUE(touched->categories.empty());
        EXPECT_TRUE(touched->requiresFullRefresh);
        EXPECT_EQ(touched->schemaVersion, 6);
    }
}

// Watcher sessions.

TEST_F(PelkoStorageDirtyStateStoreTest, WatcherEventsOfAnotherSessionLeaveTheFileUntouched) {
    writeSessionDocument("B");
    const std::string before = fileText();
    // A batch from session A against a document owned by B is refused, and the file's text stays
    // byte for byte the same.
    EXPECT_FALSE(store.recordWatcherEvents({.categories = {Cat::apps}, .reason = "fs"}, 7, "V", "A", sec(200)));
    EXPECT_EQ(fileText(), before);
    // Without a session identifier a batch may not mark the watcher ready.
    EXPECT_FALSE(store.recordWatcherEvents({.categories = {Cat::apps}, .markWatcherReady = true, .reason = "fs"}, 7, "V", std::nullopt,
                                           sec(200)));
    EXPECT_EQ(fileText(), before);
}

TEST_F(PelkoStorageDirtyStateStoreTest, TrustRequestsNeedAReadySession) {
    writeSessionDocument("A");
    const std::string before = fileText();
    // A trust checkpoint request is refused while the session is not yet ready.
    EXPECT_FALSE(store.recordWatcherEvents({.reason = "fs", .startupTrustCheckpointRequestID = "T1"}, 7, "V", "A", sec(200)));
    EXPECT_EQ(fileText(), before);
    // Marking ready in the same batch admits the request, and the batch's event ID, volume and
    // time become the checkpoint.
    ASSERT_TRUE(store.recordWatcherEvents(
        {.markWatcherReady = true, .reason = "fs", .startupTrustCheckpointRequestID = "T1"}, 7, "V", "A", sec(200)));
    const auto d = onDisk();
    EXPECT_EQ(d.watcherReadyAt, sec(200));
    EXPECT_EQ(d.lastWatcherHeartbeatAt, sec(200));
    EXPECT_EQ(d.startupTrustCheckpointRequestID, "T1");
    EXPECT_EQ(d.lastProcessedEventId, 7u);
    EXPECT_EQ(d.eventStreamVolumeUUID, "V");
    EXPECT_EQ(d.checkpointRecordedAt, sec(200));
    EXPECT_TRUE(d.categories.empty());  // an empty batch still advances the checkpoint
}

TEST_F(PelkoStorageDirtyStateStoreTest, WatcherEventsMarkAndAskForRefresh) {
    ASSERT_TRUE(store.recordWatcherStarting("A", "V", sec(1)));
    // The clean stop names session A but gives no event ID or volume.
    store.recordCleanWatcherStop(std::nullopt, std::nullopt, "A", sec(2));
    ASSERT_TRUE(onDisk().watcherStoppedCleanlyAt);
    // free gets no entry, but the batch's full refresh request is recorded, and the new events
    // clear the clean stop.
    ASSERT_TRUE(store.recordWatcherEvents(
        {.categories = {Cat::photos, Cat::free}, .requiresFullRefresh = true, .reason = "fs"}, 3, "V", "A", sec(3)));
    const auto d = onDisk();
    EXPECT_EQ(d.dirtyCategories(), std::set{Cat::photos});
    EXPECT_TRUE(d.requiresFullRefresh);
    EXPECT_EQ(d.lastFullRefreshRequestAt, sec(3));
    EXPECT_FALSE(d.watcherStoppedCleanlyAt);
}

TEST_F(PelkoStorageDirtyStateStoreTest, ReadyNeedsTheNamedSession) {
    // Without a document there is no session to match, so nothing is written.
    EXPECT_EQ(store.recordWatcherReady("A", "V", 1, sec(1)), std::nullopt);
    EXPECT_FALSE(fileExists());
    writeSessionDocument(std::nullopt);
    const std::string before = fileText();
    // A document with no session refuses the named one and stays unchanged.
    EXPECT_EQ(store.recordWatcherReady("A", "V", 1, sec(1)), std::nullopt);
    EXPECT_EQ(fileText(), before);
    writeSessionDocument("A");
    // With session A present, ready sets the ready and heartbeat times and records event 42 as the
    // checkpoint.
    auto d = store.recordWatcherReady("A", "V", 42, sec(300));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->watcherReadyAt, sec(300));
    EXPECT_EQ(d->lastWatcherHeartbeatAt, sec(300));
    EXPECT_EQ(d->lastProcessedEventId, 42u);
    EXPECT_EQ(d->checkpointRecordedAt, sec(300));
    EXPECT_EQ(onDisk(), *d);
}

TEST_F(PelkoStorageDirtyStateStoreTest, HeartbeatFollowsTheSessionRule) {
    // Without a file, a named heartbeat cannot match, so the starting document is returned but not
    // written.
    auto unwritten = store.recordWatcherHeartbeat("A", sec(1));
    ASSERT_TRUE(unwritten);  // a fresh document of no session, returned but not written
    EXPECT_FALSE(unwritten->lastWatcherHeartbeatAt);
    EXPECT_TRUE(unwritten->requiresFullRefresh);
    EXPECT_FALSE(fileExists());
    // No session matches the sessionless starting document, so this heartbeat is written.
    auto written = store.recordWatcherHeartbeat(std::nullopt, sec(2));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->lastWatcherHeartbeatAt, sec(2));
    EXPECT_EQ(onDisk(), *written);
    ASSERT_TRUE(store.recordWatcherStarting("A", std::nullopt, sec(3)));
    EXPECT_EQ(store.recordWatcherHeartbeat("A", sec(4))->lastWatcherHeartbeatAt, sec(4));
    // B's heartbeat against session A returns the stored document, still carrying A's heartbeat of
    // 4 s.
    EXPECT_EQ(store.recordWatcherHeartbeat("B", sec(5))->lastWatcherHeartbeatAt, sec(4));
    EXPECT_EQ(onDisk().lastWatcherHeartbeatAt, sec(4));
}

TEST_F(PelkoStorageDirtyStateStoreTest, SessionLifecycleKeepsTheCheckpointForResuming) {
    ASSERT_TRUE(store.recordWatcherStarting("A", "V", sec(1)));
    store.recordEventCheckpoint(10, "V", "B", sec(2));  // another session: nothing
    EXPECT_FALSE(onDisk().lastProcessedEventId);
    store.recordEventCheckpoint(10, "V", "A", sec(2));
    ASSERT_TRUE(store.recordWatcherReady("A", "V", 11, sec(3)));
    // The clean stop at 4 s records event 12 and clears ready and heartbeat, but keeps the session
    // and its start time.
    store.recordCleanWatcherStop(12, "V", "A", sec(4));
    auto stopped = onDisk();
    EXPECT_EQ(stopped.watcherStoppedCleanlyAt, sec(4));
    EXPECT_FALSE(stopped.watcherReadyAt);
    EXPECT_FALSE(stopped.lastWatcherHeartbeatAt);
    EXPECT_EQ(stopped.watcherSessionID, "A");
    EXPECT_EQ(stopped.watcherStartedAt, sec(1));
    EXPECT_EQ(stopped.lastProcessedEventId, 12u);
    EXPECT_EQ(stopped.checkpointRecordedAt, sec(4));

    // A new session clears the stop and keeps the checkpoint.
    auto started = store.recordWatcherStarting("C", "W", sec(10));
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->watcherStoppedCleanlyAt);
    EXPECT_EQ(started->eventStreamVolumeUUID, "V");
    EXPECT_EQ(started->watcherSessionID, "C");
    // The checkpoint can be resumed up to exactly 86400 s after it was recorded at 4 s; one
    // millisecond later it is refused.
    EXPECT_EQ(store.resumeCheckpoint(86400, sec(4 + 86400)), (Store::ResumeCheckpoint{12, "V"}));
    EXPECT_EQ(store.resumeCheckpoint(86400, sec(4 + 86400) + std::chrono::milliseconds(1)), std::nullopt);
}

TEST_F(PelkoStorageDirtyStateStoreTest, CleanStopWithOnlyAVolumeKeepsTheCheckpointTime) {
    ASSERT_TRUE(store.recordWatcherStarting("A", std::nullopt, sec(1)));
    store.recordEventCheckpoint(5, "V", "A", sec(2));
    // A stop with only a volume and no session changes the volume but leaves event 5 and its time
    // of 2 s.
    store.recordCleanWatcherStop(std::nullopt, "W", std::nullopt, sec(3));
    const auto d = onDisk();
    EXPECT_EQ(d.eventStreamVolumeUUID, "W");
    EXPECT_EQ(d.lastProcessedEventId, 5u);
    EXPECT_EQ(d.checkpointRecordedAt, sec(2));
    // Without a document nothing is written.
    ASSERT_TRUE(store.removePersistentState());
    store.recordCleanWatcherStop(1, "V", std::nullopt, sec(4));
    EXPECT_FALSE(fileExists());
}

TEST_F(PelkoStorageDirtyStateStoreTest, ResumeNeedsAWholeCheckpointOfTheCurrentSchema) {
    PelkoStorageDirtyState d;
    d.schemaVersion = 6;
    d.updatedAt = sec(1);
    d.lastProcessedEventId = 9;
    d.checkpointRecordedAt = sec(1);
    writeFileText(d.jsonText());
    EXPECT_EQ(store.resumeCheckpoint(86400, sec(2)), std::nullopt);  // no volume
    d.eventStreamVolumeUUID = "V";
    writeFileText(d.jsonText());
    EXPECT_EQ(store.resumeCheckpoint(86400, sec(2)), (Store::ResumeCheckpoint{9, "V"}));
    d.schemaVersion = 5;
    writeFileText(d.jsonText());
    // Under schema 5 the same whole checkpoint is not offered.
    EXPECT_EQ(store.resumeCheckpoint(86400, sec(2)), std::nullopt);
}

// Clearing.

TEST_F(PelkoStorageDirtyStateStoreTest, ClearKeepsEntriesMarkedAfterTheMeasurement) {
    const Date t = ms(5000);
    ASSERT_TRUE(store.markDirty({Cat::apps}, "r", false, t));
    ASSERT_TRUE(store.markDirty({Cat::games}, "r", false, t + std::chrono::milliseconds(1)));
    // Clearing at measurement time t removes apps, last marked at t, and keeps games, marked 1 ms
    // later.
    auto d = store.clear({Cat::apps, Cat::games}, t, sec(10));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dirtyCategories(), std::set{Cat::games});
    EXPECT_EQ(d->updatedAt, sec(10));
    // Without a measurement time, every named category is cleared.
    d = store.clear({Cat::games}, std::nullopt, sec(11));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->categories.empty());
    EXPECT_EQ(onDisk(), *d);
}

TEST_F(PelkoStorageDirtyStateStoreTest, ClearOfNothingWritesNothing) {
    // With no document there is nothing to clear, and no file is created.
    EXPECT_EQ(store.clear({Cat::apps}, std::nullopt, sec(1)), std::nullopt);
    EXPECT_FALSE(fileExists());
    ASSERT_TRUE(store.markDirty({Cat::apps}, "r", false, sec(1)));
    const std::string before = fileText();
    // Naming only free returns the document as it is and leaves the file untouched.
    EXPECT_EQ(store.clear({Cat::free}, std::nullopt, sec(2)), onDisk());
    EXPECT_EQ(fileText(), before);
    auto d = store.clear({Cat::photos}, std::nullopt, sec(3));  // no entry: only the time changes
    ASSERT_TRUE(d);
    EXPECT_EQ(d->updatedAt, sec(3));
    EXPECT_EQ(d->dirtyCategories(), std::set{Cat::apps});
}

TEST_F(PelkoStorageDirtyStateStoreTest, ClearingAnOlderSchema) {
    PelkoStorageDirtyState v5;
    v5.schemaVersion = 5;
    v5.updatedAt = sec(1);
    v5.requiresFullRefresh = true;
    v5.categories[Cat::apps] = {sec(1), sec(1), 1, "r"};
    writeFileText(v5.jsonText());
    // Clearing categories keeps the old schema in place.
    EXPECT_EQ(store.clear({Cat::apps}, std::nullopt, sec(2))->schemaVersion, 5);
    EXPECT_EQ(onDisk().schemaVersion, 5);
    // Clearing the full refresh returns a schema 6 document with no refresh pending.
    auto d = store.clearFullRefresh(std::nullopt, sec(3));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->schemaVersion, 6);
    EXPECT_FALSE(d->requiresFullRefresh);
}

TEST_F(PelkoStorageDirtyStateStoreTest, ClearFullRefreshHonoursALaterRequest) {
    const Date t = ms(7000);
    EXPECT_EQ(store.clearFullRefresh(std::nullopt, sec(1)), std::nullopt);
    ASSERT_TRUE(store.markDirty({}, "r", true, t));
    const std::string before = fileText();
    // A measurement taken before the request leaves it pending and the file unchanged.
    auto kept = store.clearFullRefresh(t - std::chrono::milliseconds(1), sec(10));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->requiresFullRefresh);
    EXPECT_EQ(fileText(), before);
    // Measured at the request time, both the flag and its time are cleared.
    auto cleared = store.clearFullRefresh(t, sec(10));
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->requiresFullRefresh);
    EXPECT_FALSE(cleared->lastFullRefreshRequestAt);
    EXPECT_EQ(onDisk(), *cleared);
    const std::string after = fileText();
    EXPECT_EQ(store.clearFullRefresh(std::nullopt, sec(11)), *cleared);  // nothing pending: unwritten
    EXPECT_EQ(fileText(), after);
}

TEST_F(PelkoStorageDirtyStateStoreTest, ClearAll) {
    // clearAll with no document writes an empty schema 6 one.
    EXPECT_TRUE(store.clearAll(std::nullopt, sec(1)));
    auto empty = onDisk();
    EXPECT_EQ(empty.schemaVersion, 6);
    EXPECT_FALSE(empty.requiresFullRefresh);
    EXPECT_TRUE(empty.categories.empty());

    const Date t = ms(9000);
    ASSERT_TRUE(store.markDirty({Cat::apps}, "r", true, t));
    ASSERT_TRUE(store.markDirty({Cat::games}, "r", false, t + std::chrono::milliseconds(1)));
    // apps, marked at t together with the refresh request, is cleared along with the request;
    // games, marked after t, stays.
    EXPECT_TRUE(store.clearAll(t, sec(20)));
    auto d = onDisk();
    EXPECT_EQ(d.dirtyCategories(), std::set{Cat::games});
    EXPECT_FALSE(d.requiresFullRefresh);
    EXPECT_FALSE(d.lastFullRefreshRequestAt);

    ASSERT_TRUE(store.markDirty({}, "r", true, sec(30)));
    EXPECT_TRUE(store.clearAll(sec(29), sec(31)));  // requested after the measurement: kept
    EXPECT_TRUE(onDisk().requiresFullRefresh);
    EXPECT_TRUE(store.clearAll(std::nullopt, sec(32)));
    EXPECT_TRUE(onDisk().categories.empty());
    EXPECT_FALSE(onDisk().requiresFullRefresh);
}

// Concurrency.

TEST_F(PelkoStorageDirtyStateStoreTest, ThreadsOfOneProcessLoseNoUpdate) {
    Store other{Store::defaultURL()};  // a second object over the same file, as another component would hold
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Store& s = t % 2 == 0 ? store : other;
            // Every call must succeed; a total of 100 = 4 threads × 25 marks shows that no write
            // overwrote another's read.
            for (int i = 0; i < 25; ++i) ASSERT_TRUE(s.markDirty({Cat::documents}, "t", false, sec(i)));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(onDisk().categories.at(Cat::documents).eventCount, 100);
}

TEST_F(PelkoStorageDirtyStateStoreTest, TwoProcessesLoseNoUpdate) {
    constexpr int callsPerProcess = 200;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    // Two forked processes, each with its own store, mark apps 200 times; the second also marks
    // photos.
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            (void)::read(gate[0], &byte, 1);  // both start together when the parent closes the pipe
            Store own{Store::defaultURL()};
            const std::set<Cat> categories = child == 0 ? std::set{Cat::apps} : std::set{Cat::apps, Cat::photos};
            for (int i = 0; i < callsPerProcess; ++i) {
                // _exit ends the child without running atexit handlers, and status 2 tells the
                // parent a mark failed.
                if (!own.markDirty(categories, "process " + std::to_string(child), false, sec(i))) ::_exit(2);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const auto d = onDisk();
    // apps counts both processes' 400 marks, photos only the second's 200.
    EXPECT_EQ(d.categories.at(Cat::apps).eventCount, 2 * callsPerProcess);
    EXPECT_EQ(d.categories.at(Cat::photos).eventCount, callsPerProcess);
}

TEST_F(PelkoStorageDirtyStateStoreTest, ClockTimesSurviveTheFile) {
    // Times as the clock gives them (finer than a millisecond) must compare the same after a
    // round trip through the file, or clearing at the marking time would keep the entry.
    for (int i = 0; i < 50; ++i) {
        // Adds a varying nanosecond offset so the times carry sub-millisecond parts.
        const Date now = std::chrono::system_clock::now() + std::chrono::nanoseconds(i * 7919);
        auto written = store.markDirty({Cat::apps}, "r", false, now);
        ASSERT_TRUE(written);
        EXPECT_EQ(store.load(), written);
        // Clearing at the time read back from the entry must remove it, so the stored time
        // compares equal to the one in memory.
        auto cleared = store.clear({Cat::apps}, written->categories.at(Cat::apps).lastEventAt, now);
        ASSERT_TRUE(cleared);
        ASSERT_TRUE(cleared->categories.empty()) << i;
        auto again = store.markDirty({Cat::apps}, "r", false, now);
        ASSERT_TRUE(again);
        // Clearing one microsecond before the marking time keeps the entry.
        auto kept = store.clear({Cat::apps}, now - std::chrono::microseconds(1), now);
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->categories.empty()) << i;
        ASSERT_TRUE(store.clear({Cat::apps}, now, now)->categories.empty()) << i;
    }
}

}  // namespace
}  // namespace pelko
