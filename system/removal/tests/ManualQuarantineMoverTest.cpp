/*
 * Tests ManualQuarantineMover in a temporary Mac root: moving items into a session folder under
 * the quarantine root, the manifest it writes, the folder clean-up after a move, and its progress
 * reports. It also checks that a move which cannot go ahead leaves nothing behind, and that a
 * manifest which cannot be rewritten puts every item back. Each test uses a MoverFixture, whose
 * mover and QuarantineStore share one protected-items store. The fixture counts quarantine-change
 * notifications on the default center, so a test can check that one is posted only when a session
 * is kept.
 */
#include "system/removal/ManualQuarantineMover.hpp"

#include "models/PelkoIPC.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "system/removal/ProtectedItemsStore.hpp"
#include "system/removal/QuarantineStore.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace pelko {
namespace {

using namespace std::chrono_literals;

const std::string home = "/Users/tester";
const std::string quarantineRoot = home + "/Library/Application Support/Pelko/Quarantine";

/// A temp home, a protected-items store of its own, and a count of quarantine-change posts.
struct MoverFixture {
    testing::MacRoot root;
    platform::NotificationCenter local;
    platform::DistributedNotificationCenter distributed{"/tmp/pelko-test/notifications"};
    ProtectedItemsStore protectedItems{*platform::UserDefaults::suite("io.munvo.pelko.shared"), local, distributed};
    ManualQuarantineMover mover{ProtectedItemsMutationGuard(protectedItems)};
    QuarantineStore store{protectedItems};
    std::atomic<int> changes{0};
    platform::ObserverToken token;

    // The observer goes on the default center, not the fixture's local one, since that is where
    // the count is seen to rise after a move.
    MoverFixture() {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(PelkoIPC::quarantineDidChangeNotification), nullptr, [this](const auto&) { ++changes; });
    }
    // Removing the observer keeps a destroyed fixture's captured this from being called by later
    // posts.
    ~MoverFixture() { platform::NotificationCenter::defaultCenter().removeObserver(token); }

    QuarantineMoveResult move(const std::vector<URL>& urls, const ManualQuarantineMover::Progress& progress = {}) {
        return mover.moveToQuarantine(urls, "Manual Selection", AppCleanupMode::removeApp, QuarantineSource::manual,
                                      progress);
    }
    // Lists the session folders under the removeApp mode folder; an absent folder gives an empty
    // list, which is how tests see that no session was left.
    std::vector<std::string> sessionFolders() {
        auto names = fs::listDirectory(quarantineRoot + "/removeApp");
        return names ? *names : std::vector<std::string>{};
    }
};

TEST(ManualQuarantineMoverTest, RoundTripThroughTheStore) {
    MoverFixture f;
    // The 0640 mode is recorded in the manifest as decimal 416 (6·64 + 4·8) and given back on
    // restore.
    f.root.createFile(home + "/Projects/tmp/a.txt", "a", 0640);
    // An item outside the home goes under the session's External folder, under a name with
    // something put before "-b.txt".
    f.root.createFile("/tmp/ext/b.txt", "b", 0644);
    const auto result = f.move({URL::file(home + "/Projects/tmp/a.txt"), URL::file("/tmp/ext/b.txt")});
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(result.moved, (std::vector<URL>{URL::file(home + "/Projects/tmp/a.txt"), URL::file("/tmp/ext/b.txt")}));
    ASSERT_TRUE(result.sessionURL.has_value());
    const URL session = *result.sessionURL;
    EXPECT_EQ(session.deletingLastPathComponent().path(), quarantineRoot + "/removeApp");
    // The quarantined copy keeps no permissions at all.
    EXPECT_EQ(fs::lstat(session.path() + "/Projects/tmp/a.txt")->permissions(), 0u);
    const auto external = fs::listDirectory(session.path() + "/External");
    ASSERT_TRUE(external.ok());
    ASSERT_EQ(external->size(), 1u);
    EXPECT_TRUE(external->front().ends_with("-b.txt"));
    EXPECT_FALSE(fs::exists(home + "/Projects/tmp")) << "the folders the move emptied go with it";
    EXPECT_TRUE(fs::isDirectory(home + "/Projects")) << "up to the home's own folders, which stay";
    EXPECT_TRUE(fs::isDirectory(home));
    EXPECT_TRUE(fs::isDirectory("/tmp/ext")) << "no folder clean-up outside the home";
    EXPECT_EQ(f.changes.load(), 1);

    // The keys appear in a fixed order, with "id" at offset 1, right after the opening brace.
    const std::string manifestText = *fs::readFile(session.path() + "/manifest.json");
    const auto key = [&](const char* k) { return manifestText.find(std::string("\"") + k + "\":"); };
    EXPECT_EQ(key("id"), 1u);
    EXPECT_LT(key("id"), key("appName"));
    EXPECT_LT(key("appName"), key("mode"));
    EXPECT_LT(key("mode"), key("source"));
    EXPECT_LT(key("source"), key("createdAt"));
    EXPECT_LT(key("createdAt"), key("entries"));
    EXPECT_EQ(key("appBundleID"), std::string::npos) << "the test program has no bundle identifier";
    EXPECT_NE(manifestText.find(R"("originalPermissions":416)"), std::string::npos);

    const auto listed = f.store.listSessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].url, session);
    // The manifest id is not the session folder's name.
    EXPECT_NE(listed[0].manifest.id, session.lastPathComponent());
    EXPECT_EQ(listed[0].manifest.appName, "Manual Selection");
    EXPECT_EQ(listed[0].manifest.source, QuarantineSource::manual);
    ASSERT_EQ(listed[0].manifest.entries.size(), 2u);
    EXPECT_EQ(listed[0].manifest.entries[0].size->allocatedBytes, fs::lstat(session.path() + "/Projects/tmp/a.txt")->allocatedSize)
        << "measured before the mode was withdrawn";

    // A file made again at the original path forces a rename on restore, so "a.txt" comes back as
    // "a (Quarantine).txt" with its old mode, and it still counts as restored.
    f.root.createFile(home + "/Projects/tmp/a.txt", "made meanwhile");
    const auto restored = f.store.restore(*f.store.session(session));
    EXPECT_EQ(restored.restored, 2);
    EXPECT_TRUE(restored.failures.empty());
    EXPECT_EQ(restored.renamed, (std::vector<std::string>{home + "/Projects/tmp/a (Quarantine).txt"}));
    EXPECT_EQ(f.root.readFile(home + "/Projects/tmp/a (Quarantine).txt"), "a");
    EXPECT_EQ(fs::lstat(home + "/Projects/tmp/a (Quarantine).txt")->permissions(), 0640u);
    EXPECT_EQ(fs::lstat("/tmp/ext/b.txt")->permissions(), 0644u);
    // A full restore removes the session folder, so the store lists nothing afterwards.
    EXPECT_FALSE(fs::exists(session.path()));
    EXPECT_TRUE(f.store.listSessions().empty());
}

// The clean-up after a move keeps the folders the user and the system rely on, as a removal does.
TEST(ManualQuarantineMoverTest, EmptiedFoldersGoUpToTheFoldersThatStay) {
    // Each item is the only file in its folders, so the clean-up climbs until it reaches a direct
    // child of the home or of ~/Library, which stays.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        // the item dropped, the folders that stay
        {home + "/Desktop/only.txt", {home + "/Desktop"}},
        {home + "/Documents/only.txt", {home + "/Documents"}},
        {home + "/Library/Caches/vendor/x/only", {home + "/Library/Caches"}},
        {home + "/Projects/a/b/only", {home + "/Projects"}},
    };
    for (const auto& [item, staying] : cases) {
        SCOPED_TRACE(item);
        MoverFixture f;
        f.root.createFile(item, "x");
        const auto result = f.move({URL::file(item)});
        ASSERT_EQ(result.moved.size(), 1u);
        for (const auto& folder : staying) EXPECT_TRUE(fs::isDirectory(folder)) << folder;
        // Passes when the item's parent is gone, or when that parent is itself the folder that
        // stays, as for Desktop and Documents.
        EXPECT_FALSE(fs::exists(fs::deletingLastPathComponent(item)) && staying[0] != fs::deletingLastPathComponent(item))
            << "folders below those that stay are cleaned away";
    }
}

TEST(ManualQuarantineMoverTest, ReportsProgressPerItem) {
    MoverFixture f;
    f.root.createFileOfSize(home + "/one", 10000);
    f.root.createFileOfSize(home + "/two", 20000);
    const std::int64_t b1 = fs::lstat(home + "/one")->allocatedSize, b2 = fs::lstat(home + "/two")->allocatedSize;
    std::vector<QuarantineMoveProgress> reports;
    // home/./one is the same file as home/one, so only two items move and one's bytes are counted
    // once.
    const auto result = f.move({URL::file(home + "/one"), URL::file(home + "/./one"), URL::file(home + "/two")},
                               [&](const QuarantineMoveProgress& p) { reports.push_back(p); });
    EXPECT_EQ(result.moved.size(), 2u) << "the same file named twice moves once";
    const std::int64_t total = b1 + b2;
    // One report before any move, one after each moved item with its path and running bytes, then
    // a final one without a path; with b1 and b2 as the allocated sizes, the second report carries
    // b1 and the third b1 + b2.
    EXPECT_EQ(reports, (std::vector<QuarantineMoveProgress>{
                           {0, 2, 0, total, std::nullopt},
                           {1, 2, b1, total, home + "/one"},
                           {2, 2, b1 + b2, total, home + "/two"},
                           {2, 2, b1 + b2, total, std::nullopt},
                       }));
    EXPECT_EQ(result.movedBytes, total);
    EXPECT_EQ(result.totalBytes, total);
}

TEST(ManualQuarantineMoverTest, NothingHappensWhenNothingCanMove) {
    MoverFixture f;
    f.root.createFile(home + "/Keep/inner.txt");
    f.root.createFile(home + "/Library/Application Support/Pelko/storage-dirty-state.json");
    f.protectedItems.add({URL::folder(home + "/Keep")}, ProtectedItemKind::folder);
    struct Case {
        const char* name;
        std::vector<URL> urls;
        std::vector<std::string> failures;
    };
    // Every case ends with nothing moved, no bytes, no session and no progress call. Missing items
    // are skipped without a failure, a protected folder's contents get the protection text, and
    // Pelko's own Application Support folder is refused.
    const Case cases[] = {
        {"nothing given", {}, {}},
        {"only missing items", {URL::file(home + "/none"), URL::file("/none")}, {}},
        {"a protected folder's contents",
         {URL::file(home + "/Keep/inner.txt"), URL::file(home + "/none")},
         {"This action is blocked because “Keep” is protected in Pelko Settings."}},
        {"Pelko's own files",
         {URL::folder(home + "/Library/Application Support/Pelko")},
         {"Couldn’t quarantine " + home +
          "/Library/Application Support/Pelko: it is or holds Pelko’s own files, which stay where they are."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QuarantineMoveProgress> reports;
        const auto result = f.move(c.urls, [&](const auto& p) { reports.push_back(p); });
        // Expected: an empty moved list, the case's failures, zero for both byte counts and no
        // session URL.
        EXPECT_EQ(result, (QuarantineMoveResult{{}, c.failures, 0, 0, std::nullopt}));
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(f.sessionFolders().empty()) << "no session is left behind";
    }
    EXPECT_TRUE(fs::exists(home + "/Keep/inner.txt"));
    EXPECT_TRUE(fs::exists(home + "/Library/Application Support/Pelko/storage-dirty-state.json"));
    EXPECT_EQ(f.changes.load(), 0);
}

TEST(ManualQuarantineMoverTest, FailedMovesLeaveNoSession) {
    MoverFixture f;
    f.root.createFile(home + "/a");
    f.root.createFile(home + "/b");
    // Both destinations are taken before the moves start: every move fails.
    const auto result = f.move({URL::file(home + "/a"), URL::file(home + "/b")}, [&](const QuarantineMoveProgress& p) {
        if (p.processedItems != 0) return;
        const std::string session = quarantineRoot + "/removeApp/" + f.sessionFolders().at(0);
        ASSERT_TRUE(fs::createDirectory(session + "/a/x").ok());
        ASSERT_TRUE(fs::createDirectory(session + "/b/x").ok());
    });
    EXPECT_EQ(result.failures.size(), 2u);
    // Each failure names its source path after the "Quarantine failed: " prefix.
    EXPECT_TRUE(result.failures[0].starts_with("Quarantine failed: " + home + "/a: ")) << result.failures[0];
    // With every move failed, the session folder is removed and no change is posted.
    EXPECT_FALSE(result.sessionURL.has_value());
    EXPECT_TRUE(f.sessionFolders().empty());
    EXPECT_TRUE(fs::exists(home + "/a") && fs::exists(home + "/b"));
    EXPECT_EQ(f.changes.load(), 0);
}

TEST(ManualQuarantineMoverTest, AManifestThatCannotBeRewrittenPutsTheItemsBack) {
    MoverFixture f;
    f.root.createFile(home + "/Docs/a.txt", "a", 0640);
    f.root.createFile("/tmp/b.txt", "b", 0600);
    const auto result = f.move({URL::file(home + "/Docs/a.txt"), URL::file("/tmp/b.txt")},
                               [&](const QuarantineMoveProgress& p) {
                                   // Acts on the report for the second moved item, the one with a
                                   // path, before the final report without one. A folder put at
                                   // manifest.json makes the rewrite after that move fail.
                                   if (p.processedItems != 2 || !p.currentPath) return;
                                   // After the last move: the manifest's place is taken by a folder.
                                   const std::string session = quarantineRoot + "/removeApp/" + f.sessionFolders().at(0);
                                   ASSERT_TRUE(fs::remove(session + "/manifest.json").ok());
                                   ASSERT_TRUE(fs::createDirectory(session + "/manifest.json/blocker").ok());
                               });
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_TRUE(result.failures[0].starts_with("Couldn’t write manifest: ")) << result.failures[0];
    // The failed rewrite undoes the whole session: both items are back with their old contents and
    // modes, and none is reported as moved.
    EXPECT_TRUE(result.moved.empty());
    EXPECT_FALSE(result.sessionURL.has_value());
    EXPECT_EQ(f.root.readFile(home + "/Docs/a.txt"), "a");
    EXPECT_EQ(fs::lstat(home + "/Docs/a.txt")->permissions(), 0640u);
    EXPECT_EQ(fs::lstat("/tmp/b.txt")->permissions(), 0600u);
    EXPECT_EQ(f.changes.load(), 0);
}

}  // namespace
}  // namespace pelko
