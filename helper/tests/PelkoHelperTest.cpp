/*
 * Exercises PelkoHelper against a testing::MacRoot layout, built with createFile, createDirectory,
 * createSymlink and createTool and then checked with the fs calls. The fixture builds one helper
 * with two injected lookups: a fixed table from uid to home, and a mounted-volume answer that a
 * test can switch through `volume`. Every operation answers through a callback, and the Status
 * helper records that answer. The remove and trash wrappers require exactly one answer per call,
 * given before the call returns. The tests cover the removal path policy, symlinks, Trash
 * placement and naming, refusal messages, launchctl boot-out checks, StillWanted cancellation and
 * Info.plist version reading.
 */
#include "helper/service/PelkoHelper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::helper {
namespace {

/// A (success, message) reply and how often it came.
struct Status {
    // Counted rather than flagged, so that both a missing reply and a repeated reply fail the
    // calls == 1 checks.
    int calls = 0;
    bool ok = false;
    std::optional<std::string> message;
    // The callback captures `this`, so the Status has to outlive it. The tests read the fields
    // right after the call, which means they expect the helper to reply before returning.
    PelkoHelperProtocol::StatusReply reply() {
        return [this](bool s, std::optional<std::string> m) {
            ++calls;
            ok = s;
            // The message is moved in as given. A success is expected to carry std::nullopt, and a
            // refusal the exact refusal text.
            message = std::move(m);
        };
    }
};

class PelkoHelperTest : public ::testing::Test {
protected:
    testing::MacRoot root;
    std::optional<std::string> volume;  ///< what the volume lookup answers; none: the root volume
    // The volume lookup ignores its path, so every path in a test shares one volume: "/" unless
    // `volume` is set.
    PelkoHelper helper{{
        .homeDirectory = [](std::int32_t uid) -> std::optional<std::string> {
            // Only uids 501 and 502 have homes. Any other uid, such as -1, 777 or 503 below,
            // resolves to no home.
            if (uid == 501) return "/Users/ann";
            if (uid == 502) return "/Users/bob";
            return std::nullopt;
        },
        .mountedVolume = [this](const std::string&) { return volume.value_or("/"); },
    }};

    // The path is streamed into the failure so that a wrong reply count names its item.
    Status remove(const std::string& path) {
        Status s;
        helper.removeItem(path, s.reply());
        EXPECT_EQ(s.calls, 1) << path;
        return s;
    }
    // A peer of 0 acts as root. With it, any uid's Trash is accepted, while peer 501 asking for
    // uid 502 is refused.
    Status trash(const std::string& path, std::int32_t uid, uid_t peer = 0) {
        Status s;
        helper.trashItem(path, uid, peer, s.reply());
        EXPECT_EQ(s.calls, 1) << path;
        return s;
    }
};

// The rows show the policy's rules. Only items below a listed folder pass, never the folder
// itself, with or without a trailing slash. A match must end at a component boundary, so
// "PrivilegedHelperToolsX" fails. ".." passes only when the result stays allowed, and a name
// holding "a..b" fails. ".app" matches in any case and may sit deeper under /Applications, but
// ".kext" must be lowercase. Files inside a bundle, relative paths, the empty path and /System are
// all refused.
TEST_F(PelkoHelperTest, RemovalPolicy) {
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/Library/LaunchAgents/com.example.agent.plist", true},
        {"/Library/LaunchDaemons/com.example.daemon.plist", true},
        {"/Library/Application Support/Vendor", true},
        {"/Applications/Foo.app", true},
        {"/Applications/Utilities/Foo.APP", true},
        {"/Library/Extensions/Foo.kext", true},
        {"/Library/StagedExtensions/Foo.kext", true},
        {"/Library/LaunchAgents/../LaunchDaemons/x.plist", true},
        {"/Library/PrivilegedHelperTools/com.example.helper", true},
        {"/Library/PrivilegedHelperTools", false},
        {"/Library/PrivilegedHelperTools/", false},
        {"/Library/PrivilegedHelperToolsX/a", false},
        {"/Library/PrivilegedHelperTools/../../etc/passwd", false},
        {"/Library/PrivilegedHelperTools/a..b", false},
        {"/Library/LaunchAgents", false},
        {"/Library/LaunchAgents/", false},
        {"/Applications", false},
        {"/Applications/Foo.app/Contents/Info.plist", false},
        {"/Library/Extensions/Foo.KEXT", false},
        {"/Library/Extensions/Foo.kext/Contents/Info.plist", false},
        {"/Library/Application Support/a..b", false},
        {"/Users/someone/Library/Caches/x", false},
        {"/Library/LaunchAgents/../../Users/someone/x", false},
        {"Library/LaunchAgents/x.plist", false},  // relative: depends on the helper's own folder
        {"", false},
        {"/System/Library/LaunchDaemons/com.apple.x.plist", false},
    };
    // The path goes into each failure message so that a failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(helper.isRemovalPathAllowed(c.path), c.allowed) << c.path;
}

// Three outcomes are checked: an exact refusal text that leaves the file in place, a success with
// no message that removes the whole tree, and a failure with a non-empty message once the item has
// gone. So removing a missing item is an error, not a no-op.
TEST_F(PelkoHelperTest, RemoveDeletesAnAllowedTreeAndRefusesTheRest) {
    root.createFile("/Library/Application Support/Vendor/data/file", "x");
    root.createFile("/Users/someone/Library/Caches/x", "x");
    auto refused = remove("/Users/someone/Library/Caches/x");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Path not allowed");
    EXPECT_TRUE(fs::exists("/Users/someone/Library/Caches/x"));

    auto removed = remove("/Library/Application Support/Vendor");
    EXPECT_TRUE(removed.ok);
    EXPECT_FALSE(removed.message);
    EXPECT_FALSE(fs::exists("/Library/Application Support/Vendor"));

    auto missing = remove("/Library/Application Support/Vendor");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.message && !missing.message->empty());
}

TEST_F(PelkoHelperTest, LinksNeverLeadTheHelperOutOfThePolicy) {
    // A link at an allowed place whose target is a user's folder, and a linked parent folder.
    root.createFile("/Users/ann/Library/Caches/precious", "keep");
    root.createFile("/Users/ann/Documents/report.pdf", "keep");
    root.createSymlink("/Library/Application Support/Vendor", "/Users/ann/Library/Caches");
    root.createSymlink("/Library/LaunchAgents", "/Users/ann/Documents");

    // "/Library/LaunchAgents/report.pdf" passes the policy as text, but its parent is a link into
    // a home. Both remove and trash must refuse it on the resolved parent.
    EXPECT_EQ(remove("/Library/LaunchAgents/report.pdf").message, "Path not allowed")
        << "the parent resolves into a home";
    EXPECT_EQ(trash("/Library/LaunchAgents/report.pdf", 501).message, "Path not allowed");
    EXPECT_TRUE(fs::exists("/Users/ann/Documents/report.pdf"));

    // The last component is a link: the link itself goes, never its target.
    EXPECT_TRUE(remove("/Library/Application Support/Vendor").ok);
    EXPECT_FALSE(fs::exists("/Library/Application Support/Vendor", false));
    EXPECT_EQ(root.readFile("/Users/ann/Library/Caches/precious"), "keep");

    // The link is recreated because the removal above deleted it. Trashing must then move the link
    // itself, so the Trash holds a symlink and the target's file still reads "keep".
    root.createSymlink("/Library/Application Support/Vendor", "/Users/ann/Library/Caches");
    EXPECT_TRUE(trash("/Library/Application Support/Vendor", 501).ok);
    EXPECT_TRUE(fs::lstat("/Users/ann/.Trash/Vendor")->isSymbolicLink());
    EXPECT_EQ(root.readFile("/Users/ann/Library/Caches/precious"), "keep");
}

// The home is made without a .Trash, so the helper has to create one.
TEST_F(PelkoHelperTest, TrashMovesIntoTheUsersTrashUnderAFreeName) {
    root.createDirectory("/Users/ann", 0755);
    // The same name is trashed three times. The first copy keeps "Vendor" and the later ones
    // become "Vendor 2" and "Vendor 3", and the contents "0", "1" and "2" show which run went
    // where.
    for (int i = 0; i < 3; ++i) {
        root.createFile("/Library/Application Support/Vendor/file", std::to_string(i));
        auto s = trash("/Library/Application Support/Vendor", 501);
        EXPECT_TRUE(s.ok) << s.message.value_or("");
    }
    EXPECT_EQ(root.readFile("/Users/ann/.Trash/Vendor/file"), "0");
    EXPECT_EQ(root.readFile("/Users/ann/.Trash/Vendor 2/file"), "1");
    EXPECT_EQ(root.readFile("/Users/ann/.Trash/Vendor 3/file"), "2");
    auto trashFolder = fs::lstat("/Users/ann/.Trash");
    ASSERT_TRUE(trashFolder);
    EXPECT_EQ(trashFolder->uid, 501u) << "the Trash it made belongs to its user";
    EXPECT_EQ(trashFolder->permissions(), 0700u);
}

// Setting `volume` makes every path look like it sits on /Volumes/External. A trash folder on that
// volume is then "<volume>/.Trashes/<uid>".
TEST_F(PelkoHelperTest, TrashOnAnotherVolumeGoesToItsPerUserTrash) {
    volume = "/Volumes/External";
    root.createFile("/Library/Application Support/Vendor/file", "x");
    root.createDirectory("/Volumes/External", 0755);
    // The volume lookup is injected; the item stands for one on that volume.
    auto folder = helper.trashDirectory("/Library/Application Support/Vendor", 501);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, "/Volumes/External/.Trashes/501");
    EXPECT_EQ(*helper.trashDirectory("/Users/ann/Library/x", 501), "/Users/ann/.Trash")
        << "an item in the home goes to the home's Trash without asking the volume";
    // The move lands in "/Volumes/External/.Trashes/501", a folder the helper has to create, since
    // only the volume root exists.
    auto s = trash("/Library/Application Support/Vendor", 501);
    ASSERT_TRUE(s.ok) << s.message.value_or("");
    EXPECT_EQ(root.readFile("/Volumes/External/.Trashes/501/Vendor/file"), "x");
}

TEST_F(PelkoHelperTest, TrashRefusals) {
    root.createFile("/Library/Application Support/Vendor/file", "x");
    root.createDirectory("/Users/ann", 0755);
    struct Case {
        const char* name;
        std::string path;
        std::int32_t uid;
        uid_t peer;
        std::string message;
    };
    // The texts must match exactly, including the U+2019 apostrophe. "/Users/ann/x" was never
    // created, yet it gets "Path not allowed" and not the missing-item text, so a policy refusal
    // takes precedence over the existence check.
    const Case cases[] = {
        {"a negative user", "/Library/Application Support/Vendor", -1, 0, "Couldn\u2019t resolve user home directory"},
        {"a user without a home", "/Library/Application Support/Vendor", 777, 0,
         "Couldn\u2019t resolve user home directory"},
        {"another user's Trash for a peer that is not root", "/Library/Application Support/Vendor", 502, 501,
         "User not allowed"},
        {"an item that has gone", "/Library/Application Support/Gone", 501, 501, "Source item no longer exists"},
        {"a path outside the policy", "/Users/ann/x", 501, 501, "Path not allowed"},
    };
    for (const auto& c : cases) {
        auto s = trash(c.path, c.uid, c.peer);
        EXPECT_FALSE(s.ok) << c.name;
        EXPECT_EQ(s.message, c.message) << c.name;
    }
    // After every refusal, the source is still in place.
    EXPECT_TRUE(fs::exists("/Library/Application Support/Vendor/file"));

    // The user owns the home and may point .Trash elsewhere: the helper does not follow it.
    root.createDirectory("/Library/LaunchDaemons", 0755);
    // .Trash is the user's own link, pointing to /Library/LaunchDaemons, an allowed removal
    // location. The trash must fail and leave that folder empty.
    root.createSymlink("/Users/ann/.Trash", "/Library/LaunchDaemons");
    auto s = trash("/Library/Application Support/Vendor", 501, 501);
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(fs::listDirectory("/Library/LaunchDaemons")->empty());
    EXPECT_TRUE(fs::exists("/Library/Application Support/Vendor/file"));
}

// The fake launchctl appends its arguments to a log. Since it is called as "bootout <domain>
// <label>", $3 is the label: any label containing "missing" makes it exit 3 with a stderr line,
// which becomes the reply message without its newline.
TEST_F(PelkoHelperTest, BootOutChecksItsArgumentsAndRunsLaunchctl) {
    root.createTool("/bin/launchctl", "echo \"$@\" >> " + root.hostPath("/launchctl.log") +
                                          "\ncase \"$3\" in *missing*) printf 'Boot-out failed: 3: No such process\\n' >&2; exit 3;; esac\n");
    root.createFile("/Library/LaunchDaemons/com.example.d.plist", "x");
    root.createFile("/Library/LaunchAgentsOld/com.example.old.plist", "x");
    root.createFile("/Users/ann/Library/LaunchAgents/com.example.agent.plist", "x");
    // Bob's agents folder leads out of his home, to the system's daemons.
    root.createSymlink("/Users/bob/Library/LaunchAgents", "/Library/LaunchDaemons");
    const std::string annsAgent = "/Users/ann/Library/LaunchAgents/com.example.agent.plist";
    struct Case {
        const char* domain;
        std::string label;
        uid_t peer;
        bool ok;
        std::optional<std::string> message;
    };
    const std::optional<std::string> refused = "Path not allowed";
    // Plain labels pass for "system" and "gui/<uid>", except a com.apple label or one with shell
    // punctuation. A malformed domain like "gui/" is refused, and so is "user/501". A path label
    // has to be a plist directly in a launchd folder valid for the domain. A user agent passes
    // only in gui/<its uid> for that user or root, and never from a subfolder, through "..", or
    // for a uid without a home.
    const Case cases[] = {
        {"system", "com.example.daemon", 0, true, std::nullopt},
        {"gui/501", "com.example.agent", 0, true, std::nullopt},
        {"system", "/Library/LaunchDaemons/com.example.d.plist", 0, true, std::nullopt},
        {"system", "com.example.missing", 0, false, "Boot-out failed: 3: No such process"},
        {"system", "com.apple.Finder", 0, false, refused},
        {"system", "com.example.x; rm -rf /", 0, false, refused},
        {"gui/", "com.example.agent", 0, false, refused},
        {"user/501", "com.example.agent", 0, false, refused},
        {"system", "/Users/ann/Library/LaunchAgents/x.plist", 0, false, refused},
        {"system", "/Library/Application Support/x.plist", 0, false, refused},
        {"system", "", 0, false, refused},
        // The planner names the domain "system" for a folder whose path begins as theirs does.
        {"system", "/Library/LaunchAgentsOld/com.example.old.plist", 0, true, std::nullopt},
        {"gui/501", "/Library/LaunchAgentsOld/com.example.old.plist", 0, false, refused},
        // A user's own agent in its own domain, for that user or root only.
        {"gui/501", annsAgent, 501, true, std::nullopt},
        {"gui/501", annsAgent, 0, true, std::nullopt},
        {"gui/501", annsAgent, 502, false, refused},
        {"gui/502", annsAgent, 502, false, refused},
        {"gui/503", "/Users/carl/Library/LaunchAgents/x.plist", 503, false, refused},
        {"gui/501", "/Users/ann/Library/LaunchAgents/sub/x.plist", 501, false, refused},
        {"gui/501", "/Users/ann/Library/LaunchAgents/../../../bob/Library/LaunchAgents/x.plist", 501, false, refused},
        {"gui/502", "/Users/bob/Library/LaunchAgents/com.example.d.plist", 502, false, refused},
    };
    // Each row must reply exactly once, and the row's domain, label and peer name any failure.
    for (const auto& c : cases) {
        Status s;
        helper.bootoutLaunchdJob(c.domain, c.label, c.peer, s.reply());
        const auto name = std::string(c.domain) + " " + c.label + " for " + std::to_string(c.peer);
        EXPECT_EQ(s.calls, 1) << name;
        EXPECT_EQ(s.ok, c.ok) << name;
        EXPECT_EQ(s.message, c.message) << name;
    }
    // The log holds exactly the accepted rows in table order, including the failing "missing" run,
    // with path labels passed as their host paths. Refused rows never start launchctl. Ann's agent
    // appears twice, once for peer 501 and once for peer 0.
    EXPECT_EQ(root.readFile("/launchctl.log"),
              "bootout system com.example.daemon\nbootout gui/501 com.example.agent\nbootout system " +
                  root.hostPath("/Library/LaunchDaemons/com.example.d.plist") + "\nbootout system com.example.missing\n" +
                  "bootout system " + root.hostPath("/Library/LaunchAgentsOld/com.example.old.plist") + "\n" +
                  "bootout gui/501 " + root.hostPath(annsAgent) + "\nbootout gui/501 " + root.hostPath(annsAgent) + "\n");
}

// An operation that changes something asks, last of all, whether its client still wants it: one
// its client gave up on is answered once as failed and changes nothing.
TEST_F(PelkoHelperTest, AnOperationItsClientGaveUpOnIsNeverBegun) {
    // This launchctl only logs, so a missing log proves it never ran.
    root.createTool("/bin/launchctl", "echo \"$@\" >> " + root.hostPath("/launchctl.log") + "\n");
    root.createFile("/Library/Application Support/Vendor/file", "x");
    root.createDirectory("/Users/ann", 0755);
    int asked = 0;
    // Counts each query and always answers that the client no longer wants the work.
    const PelkoHelper::StillWanted givenUp = [&] {
        ++asked;
        return false;
    };
    Status removal, trashing, bootout;
    helper.removeItem("/Library/Application Support/Vendor", removal.reply(), givenUp);
    helper.trashItem("/Library/Application Support/Vendor", 501, 0, trashing.reply(), givenUp);
    helper.bootoutLaunchdJob("system", "com.example.daemon", 0, bootout.reply(), givenUp);
    // Three queries for three operations: each asked exactly once.
    EXPECT_EQ(asked, 3);
    for (const auto* s : {&removal, &trashing, &bootout}) {
        EXPECT_EQ(s->calls, 1);
        EXPECT_FALSE(s->ok);
    }
    EXPECT_EQ(root.readFile("/Library/Application Support/Vendor/file"), "x");
    EXPECT_FALSE(fs::exists("/Users/ann/.Trash/Vendor"));
    EXPECT_FALSE(fs::exists("/launchctl.log")) << "launchctl ran";
}

TEST_F(PelkoHelperTest, HelperInformationComesFromTheEmbeddedList) {
    std::optional<std::string> version, build, message;
    int calls = 0;
    auto reply = [&](bool ok, std::optional<std::string> v, std::optional<std::string> b, std::optional<std::string> m) {
        ++calls;
        EXPECT_TRUE(ok);
        version = v;
        build = b;
        message = m;
    };
    helper.helperInfo(reply);
    EXPECT_TRUE(version && !version->empty());
    EXPECT_TRUE(build && !build->empty());
    EXPECT_FALSE(message);

    // Here CFBundleVersion is an <integer>, not a string. Both version and build come back absent,
    // yet the reply still reports ok, as the shared reply lambda checks.
    PelkoHelper bare({.infoPlist = "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><integer>4</integer></dict></plist>"});
    bare.helperInfo(reply);
    EXPECT_FALSE(version);
    EXPECT_FALSE(build) << "a number is no build string";
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace pelko::helper
