/*
 * Checks how quarantine sessions are laid out and read back, and how item permissions are saved,
 * withdrawn and put back. A session is a folder named by an upper-case UUID under a folder for its
 * cleanup mode, below a fixed quarantine root in the home. An item's place inside a session is
 * derived from its path relative to the home, and items outside the home go under External with a
 * fresh UUID prefix. A manifest written to a session must read back equal, and malformed text is
 * refused rather than half read. Each entry read from a manifest is checked before it is used.
 */
#include "system/removal/QuarantineManager.hpp"

#include "platform/base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"
#include "system/removal/QuarantinePermissions.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

namespace pelko::quarantineManagerTest {
namespace {

using namespace std::chrono_literals;

const std::string quarantineRoot = "/Users/tester/Library/Application Support/Pelko/Quarantine";

TEST(QuarantineManagerTest, SessionsLiveInTheirModeFolderUnderTheHome) {
    testing::MacRoot root;
    QuarantineManager manager;
    EXPECT_EQ(manager.baseURL(), URL::folder(quarantineRoot));
    // baseURL only computes the path; the folder appears with the first session.
    EXPECT_FALSE(fs::exists(quarantineRoot)) << "asking for the root creates nothing";

    auto session = manager.createSessionDirectory(AppCleanupMode::associatedDataOnly);
    ASSERT_TRUE(session.ok()) << session.error().description;
    EXPECT_TRUE(session->hasDirectoryPath());
    EXPECT_EQ(session->deletingLastPathComponent(), URL::folder(quarantineRoot + "/associatedDataOnly"));
    EXPECT_TRUE(platform::UUID::parse(session->lastPathComponent()).has_value());
    // The UUID must also be printed back unchanged, so a lower-case folder name would fail even
    // though it parses.
    EXPECT_EQ(session->lastPathComponent(), platform::UUID::parse(session->lastPathComponent())->uuidString())
        << "upper-case text";
    EXPECT_TRUE(fs::isDirectory(session->path()));
    EXPECT_EQ(manager.manifestURL(*session), URL::file(session->path() + "/manifest.json"));

    // A file where the root should be: the error comes back, nothing is made.
    testing::MacRoot blocked;
    // In a fresh root, a plain file named Pelko stands where the quarantine root's parent folder
    // must go, so no session folder can be created under it.
    blocked.createFile("/Users/tester/Library/Application Support/Pelko");
    EXPECT_FALSE(QuarantineManager().createSessionDirectory(AppCleanupMode::removeApp).ok());
}

TEST(QuarantineManagerTest, DestinationRule) {
    // The session and home are only paths and none of them exists, because quarantineDestination
    // computes the path without touching the disk.
    const URL session("/Q/removeApp/S", true);
    const URL home("/Users/ann", true);
    struct Case {
        URL item;
        std::string expected;  ///< "*" stands for the fresh UUID of an external item
    };
    const Case cases[] = {
        {URL::file("/Users/ann/Library/Caches/x"), "/Q/removeApp/S/Library/Caches/x"},
        {URL::folder("/Users/ann/Library/Caches/dir"), "/Q/removeApp/S/Library/Caches/dir"},
        {URL::file("/Users/ann/./Docs/../Docs/f"), "/Q/removeApp/S/Docs/f"},
        {URL::folder("/Users/ann"), "/Q/removeApp/S/ann"},
        {URL::file("/Users/anna/x"), "/Q/removeApp/S/External/*-x"},
        {URL::folder("/Volumes/Disk/x"), "/Q/removeApp/S/External/*-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.path());
        const URL destination = QuarantineManager::quarantineDestination(c.item, session, home);
        EXPECT_EQ(destination.hasDirectoryPath(), c.item.hasDirectoryPath());
        const auto star = c.expected.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(destination.path(), c.expected);
            continue;
        }
        const std::string& path = destination.path();
        ASSERT_EQ(path.size(), c.expected.size() - 1 + 36);
        EXPECT_EQ(path.substr(0, star), c.expected.substr(0, star));
        EXPECT_TRUE(platform::UUID::parse(path.substr(star, 36)).has_value());
        EXPECT_EQ(path.substr(star + 36), c.expected.substr(star + 1));
    }
    // The fresh UUID keeps two external items with the same last name apart, even though each ends
    // in "-x".
    EXPECT_NE(QuarantineManager::quarantineDestination(URL::file("/tmp/x"), session, home),
              QuarantineManager::quarantineDestination(URL::file("/var/x"), session, home))
        << "equal names outside the home never collide";
}

TEST(QuarantineManagerTest, ManifestRoundTripAndStrictReading) {
    testing::MacRoot root;
    QuarantineManager manager;
    auto session = manager.createSessionDirectory(AppCleanupMode::removeApp);
    ASSERT_TRUE(session.ok());
    const QuarantineManifest manifest{
        .id = "ID",
        .appName = "Tool",
        .appBundleID = std::nullopt,
        .mode = AppCleanupMode::removeApp,
        .source = QuarantineSource::manual,
        .createdAt = std::chrono::system_clock::time_point{} + 1'700'000'000s,
        .entries = {QuarantineEntry{.originalPath = "/Users/tester/a",
                                    .quarantinePath = session->path() + "/a",
                                    .size = std::nullopt,
                                    .isDirectory = false,
                                    .originalPermissions = 0640}},
    };
    ASSERT_TRUE(manager.writeManifest(manifest, *session).ok());
    const std::string text = *fs::readFile(manager.manifestURL(*session).path());
    // The manifest omits appBundleID when it has none. It stores createdAt as 721692800, which is
    // 978307200 less than the 1'700'000'000 seconds given, so it counts from a later epoch than
    // the system clock does.
    EXPECT_EQ(text.rfind(R"({"id":"ID","appName":"Tool","mode":"removeApp","source":"manual","createdAt":721692800,"entries":[)", 0), 0u)
        << text;
    // Permissions are written in decimal: 0640 is 6·64 + 4·8 = 416.
    EXPECT_NE(text.find(R"("originalPermissions":416)"), std::string::npos);
    EXPECT_EQ(manager.loadManifest(manager.manifestURL(*session)), manifest);

    // Refused are an unknown source, an unknown mode with no source, a missing entries list, and
    // text that is not JSON.
    const char* refused[] = {
        R"({"id":"x","appName":"a","mode":"removeApp","source":"bogus","createdAt":1,"entries":[]})",
        R"({"id":"x","appName":"a","mode":"everything","createdAt":1,"entries":[]})",
        R"({"id":"x","appName":"a","mode":"removeApp","createdAt":1})",
        "not json",
    };
    for (const char* bad : refused) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(fs::writeFile(manager.manifestURL(*session).path(), bad).ok());
        EXPECT_FALSE(manager.loadManifest(manager.manifestURL(*session)).has_value());
    }
    // A manifest that cannot be read gives no value rather than an error.
    EXPECT_FALSE(manager.loadManifest(URL::file("/nowhere/manifest.json")).has_value());
}

TEST(QuarantineManagerTest, EntriesFromAManifestAreCheckedBeforeUse) {
    testing::MacRoot root;
    QuarantineManager manager;
    const URL session = *manager.createSessionDirectory(AppCleanupMode::removeApp);
    root.createDirectory(session.path() + "/Library");
    // Escape is a link inside the session that points out of it, to /etc.
    root.createSymlink(session.path() + "/Escape", "/etc");
    const auto entry = [&](std::string original, std::string quarantined) {
        return QuarantineEntry{.originalPath = std::move(original),
                               .quarantinePath = std::move(quarantined),
                               .size = std::nullopt,
                               .isDirectory = false,
                               .originalPermissions = std::nullopt};
    };
    const std::string s = session.path();
    struct Case {
        QuarantineEntry entry;
        bool refused;
    };
    // A quarantine path must be absolute and strictly inside the session, with no "..", not the
    // session itself and not reached through a link. An original path must be absolute, non-empty,
    // not "/" and must not climb out with "..". A link may still be the item itself.
    const Case cases[] = {
        {entry("/Users/tester/a", s + "/a"), false},
        {entry("/Users/tester/Library/x", s + "/Library/x"), false},
        {entry("/Users/tester/link", s + "/Escape"), false},  // the item itself may be a link
        {entry("/Users/tester/a", s + "/../other/a"), true},
        {entry("/Users/tester/a", s), true},
        {entry("/Users/tester/a", "/etc/passwd"), true},
        {entry("/Users/tester/a", s + "/Escape/passwd"), true},  // through a link out of the session
        {entry("/Users/tester/a", "relative/a"), true},
        {entry("relative", s + "/a"), true},
        {entry("/Users/tester/../../etc/passwd", s + "/a"), true},
        {entry("/", s + "/a"), true},
        {entry("", s + "/a"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.originalPath + " <- " + c.entry.quarantinePath);
        EXPECT_EQ(manager.entryRefusal(c.entry, session).has_value(), c.refused);
    }
    // The session argument itself is checked: a folder that is not a session inside the quarantine
    // refuses every entry.
    EXPECT_TRUE(manager.entryRefusal(entry("/a", "/Users/tester/a"), URL::folder("/Users/tester")).has_value())
        << "a folder outside the quarantine is no session";
    // The mode folder sits between the root and the sessions, yet is not accepted as a session.
    EXPECT_FALSE(manager.isSessionFolder(session.deletingLastPathComponent())) << "a mode folder is no session";
    EXPECT_TRUE(manager.isSessionFolder(session));
}

TEST(QuarantineManagerTest, PelkoFilesAreRecognized) {
    testing::MacRoot root;
    root.createDirectory("/Users/tester/Library/Application Support/Pelko/Quarantine");
    root.createSymlink("/Users/tester/Shortcut", "/Users/tester/Library/Application Support/Pelko");
    // A path touches Pelko's files when it is the Pelko folder, lies inside it, is one of its
    // ancestors, or reaches it through a link such as Shortcut. A sibling whose name only begins
    // with "Pelko" does not.
    const std::pair<const char*, bool> cases[] = {
        {"/Users/tester/Library/Application Support/Pelko", true},
        {"/Users/tester/Library/Application Support/Pelko/Quarantine/removeApp/x", true},
        {"/Users/tester/Library", true},
        {"/Users/tester", true},
        {"/Users/tester/Shortcut/storage-dirty-state.json", true},
        {"/Users/tester/Library/Application Support/PelkoOther", false},
        {"/Users/tester/Documents", false},
    };
    for (const auto& [path, touches] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(QuarantineManager().touchesPelkoFiles(URL::folder(path)), touches);
    }
}

TEST(QuarantinePermissionsTest, CaptureSetRelaxRestoreNeverFollowLinks) {
    testing::MacRoot root;
    root.createFile("/Users/tester/f", "x", 0640);
    root.createFile("/Users/tester/target", "x", 0644);
    root.createSymlink("/Users/tester/link", "/Users/tester/target");
    const URL file("/Users/tester/f", false), link("/Users/tester/link", false);
    const auto mode = [](const URL& u) { return fs::lstat(u.path())->permissions(); };

    // Capture reads the mode without following links, so a link or a missing path gives no saved
    // mode.
    EXPECT_EQ(QuarantinePermissions::captureOriginalPermissions(file), 0640);
    EXPECT_EQ(QuarantinePermissions::captureOriginalPermissions(link), std::nullopt);
    EXPECT_EQ(QuarantinePermissions::captureOriginalPermissions(URL::file("/Users/tester/none")), std::nullopt);

    // Withdrawing sets the mode to 0; on a link it must not reach the target.
    EXPECT_TRUE(QuarantinePermissions::applyQuarantinePermissions(file));
    EXPECT_EQ(mode(file), 0u);
    EXPECT_TRUE(QuarantinePermissions::applyQuarantinePermissions(link));
    EXPECT_EQ(fs::stat("/Users/tester/target")->permissions(), 0644u) << "the link's target is untouched";
    // relaxRootPermissions gives the owner full access (0700), the form a restore starts from.
    EXPECT_TRUE(QuarantinePermissions::relaxRootPermissions(file));
    EXPECT_EQ(mode(file), 0700u);
    // With no saved mode the item keeps whatever mode it has; a missing item makes restore and
    // apply return false.
    EXPECT_TRUE(QuarantinePermissions::restorePermissions(std::nullopt, file));
    EXPECT_EQ(mode(file), 0700u) << "nothing saved: nothing changes";
    EXPECT_TRUE(QuarantinePermissions::restorePermissions(0640, file));
    EXPECT_EQ(mode(file), 0640u);
    EXPECT_FALSE(QuarantinePermissions::restorePermissions(0640, URL::file("/Users/tester/none")));
    EXPECT_FALSE(QuarantinePermissions::applyQuarantinePermissions(URL::file("/Users/tester/none")));
}

TEST(QuarantinePermissionsTest, RecursiveRelaxReachesEverythingBelowAWithdrawnFolder) {
    testing::MacRoot root({.traversable = true});
    root.createFile("/Users/tester/Outside/secret", "x", 0600);
    root.createFile("/Users/tester/Q/item/sub/deep.txt", "x", 0644);
    root.createSymlink("/Users/tester/Q/item/out", "/Users/tester/Outside");
    // Everything is handed to an unprivileged owner, so the relax below has to open each folder's
    // mode before it can enter it; nothing is readable until then.
    root.setOwner("/Users/tester", testing::unprivilegedUid, testing::unprivilegedGid);
    for (const char* p : {"/Users/tester/Q", "/Users/tester/Q/item", "/Users/tester/Q/item/sub",
                          "/Users/tester/Q/item/sub/deep.txt", "/Users/tester/Outside", "/Users/tester/Outside/secret"}) {
        root.setOwner(p, testing::unprivilegedUid, testing::unprivilegedGid);
    }
    // The file and both folders start at mode 0, so each level can be reached only after its
    // parent has been relaxed.
    root.setMode("/Users/tester/Q/item/sub/deep.txt", 0);
    root.setMode("/Users/tester/Q/item/sub", 0);
    root.setMode("/Users/tester/Q/item", 0);
    testing::runUnprivileged([] {
        QuarantinePermissions::relaxPermissionsRecursively(URL::folder("/Users/tester/Q/item"));
        for (const char* p : {"/Users/tester/Q/item", "/Users/tester/Q/item/sub", "/Users/tester/Q/item/sub/deep.txt"}) {
            SCOPED_TRACE(p);
            EXPECT_EQ(fs::lstat(p)->permissions(), 0700u);
        }
        // The link "out" inside the item leads to Outside; the relax changes no mode there because
        // it never goes through a link.
        EXPECT_EQ(fs::lstat("/Users/tester/Outside")->permissions(), 0755u) << "a link is never entered";
        EXPECT_EQ(fs::lstat("/Users/tester/Outside/secret")->permissions(), 0600u);
    });
}

}  // namespace
}  // namespace pelko::quarantineManagerTest
