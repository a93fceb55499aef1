/*
 * Tests for the quarantine store. They cover how session folders are listed, how free names are
 * chosen when an item is put back, how restores return items with their saved modes, the marks a
 * restore writes before it moves anything, and how purging treats protected items and the session
 * boundary. StoreFixture builds a temporary root holding its own protected-items store, wired to a
 * local and a distributed notification center. On top of that it holds a QuarantineStore and a
 * QuarantineManager, which creates session folders and writes manifests outside the store.
 * makeSession writes a session by hand, so each test can change files, modes, owners or the
 * manifest before it calls restore, purge, session or listSessions. Some tests switch to an
 * unprivileged user so that permission errors really occur on disk.
 */
#include "system/removal/QuarantineStore.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "system/removal/ProtectedItemsStore.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

namespace pelko::quarantineStoreTest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Fixed base time; sessions are created at offsets from it, so their order by createdAt is known
// in advance.
const Clock::time_point t0 = Clock::time_point{} + 1'700'000'000s;
// The home folder inside the temporary root that every original path in these tests is built from.
const std::string home = "/Users/tester";

/// A temp home with a protected-items store of its own and helpers that write sessions by hand.
struct StoreFixture {
    // Declared first, so the temporary root is constructed before the stores and the manager
    // declared after it.
    testing::MacRoot root;
    platform::NotificationCenter local;
    platform::DistributedNotificationCenter distributed{"/tmp/pelko-test/notifications"};
    // Reads its rules from the shared defaults suite; the purge test later writes damaged data
    // under the same suite and key to make the rules unreadable.
    ProtectedItemsStore protectedItems{*platform::UserDefaults::suite("io.munvo.pelko.shared"), local, distributed};
    // Declared after protectedItems because it is built from it; member order decides construction
    // order.
    QuarantineStore store{protectedItems};
    // Creates session folders and writes manifests directly, so tests can shape a session without
    // going through the store.
    QuarantineManager manager;

    // Options pass straight to the root, for example traversable for tests that later run as an
    // unprivileged user.
    explicit StoreFixture(testing::MacRootOptions options = {}) : root(std::move(options)) {}

    /// A session folder whose manifest lists the entries (each file entry is created in it unless
    /// its quarantine path is empty).
    QuarantineSession makeSession(AppCleanupMode mode, Clock::time_point createdAt,
                                  std::vector<std::pair<std::string, std::string>> items,
                                  std::optional<QuarantineSource> source = QuarantineSource::manual) {
        // A fresh folder under the folder for the given mode in the manager's base; the listing
        // test shows this as base + "/removeApp/<name>".
        const URL folder = *manager.createSessionDirectory(mode);
        QuarantineManifest manifest{.id = platform::UUID().uuidString(),
                                    .appName = "Tool",
                                    .appBundleID = std::nullopt,
                                    .mode = mode,
                                    .source = source,
                                    .createdAt = createdAt,
                                    .entries = {}};
        // An empty relative path means listed but absent, a trailing slash means a folder, and
        // anything else is a file. For example {home + "/Folder", "Folder/"} yields the folder
        // <session>/Folder with isDirectory true.
        for (const auto& [original, relative] : items) {
            const bool isDirectory = !relative.empty() && relative.back() == '/';
            // For an absent entry the name is "not-here" followed by the entry's index; the fourth
            // entry, with three already pushed, gets <session>/not-here3.
            const std::string quarantined =
                folder.path() + "/" + (relative.empty() ? "not-here" + std::to_string(manifest.entries.size())
                                       : isDirectory    ? relative.substr(0, relative.size() - 1)
                                                        : relative);
            if (relative.empty()) {
                // listed, but no longer in the quarantine
            } else if (isDirectory) {
                // Created with mode 0, the withdrawn mode that quarantined items carry on disk.
                root.createDirectory(quarantined, 0);
            } else {
                // The content names the original path, so tests can later tell which item landed
                // where.
                root.createFile(quarantined, "data of " + original, 0);
            }
            // The saved modes, 0750 for folders and 0640 for files, are what a restore gives back;
            // the restore test checks the folder's 0750.
            manifest.entries.push_back(QuarantineEntry{.originalPath = original,
                                                       .quarantinePath = quarantined,
                                                       .size = std::nullopt,
                                                       .isDirectory = isDirectory,
                                                       .originalPermissions = isDirectory ? 0750 : 0640});
        }
        // A failed write is reported but does not stop the test; the session is still returned.
        EXPECT_TRUE(manager.writeManifest(manifest, folder).ok());
        return QuarantineSession{.manifest = manifest, .url = folder};
    }
};

// Reduces sessions to their manifest ids, so an order can be compared as one vector.
std::vector<std::string> ids(const std::vector<QuarantineSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.manifest.id);
    return out;
}

// Only folders under a mode folder that hold a decodable manifest with a known source, and that
// are not hidden, are listed, newest createdAt first.
TEST(QuarantineStoreTest, ListsReadableSessionsNewestFirst) {
    StoreFixture f;
    // Before any session exists the base folder is absent, and the listing is empty rather than a
    // failure.
    EXPECT_TRUE(f.store.listSessions().empty()) << "no root yet";
    const auto older = f.makeSession(AppCleanupMode::cacheOnly, t0, {});
    const auto newest = f.makeSession(AppCleanupMode::removeApp, t0 + 2s, {});
    const auto tieA = f.makeSession(AppCleanupMode::aggressive, t0 + 1s, {});
    const auto tieB = f.makeSession(AppCleanupMode::aggressive, t0 + 1s, {});
    // Unlisted: a folder without a manifest, a manifest that does not decode, one with an unknown
    // source, a hidden session and a hidden mode folder.
    const std::string base = f.manager.baseURL().path();
    f.root.createDirectory(base + "/removeApp/NoManifest");
    f.root.createFile(base + "/removeApp/Broken/manifest.json", "{");
    f.root.createFile(base + "/removeApp/Bogus/manifest.json",
                      R"({"id":"B","appName":"a","mode":"removeApp","source":"bogus","createdAt":1,"entries":[]})");
    f.root.createFile(base + "/removeApp/.Hidden/manifest.json",
                      R"({"id":"H","appName":"a","mode":"removeApp","createdAt":1,"entries":[]})");
    f.root.createFile(base + "/.hiddenMode/S/manifest.json",
                      R"({"id":"M","appName":"a","mode":"removeApp","createdAt":1,"entries":[]})");
    f.root.createFile(base + "/stray.txt");

    const auto listed = f.store.listSessions();
    // Equal times keep the listing order, which is by name within a mode folder.
    const bool aFirst = tieA.url.lastPathComponent() < tieB.url.lastPathComponent();
    // Expected order: newest at t0+2s, then the two ties at t0+1s in folder-name order, then older
    // at t0.
    const std::vector<std::string> expected{newest.manifest.id, (aFirst ? tieA : tieB).manifest.id,
                                            (aFirst ? tieB : tieA).manifest.id, older.manifest.id};
    EXPECT_EQ(ids(listed), expected);
    // Compares the whole session, manifest and URL, so the manifest read back equals the one
    // written.
    EXPECT_EQ(listed[0], newest);

    // session(url) reads a single folder under the same rules as the listing.
    EXPECT_EQ(f.store.session(newest.url), newest);
    // A manifest whose source is not a known value is rejected here too, not only left out of the
    // listing.
    EXPECT_FALSE(f.store.session(URL::folder(base + "/removeApp/Bogus")).has_value());
    EXPECT_FALSE(f.store.session(URL::folder(base + "/removeApp/NoManifest")).has_value());
}

// freeRestoreURL inserts " (Quarantine)" before the last extension and adds a counter from 2
// upward while the name is taken.
TEST(QuarantineStoreTest, FreeRestoreNames) {
    testing::MacRoot root;
    // Taking the first two names makes the report case go to counter 3.
    root.createFile("/d/report (Quarantine).pdf");
    root.createFile("/d/report (Quarantine 2).pdf");
    // Only the last extension is split off, so archive.tar.gz becomes "archive.tar
    // (Quarantine).gz"; a name without an extension just gets the suffix.
    const std::pair<URL, const char*> cases[] = {
        {URL::file("/d/report.pdf"), "/d/report (Quarantine 3).pdf"},
        {URL::file("/d/archive.tar.gz"), "/d/archive.tar (Quarantine).gz"},
        {URL::file("/d/Notes"), "/d/Notes (Quarantine)"},
        {URL::folder("/d/Tool.app"), "/d/Tool (Quarantine).app"},
    };
    for (const auto& [original, expected] : cases) {
        EXPECT_EQ(QuarantineStore::freeRestoreURL(original).path(), expected);
    }
    // A folder URL keeps its directory flag after the rename.
    EXPECT_TRUE(QuarantineStore::freeRestoreURL(URL::folder("/d/Tool.app")).hasDirectoryPath());
}

// Entries are listed child before parent, yet the folder must come back first so its inner file
// can follow it.
TEST(QuarantineStoreTest, RestorePutsItemsBackParentsFirstWithTheirModes) {
    StoreFixture f;
    // The original place is taken by a newer file, so this entry must go back under a free name
    // and leave the occupant alone.
    f.root.createFile(home + "/Taken.txt", "newer");
    // This item is already at its original path while its entry lists nothing in the quarantine;
    // the restore counts it as back rather than missing.
    f.root.createFile(home + "/Back/by-hand.txt", "already back");
    const auto session = f.makeSession(AppCleanupMode::removeApp, t0,
                                       {
                                           {home + "/Folder/inner.txt", "Folder/inner.txt"},
                                           {home + "/Folder", "Folder/"},
                                           {home + "/Taken.txt", "Taken.txt"},
                                           {home + "/Back/by-hand.txt", ""},
                                           {home + "/Gone.txt", ""},
                                       });
    // Only the moved item itself is withdrawn; what lies inside a moved folder keeps its mode.
    f.root.setMode(session.url.path() + "/Folder/inner.txt", 0640);
    // Folder, its inner file, Taken.txt under the new name and the already-returned by-hand.txt
    // make the 4; only Gone.txt is absent from both places.
    const auto result = f.store.restore(session);
    EXPECT_EQ(result.restored, 4) << "the inner file came back with its folder";
    // An entry found neither in the quarantine nor at its original path is reported with this
    // exact prefix and the original path.
    EXPECT_EQ(result.failures, (std::vector<std::string>{"Missing in Quarantine: " + home + "/Gone.txt"}));
    EXPECT_EQ(result.renamed, (std::vector<std::string>{home + "/Taken (Quarantine).txt"}));
    // The newer file at the original path is not overwritten.
    EXPECT_EQ(f.root.readFile(home + "/Taken.txt"), "newer");
    EXPECT_EQ(f.root.readFile(home + "/Taken (Quarantine).txt"), "data of " + home + "/Taken.txt");
    // The folder gets its saved 0750, not the 0 it had in the quarantine.
    EXPECT_EQ(fs::lstat(home + "/Folder")->permissions(), 0750u);
    EXPECT_EQ(f.root.readFile(home + "/Folder/inner.txt"), "data of " + home + "/Folder/inner.txt");
    // With every entry handled and nothing else in it, the session folder itself is removed.
    EXPECT_FALSE(fs::exists(session.url.path())) << "nothing left: the session is deleted";
}

// A restore refuses each entry it cannot trust, restores the rest and keeps the session while
// anything unlisted remains in it.
TEST(QuarantineStoreTest, RestoreRefusesEntriesOutsideTheirSessionAndKeepsWhatIsLeft) {
    StoreFixture f;
    // A file outside every session, which an entry below tries to reach.
    f.root.createFile("/Victim/file", "someone else's");
    auto session = f.makeSession(AppCleanupMode::removeApp, t0, {{home + "/ok.txt", "ok.txt"}});
    // The quarantine path climbs out of the session folder through "..", toward /Victim/file.
    session.manifest.entries.push_back(QuarantineEntry{.originalPath = home + "/stolen",
                                                       .quarantinePath = session.url.path() + "/../../../../../../Victim/file",
                                                       .size = std::nullopt,
                                                       .isDirectory = false,
                                                       .originalPermissions = std::nullopt});
    // The original path carries dot segments; the entry is refused even though its quarantine path
    // lies inside the session.
    session.manifest.entries.push_back(QuarantineEntry{.originalPath = "/etc/../etc/passwd",
                                                       .quarantinePath = session.url.path() + "/ok.txt",
                                                       .size = std::nullopt,
                                                       .isDirectory = false,
                                                       .originalPermissions = std::nullopt});
    // A file that no entry lists; its presence must keep the session folder on disk.
    f.root.createFile(session.url.path() + "/Library/unlisted.txt", "not in the manifest");
    const auto result = f.store.restore(session);
    // Only ok.txt comes back; the two crafted entries are the two failures.
    EXPECT_EQ(result.restored, 1);
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(f.root.readFile("/Victim/file"), "someone else's");
    EXPECT_FALSE(fs::exists(home + "/stolen"));
    EXPECT_TRUE(fs::exists(session.url.path() + "/Library/unlisted.txt"))
        << "a session holding anything beyond its manifest and empty folders is kept";

    // A "session" that is no session folder is refused whole.
    const auto outside = QuarantineSession{.manifest = session.manifest, .url = URL::folder(home)};
    // The URL is the home folder, not a folder under the quarantine base, so nothing in it may be
    // moved.
    const auto refused = f.store.restore(outside);
    EXPECT_EQ(refused.restored, 0);
    // Every entry of the manifest becomes a failure of its own; none is restored.
    EXPECT_EQ(refused.failures.size(), outside.manifest.entries.size());
}

// A session with no entries restores nothing, reports an empty result and is still deleted.
TEST(QuarantineStoreTest, RestoreWithoutEntriesDeletesTheSession) {
    StoreFixture f;
    const auto session = f.makeSession(AppCleanupMode::cacheOnly, t0, {});
    EXPECT_EQ(f.store.restore(session), QuarantineRestoreResult{});
    EXPECT_FALSE(fs::exists(session.url.path()));
}

// A writer killed mid-write leaves ".manifest.json.tmp-*" beside the manifest; it must not keep a
// restored session on disk, listed with nothing in it.
TEST(QuarantineStoreTest, LeftoverManifestWritesNeverKeepARestoredSession) {
    // Two temporary files sit beside the manifest: the first has the shape of a manifest writer's
    // leftover, the second does not.
    StoreFixture f;
    const auto session = f.makeSession(AppCleanupMode::removeApp, t0, {{home + "/a.txt", "a.txt"}});
    // Half-written content, as a killed writer would leave it; the restore must not try to read
    // it.
    f.root.createFile(session.url.path() + "/.manifest.json.tmp-Ab12Cd34", "{\"half");
    f.root.createFile(session.url.path() + "/.manifest.json.tmp-other", "not a leftover of ours");
    // The restore removes the leftover but keeps the folder because of the foreign file.
    const auto first = f.store.restore(session);
    EXPECT_EQ(first.restored, 1);
    EXPECT_FALSE(fs::exists(session.url.path() + "/.manifest.json.tmp-Ab12Cd34"));
    EXPECT_TRUE(fs::exists(session.url.path())) << "a file that is no leftover write keeps the session";

    // With the foreign file gone, the only extra left in the folder is another leftover.
    ASSERT_TRUE(fs::remove(session.url.path() + "/.manifest.json.tmp-other").ok());
    f.root.createFile(session.url.path() + "/.manifest.json.tmp-Zz98Yy76", "");
    // Every entry is back already: the session goes, leftovers and all.
    EXPECT_EQ(f.store.restore(session).restored, 1);
    EXPECT_FALSE(fs::exists(session.url.path()));
    // The removed session no longer shows up in the listing.
    EXPECT_TRUE(f.store.listSessions().empty());
    EXPECT_EQ(f.root.readFile(home + "/a.txt"), "data of " + home + "/a.txt");
}

// A restore ended between moving an item back and setting its mode leaves a mark in the manifest;
// the next restore gives the item its mode when the mark names exactly that item.
TEST(QuarantineStoreTest, ARestoreCutShortIsFinishedByTheNextOne) {
    // Three ways a mark from a cut-short restore can relate to what is on disk; only an exact
    // match by path, device and inode gets the saved mode.
    struct Case {
        const char* name;
        bool sameItem;     // the item at the mark is the one moved back (same file identity)
        bool besideOriginal;  // the mark names a place beside the original path
        std::uint32_t expectedMode;
    };
    const Case cases[] = {
        {"our item", true, true, 0555},
        {"someone else's item since", false, true, 0700},
        {"a mark pointing elsewhere", true, false, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        // The entry's quarantine copy is absent, so the restore can only find the item at its
        // original place or fail.
        auto session = f.makeSession(AppCleanupMode::removeApp, t0, {{home + "/Folder", ""}});
        // The mark's path is either the original path or a place elsewhere on disk.
        const std::string placed = c.besideOriginal ? home + "/Folder" : "/Elsewhere/Folder";
        f.root.createDirectory(placed, 0700);
        // When the mark points elsewhere, the original path still has to be occupied so the entry
        // counts as back rather than missing.
        if (!c.besideOriginal) f.root.createDirectory(home + "/Folder", 0700);
        auto status = fs::lstat(placed);
        ASSERT_TRUE(status.ok());
        auto& entry = session.manifest.entries[0];
        entry.isDirectory = true;
        entry.originalPermissions = 0555;
        entry.restoring = QuarantineRestoreMark{
            .path = placed, .device = status->device, .inode = c.sameItem ? status->inode : status->inode + 1};
        // The mark is written to disk, as a restore that was cut short would have left it.
        ASSERT_TRUE(f.manager.writeManifest(session.manifest, session.url).ok());
        const auto result = f.store.restore(session);
        EXPECT_EQ(result.restored, 1);
        EXPECT_TRUE(result.failures.empty());
        // 0555 only in the matching case; otherwise the item keeps the 0700 it was created with.
        EXPECT_EQ(fs::lstat(placed)->permissions(), c.expectedMode);
        // In every case the entry counts as back, so the session is removed.
        EXPECT_FALSE(fs::exists(session.url.path()));
    }
}

// Items whose saved mode would stop their own move (a file its owner cannot read) are marked
// before they move. A thousand of them cost one write of the manifest, made before any move.
TEST(QuarantineStoreTest, TheMarksOfARestoreAreWrittenTogetherBeforeTheMoves) {
    // Enough entries that writing the manifest once per item would show up as far more than two
    // writes.
    constexpr int count = 1000;
    StoreFixture f;
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Library/Caches/tool/f" + std::to_string(i);
        items.emplace_back(home + "/" + name, name);
    }
    auto session = f.makeSession(AppCleanupMode::removeApp, t0, items);
    // 0200 leaves the owner unable to read the file, the kind of mode that needs a mark before the
    // move.
    for (auto& entry : session.manifest.entries) entry.originalPermissions = 0200;
    ASSERT_TRUE(f.manager.writeManifest(session.manifest, session.url).ok());

    int writes = 0;
    // The second constructor argument replaces the manifest writer; this one inspects the first
    // write and then forwards every write to the manager.
    QuarantineStore store(f.protectedItems, [&](const QuarantineManifest& manifest, const URL& url) {
        // Only the first write is checked: it must carry every mark while every quarantine copy is
        // still in place.
        if (++writes == 1) {
            const bool allMarked = std::all_of(manifest.entries.begin(), manifest.entries.end(),
                                               [](const QuarantineEntry& e) { return e.restoring.has_value(); });
            const bool noneMoved = std::all_of(manifest.entries.begin(), manifest.entries.end(),
                                               [](const QuarantineEntry& e) { return fs::exists(e.quarantinePath, false); });
            EXPECT_TRUE(allMarked && noneMoved) << "the first write carries every mark, before any move";
        }
        return f.manager.writeManifest(manifest, url);
    });
    const auto result = store.restore(session);
    EXPECT_EQ(result.restored, count);
    EXPECT_TRUE(result.failures.empty());
    // One write for the marks and at most one more afterward, not one per item.
    EXPECT_LE(writes, 2) << "the marks, and at most once more to clear them";
    // The first and last of the thousand get their saved 0200 back.
    EXPECT_EQ(fs::lstat(home + "/Library/Caches/tool/f0")->permissions(), 0200u);
    EXPECT_EQ(fs::lstat(home + "/Library/Caches/tool/f999")->permissions(), 0200u);
    EXPECT_FALSE(fs::exists(session.url.path()));
}

// The session folder stops taking a new manifest: an item that needs a mark is not moved, says
// why, and stays listed for the next restore; an item that needs none goes back.
TEST(QuarantineStoreTest, AnItemWhoseMarkCannotBeWrittenStaysInTheQuarantine) {
    // Traversable, so the unprivileged user below can reach the paths in the temporary root.
    StoreFixture f({.traversable = true});
    auto session = f.makeSession(AppCleanupMode::removeApp, t0,
                                 {{home + "/Docs/unreadable", "Docs/unreadable"}, {home + "/Docs/plain", "Docs/plain"}});
    session.manifest.entries[0].originalPermissions = 0200;
    ASSERT_TRUE(f.manager.writeManifest(session.manifest, session.url).ok());
    // Hands each folder from Docs up to and including the home folder to the unprivileged user;
    // the loop stops before /Users.
    for (std::string p = session.url.path() + "/Docs"; p != "/Users"; p = fs::deletingLastPathComponent(p)) {
        f.root.setOwner(p, testing::unprivilegedUid, testing::unprivilegedGid);
    }
    for (const auto& entry : session.manifest.entries) {
        f.root.setOwner(entry.quarantinePath, testing::unprivilegedUid, testing::unprivilegedGid);
    }
    // The unprivileged user must be able to read the manifest; it still cannot add a new one once
    // the folder turns read-only.
    f.root.setOwner(session.url.path() + "/manifest.json", testing::unprivilegedUid, testing::unprivilegedGid);
    // 0555 takes write access away from the session folder, so no new manifest can be placed in
    // it.
    f.root.setMode(session.url.path(), 0555);
    // As the owner without root rights, the mode on the folder really stops the write.
    testing::runUnprivileged([&] {
        const auto result = f.store.restore(session);
        EXPECT_EQ(result.restored, 1);
        ASSERT_EQ(result.failures.size(), 1u);
        // The failure names the item and the system's text for EACCES, the error from the mark
        // that could not be written.
        EXPECT_EQ(result.failures[0], "Restore failed: " + home + "/Docs/unreadable: " +
                                          platform::Error::posix(EACCES).localizedDescription());
        // The item that needed a mark is not at its original path.
        EXPECT_FALSE(fs::exists(home + "/Docs/unreadable", false));
        EXPECT_TRUE(fs::exists(session.manifest.entries[0].quarantinePath, false)) << "not moved";
        // The entry that needs no mark is moved back despite the failed write.
        EXPECT_EQ(f.root.readFile(home + "/Docs/plain"), "data of " + home + "/Docs/plain");
    });
    // Write access returns as the test user, so the next restore can rewrite and remove the
    // session.
    f.root.setMode(session.url.path(), 0755);
    // Reread from disk: the manifest still lists the item that stayed.
    const auto listed = f.store.session(session.url);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->manifest.entries[0].originalPath, home + "/Docs/unreadable");
    const auto again = f.store.restore(*listed);
    // The plain file, already at its original path, counts again alongside the item now moved
    // back.
    EXPECT_EQ(again.restored, 2);
    EXPECT_TRUE(again.failures.empty());
    EXPECT_EQ(fs::lstat(home + "/Docs/unreadable")->permissions(), 0200u);
    EXPECT_FALSE(fs::exists(session.url.path()));
}

// purge returns whether the session is gone; it refuses a folder outside the quarantine, a session
// holding a protected item, and any session while the protected-items data cannot be read.
TEST(QuarantineStoreTest, PurgeHonoursProtectedItemsAndTheSessionBoundary) {
    StoreFixture f;
    const auto session = f.makeSession(AppCleanupMode::removeApp, t0, {{home + "/a", "Docs/a"}});
    // A folder outside the quarantine is never purged, whatever its manifest says.
    f.root.createFile(home + "/Precious/x");
    // The manifest is real, but the folder is under home, not under the quarantine base, so purge
    // refuses and deletes nothing.
    EXPECT_FALSE(f.store.purge(QuarantineSession{.manifest = session.manifest, .url = URL::folder(home + "/Precious")}));
    EXPECT_TRUE(fs::exists(home + "/Precious/x"));

    // Protects the quarantine copy itself, a file inside the session folder.
    f.protectedItems.add({URL::file(session.url.path() + "/Docs/a")}, ProtectedItemKind::file);
    EXPECT_FALSE(f.store.purge(session)) << "a protected item lies in the session";
    // Saving no rules lifts the protection before the next case.
    f.protectedItems.saveRules({});
    const std::string damaged = "{";
    // Stores bytes that do not decode under the store's defaults key, so its rules can no longer
    // be read.
    EXPECT_TRUE(platform::UserDefaults::suite("io.munvo.pelko.shared")
                    ->set(ProtectedItemsStore::defaultsKey, plist::Value::data(plist::Value::Data(damaged.begin(), damaged.end()))));
    // With unreadable rules purge keeps everything rather than risk a protected item.
    EXPECT_FALSE(f.store.purge(session)) << "unreadable protected items keep everything";
    EXPECT_TRUE(fs::exists(session.url.path() + "/Docs/a"));
    // Removing the key leaves no rules at all, which purge accepts.
    EXPECT_TRUE(platform::UserDefaults::suite("io.munvo.pelko.shared")->remove(ProtectedItemsStore::defaultsKey));

    EXPECT_TRUE(f.store.purge(session));
    EXPECT_FALSE(fs::exists(session.url.path()));
    // Purging a session that is already gone counts as success.
    EXPECT_TRUE(f.store.purge(session)) << "already gone";
}

// A quarantined folder with mode 0 cannot be listed or emptied even by its owner; purge must give
// it access back before deleting what is inside.
TEST(QuarantineStoreTest, PurgeRelaxesWithdrawnFoldersItCannotDelete) {
    StoreFixture f({.traversable = true});
    const auto session = f.makeSession(AppCleanupMode::removeApp, t0, {{home + "/d", "d/"}});
    // The inner file also has mode 0, matching how quarantined items are withdrawn.
    f.root.createFile(session.url.path() + "/d/inner", "x", 0);
    f.root.setMode(session.url.path() + "/d", 0);
    // Every folder from the session up to the home folder, and then the folder, its file and the
    // manifest, go to the unprivileged user, so purge runs as their owner without root rights.
    for (std::string p = session.url.path(); p != "/Users"; p = fs::deletingLastPathComponent(p)) {
        f.root.setOwner(p, testing::unprivilegedUid, testing::unprivilegedGid);
    }
    f.root.setOwner(session.url.path() + "/d", testing::unprivilegedUid, testing::unprivilegedGid);
    f.root.setOwner(session.url.path() + "/d/inner", testing::unprivilegedUid, testing::unprivilegedGid);
    f.root.setOwner(session.url.path() + "/manifest.json", testing::unprivilegedUid, testing::unprivilegedGid);
    testing::runUnprivileged([&] { EXPECT_TRUE(f.store.purge(session)); });
    EXPECT_FALSE(fs::exists(session.url.path()));
}

}  // namespace
}  // namespace pelko::quarantineStoreTest
