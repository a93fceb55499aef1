/*
 * Tests for PelkoCLIRuntimeDiagnosis, which turns on-disk state into Diagnostic values made of a
 * state, a summary and an optional detail. judgeWatcher is tested as a pure function of a
 * PelkoStorageDirtyState and a current time. watcher adds reading the dirty-state journal inside a
 * MacRoot, with a bounded wait for its lock. cache judges the store snapshot file only by its size
 * and modification time.
 */
#include "cli/kit/PelkoCLIRuntimeDiagnosis.hpp"

#include <gtest/gtest.h>

#include "cli/kit/PelkoCLIByteFormatter.hpp"
#include "platform/fs/FileLock.hpp"
#include "platform/json/DateCoding.hpp"
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::pelkoCLIRuntimeDiagnosisTest {
namespace {

using Diagnosis = PelkoCLIRuntimeDiagnosis;
using Diagnostic = PelkoCLIRuntimeDiagnostic;
using State = Diagnostic::State;
using Date = Diagnosis::Date;
using Cat = StorageCategoryID;

// Builds a Date a given number of seconds after its clock's epoch.
Date at(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

// A schema-6 state with no heartbeat, readiness, stop or refresh request. Each requested dirty
// category gets a placeholder record.
PelkoStorageDirtyState document(std::set<Cat> dirty = {}) {
    PelkoStorageDirtyState state;
    state.schemaVersion = 6;
    state.updatedAt = at(1'000'000);
    for (const auto category : dirty) state.categories[category] = {at(1), at(1), 1, "test"};
    return state;
}

TEST(PelkoCLIRuntimeDiagnosisTest, WatcherJudgementTakesTheFirstRuleThatApplies) {
    const Date now = at(2'000'000'000);
    const std::string stamp = json::iso8601(now - std::chrono::seconds(4500));
    // The rules apply in this order. A schema other than 6 comes before a refresh request, which
    // comes before a clean stop. A stop counts unless a later heartbeat exists; a heartbeat at the
    // stop's instant does not outrank it. A heartbeat up to 4500 s old is active, while 4501 s is
    // stale. A heartbeat in the future counts as active. Without a heartbeat, readiness turns
    // "starting" into "heartbeat unavailable". The free category is never listed, and the dirty
    // list is sorted by identifier.
    const struct Case {
        const char* name;
        std::function<void(PelkoStorageDirtyState&)> change;
        Diagnostic expected;
    } cases[] = {
        {"no heartbeat, not ready", [](auto&) {}, {State::warning, "starting", "no dirty categories"}},
        {"no heartbeat, ready", [&](auto& s) { s.watcherReadyAt = now; },
         {State::warning, "heartbeat unavailable", "no dirty categories"}},
        {"only free is dirty", [](auto& s) { s.categories[Cat::free] = {}; },
         {State::warning, "starting", "no dirty categories"}},
        {"sorted identifiers", [](auto& s) { s.categories[Cat::photos] = {}; s.categories[Cat::apps] = {}; },
         {State::warning, "starting", "dirty: apps, photos"}},
        {"schema 5 before the refresh request",
         [](auto& s) { s.schemaVersion = 5; s.requiresFullRefresh = true; },
         {State::warning, "incompatible state", "schema 5; no dirty categories"}},
        {"refresh request", [](auto& s) { s.requiresFullRefresh = true; s.lastWatcherHeartbeatAt = at(1); },
         {State::warning, "full refresh required", "no dirty categories"}},
        {"stopped at the heartbeat's instant",
         [&](auto& s) { s.lastWatcherHeartbeatAt = now; s.watcherStoppedCleanlyAt = now; },
         {State::warning, "stopped cleanly", "stopped " + json::iso8601(now) + "; no dirty categories"}},
        {"stopped without any heartbeat", [&](auto& s) { s.watcherStoppedCleanlyAt = at(5); },
         {State::warning, "stopped cleanly", "stopped " + json::iso8601(at(5)) + "; no dirty categories"}},
        {"heartbeat after the stop, 4500 s old",
         [&](auto& s) {
             // The stop, 5000 s ago, precedes the heartbeat 4500 s ago, so it is ignored. The
             // heartbeat's age sits exactly on the limit and still counts as active.
             s.watcherStoppedCleanlyAt = now - std::chrono::seconds(5000);
             s.lastWatcherHeartbeatAt = now - std::chrono::seconds(4500);
         },
         {State::ok, "active", "heartbeat " + stamp + "; no dirty categories"}},
        {"4501 s old", [&](auto& s) { s.lastWatcherHeartbeatAt = now - std::chrono::seconds(4501); },
         {State::warning, "heartbeat stale",
          "last " + json::iso8601(now - std::chrono::seconds(4501)) + "; no dirty categories"}},
        {"heartbeat in the future with changes",
         [&](auto& s) { s.lastWatcherHeartbeatAt = now + std::chrono::hours(1); s.categories[Cat::games] = {}; },
         {State::ok, "active, changes pending",
          "heartbeat " + json::iso8601(now + std::chrono::hours(1)) + "; dirty: games"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh baseline, so changes never carry over between cases.
        auto state = document();
        c.change(state);
        EXPECT_EQ(Diagnosis::judgeWatcher(state, now), c.expected);
    }
}

TEST(PelkoCLIRuntimeDiagnosisTest, WatcherReadsTheJournalAndNeverWaitsLongForItsLock) {
    testing::MacRoot root;
    const std::string journal = "/Users/tester/Library/Application Support/Pelko/Cache/storage-dirty-state.json";
    const Date now = at(2'000'000'000);
    // The longest the watcher may wait for the journal lock in these checks.
    const auto wait = std::chrono::milliseconds(50);

    // With no agent running, nothing is read and no detail is given.
    EXPECT_EQ(Diagnosis::watcher(false, now, wait), (Diagnostic{State::warning, "agent not running", std::nullopt}));
    // A missing journal, damaged JSON and a held lock all give the same unavailable result with
    // the journal path as detail.
    EXPECT_EQ(Diagnosis::watcher(true, now, wait), (Diagnostic{State::unavailable, "not initialized", journal}));

    auto state = document({Cat::documents});
    state.lastWatcherHeartbeatAt = now - std::chrono::seconds(10);
    root.createFile(journal, state.jsonText());
    EXPECT_EQ(Diagnosis::watcher(true, now, wait).summary, "active, changes pending");

    root.createFile(journal, "{ damaged");
    EXPECT_EQ(Diagnosis::watcher(true, now, wait), (Diagnostic{State::unavailable, "not initialized", journal}));

    // An agent holding the lock cannot keep the answer from coming.
    root.createFile(journal, state.jsonText());
    // The lock stays held until the end of the test. The watcher must give up after the bounded
    // wait instead of blocking.
    auto held = fs::FileLock::acquire("/Users/tester/Library/Application Support/Pelko/Cache/storage-dirty-state.lock");
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(Diagnosis::watcher(true, now, wait), (Diagnostic{State::unavailable, "not initialized", journal}));
}

// The snapshot is judged only by its size and modification time. Its content is never parsed.
TEST(PelkoCLIRuntimeDiagnosisTest, CacheIsJudgedByTheSnapshotsAttributesAlone) {
    testing::MacRoot root;
    const std::string snapshot = "/Users/tester/Library/Application Support/Pelko/Cache/store-snapshot.json";
    EXPECT_EQ(Diagnosis::cache(), (Diagnostic{State::unavailable, "not initialized", snapshot}));

    root.createFile(snapshot, "");
    root.setModificationDate(snapshot, at(1'700'000'000));
    // The size goes through the byte formatter, and the modification time is written in ISO 8601
    // UTC after "updated".
    EXPECT_EQ(Diagnosis::cache(), (Diagnostic{State::ok, "available",
                                              PelkoCLIByteFormatter::string(0) + ", updated 2023-11-14T22:13:20Z"}));

    root.createFile(snapshot, "not json at all");  // the content is never parsed
    root.setModificationDate(snapshot, at(1'700'000'000));
    // 15 is the byte length of "not json at all". Invalid content still counts as available.
    EXPECT_EQ(Diagnosis::cache().detail, PelkoCLIByteFormatter::string(15) + ", updated 2023-11-14T22:13:20Z");
}

}  // namespace
}  // namespace pelko::pelkoCLIRuntimeDiagnosisTest
