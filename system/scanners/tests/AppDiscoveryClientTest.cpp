/*
 * Tests application discovery against a fake file tree built in a testing::MacRoot, with a scoped
 * table of workspace registrations. Each test builds bundles, links and Library entries, runs
 * discovery, and compares the whole list of names or paths in result order together with the
 * completeness flag. Some tests pass in options: a date lookup, a volume location checker or
 * workspace services. These show what the client asks about and let a test cancel partway through.
 */
#include "system/scanners/AppDiscoveryClient.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/workspace/Workspace.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pelko {
namespace {

using std::chrono::system_clock;

// Projects the result in order, so one assertion checks both the membership and the sort.
std::vector<std::string> names(const std::vector<AppEntity>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.name);
    return out;
}

// Uses the URL's path, which the expected lists give without a trailing slash.
std::vector<std::string> paths(const std::vector<AppEntity>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.bundleURL.path());
    return out;
}

// An empty identifier gives a bundle with no identifier of its own, as the root-scan record in
// RootScanWinsOverTheSameBundleFoundByIdentifier shows.
void makeBundle(const testing::MacRoot& root, std::string path, std::string bundleIdentifier = {},
                std::string name = {}) {
    testing::makeApp(root, {.path = std::move(path), .bundleIdentifier = std::move(bundleIdentifier), .name = std::move(name)});
}

// Every test that calls this first opens a platform::ScopedWorkspaceApplications, which holds the
// registrations for that test.
void registerApp(std::string_view identifier, std::string_view path) {
    platform::Workspace::shared().registerApplication(identifier, URL::folder(path));
}

/// The folders of the common case: apps in the roots, a link, a nested bundle and one app known
/// only through its container and the workspace.
void makeTypicalMac(const testing::MacRoot& root) {
    // The display name is a number, not text, so the listed name is "Foo Name".
    testing::makeApp(root, {.path = "/Applications/Foo.app",
                            .bundleIdentifier = "com.example.foo",
                            .name = "Foo Name",
                            .version = "2.1",
                            .extra = {{"CFBundleDisplayName", plist::Value(42)}}});
    // Found although it sits in a subfolder and its extension is upper case; it is listed as
    // "Tool".
    makeBundle(root, "/Applications/Utilities/Tool.APP", "com.example.tool");
    // Only Outer is listed, as an application folder of its own. Inner is registered and has a
    // container, but it is not listed.
    makeBundle(root, "/Applications/Outer.app/Contents/Inner.app", "com.example.inner");
    makeBundle(root, "/Other/Linked.app", "com.example.linked");
    // The link is listed under its target, "/Other/Linked.app", with the name "Linked".
    root.createSymlink("/Applications/Link.app", "/Other/Linked.app");
    // "/Elsewhere" is no scanned root, so the Viewer can only be found through its container and
    // its registration.
    makeBundle(root, "/Elsewhere/Viewer.app", "com.example.Viewer");
    root.createDirectory(root.home() + "/Library/Containers/com.example.Viewer");
    root.createDirectory(root.home() + "/Library/Containers/com.example.inner");
    registerApp("com.example.Viewer", "/Elsewhere/Viewer.app");
    registerApp("com.example.inner", "/Applications/Outer.app/Contents/Inner.app");
}

TEST(AppDiscoveryClientTest, FindsRootAppsLinksAndLookedUpAppsInNameOrder) {
    testing::MacRoot root;
    platform::ScopedWorkspaceApplications workspace;
    makeTypicalMac(root);

    const auto result = AppDiscoveryClient().discoverApplicationsResult();
    // The folders that makeTypicalMac leaves out, such as a home Applications folder, do not make
    // the result incomplete.
    EXPECT_TRUE(result.isComplete);
    // The outer bundle is an application folder of its own (without an Info.plist); the inner one is
    // found only by identifier and is not listed.
    ASSERT_EQ(names(result.applications), (std::vector<std::string>{"Foo Name", "Linked", "Outer", "Tool", "Viewer"}));
    EXPECT_EQ(paths(result.applications),
              (std::vector<std::string>{"/Applications/Foo.app", "/Other/Linked.app", "/Applications/Outer.app",
                                        "/Applications/Utilities/Tool.APP", "/Elsewhere/Viewer.app"}));
    const auto& foo = result.applications[0];
    EXPECT_EQ(foo.bundleID, "com.example.foo");
    EXPECT_EQ(foo.version, "2.1");
    EXPECT_EQ(foo.bundleURL, URL::folder("/Applications/Foo.app"));
    // Discovery does not measure bundles, so the size stays absent.
    EXPECT_EQ(foo.size, std::nullopt);
    EXPECT_TRUE(foo.dateAdded.has_value());
    EXPECT_EQ(result.applications[2].bundleID, std::nullopt);
    // The looked-up identifier keeps its case.
    EXPECT_EQ(result.applications[4].bundleID, "com.example.Viewer");
    // The plain call returns the same list as the result form.
    EXPECT_EQ(AppDiscoveryClient().discoverApplications(), result.applications);
}

TEST(AppDiscoveryClientTest, UnreadableOrWrongPlacesMakeTheResultIncomplete) {
    struct Case {
        std::string name;
        std::function<void(const testing::MacRoot&)> spoil;
        bool isComplete;
    };
    // Each case spoils the typical tree in one way. The flag says whether the result must still be
    // complete: a missing folder is fine, but a file or a link where a folder belongs, or a
    // dangling link in a root, is not.
    const std::vector<Case> cases{
        {"home Applications missing", [](const testing::MacRoot&) {}, true},
        {"home Applications is a file",
         [](const testing::MacRoot& root) { root.createFile(root.home() + "/Applications", "x"); }, false},
        {"home Applications is a link to a folder",
         [](const testing::MacRoot& root) { root.createSymlink(root.home() + "/Applications", "/Other"); }, false},
        {"/Volumes is a file", [](const testing::MacRoot& root) { root.createFile("/Volumes", "x"); }, false},
        {"Containers is a file",
         [](const testing::MacRoot& root) {
             // makeTypicalMac has already made this folder, so it is removed before a file takes
             // its place.
             fs::removeAll(root.home() + "/Library/Containers").value();
             root.createFile(root.home() + "/Library/Containers", "x");
         },
         false},
        {"Preferences is a file",
         [](const testing::MacRoot& root) { root.createFile(root.home() + "/Library/Preferences", "x"); }, false},
        {"dangling link in a root",
         [](const testing::MacRoot& root) { root.createSymlink("/Applications/Gone.app", "/Nowhere/Gone.app"); }, false},
        {"link named like an app that loops",
         [](const testing::MacRoot& root) { root.createSymlink(root.home() + "/Applications/Evil.app", "missing/../Evil.app"); },
         true},
        {"link to a file in a root",
         [](const testing::MacRoot& root) {
             root.createFile("/Other/plain.txt", "x");
             root.createSymlink("/Applications/Plain.app", "/Other/plain.txt");
         },
         true},
    };
    // Each case gets a fresh root and a fresh workspace, so no spoiled tree carries over into the
    // next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MacRoot root;
        platform::ScopedWorkspaceApplications workspace;
        makeTypicalMac(root);
        c.spoil(root);
        const auto result = AppDiscoveryClient().discoverApplicationsResult();
        EXPECT_EQ(result.isComplete, c.isComplete);
        // The Viewer only comes from the container; without it the list is one shorter.
        const std::vector<std::string> expected =
            c.name == "Containers is a file" ? std::vector<std::string>{"Foo Name", "Linked", "Outer", "Tool"}
                                             : std::vector<std::string>{"Foo Name", "Linked", "Outer", "Tool", "Viewer"};
        EXPECT_EQ(names(result.applications), expected);
    }
}

TEST(AppDiscoveryClientTest, UnreadableSubfolderKeepsWhatCouldBeRead) {
    // Mode 0000 only stops a process without privileges, so discovery runs inside runUnprivileged.
    testing::MacRoot root({.traversable = true});
    platform::ScopedWorkspaceApplications workspace;
    makeBundle(root, "/Applications/Open.app");
    makeBundle(root, "/Applications/Locked/Hidden.app");
    root.setMode("/Applications/Locked", 0000);
    testing::runUnprivileged([] {
        const auto result = AppDiscoveryClient().discoverApplicationsResult();
        EXPECT_FALSE(result.isComplete);
        EXPECT_EQ(names(result.applications), std::vector<std::string>{"Open"});
    });
}

TEST(AppDiscoveryClientTest, ExternalVolumesAddTheirApplicationsFolders) {
    testing::MacRoot root;
    platform::ScopedWorkspaceApplications workspace;
    // Alpha's bundle is one level deeper, in "Sub", and is still found.
    makeBundle(root, "/Volumes/Zed/Applications/Zed.app");
    makeBundle(root, "/Volumes/Alpha/Applications/Sub/Alpha.app");
    makeBundle(root, "/Volumes/Inside/Applications/Inside.app");
    root.createDirectory("/Volumes/NoApps");
    // A link to the root of the tree, standing in the volumes folder like a volume.
    root.createSymlink("/Volumes/Macintosh HD", "/");
    // Three bundles named "Same" show how ties in the name sort are ordered.
    makeBundle(root, "/Applications/Same.app", {}, "Same");
    makeBundle(root, "/Volumes/Zed/Applications/Same.app", {}, "Same");
    makeBundle(root, "/Volumes/Alpha/Applications/Same.app", {}, "Same");

    // Every path the checker is asked about. It is compared as a set, because the order of the
    // calls is not checked.
    std::vector<std::string> asked;
    AppDiscoveryClient client({.dateAdded = {}, .volumeLocationChecker = VolumeLocationChecker([&](const URL& url) {
                                   asked.push_back(url.path());
                                   // Only "/Volumes/Inside" gets a true first flag, and its
                                   // Inside.app is missing from the result. "/Volumes/NoApps" is
                                   // asked about even though it has no Applications folder.
                                   return fs::Result<VolumeLocationFlags>(
                                       VolumeLocationFlags{url.path() == "/Volumes/Inside", std::nullopt, std::nullopt});
                               }),
                               .workspace = {}});
    const auto result = client.discoverApplicationsResult();
    EXPECT_TRUE(result.isComplete);
    // Equal names keep the order of discovery: "/Applications", then the volumes by path.
    EXPECT_EQ(paths(result.applications),
              (std::vector<std::string>{"/Volumes/Alpha/Applications/Sub/Alpha.app", "/Applications/Same.app",
                                        "/Volumes/Alpha/Applications/Same.app", "/Volumes/Zed/Applications/Same.app",
                                        "/Volumes/Zed/Applications/Zed.app"}));
    // The link to the start-up volume is not a folder and is not asked about.
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              (std::set<std::string>{"/Volumes/Alpha", "/Volumes/Inside", "/Volumes/NoApps", "/Volumes/Zed"}));

    // The same client, asked again once a volume's Applications is a file, reports an incomplete
    // result.
    root.createFile("/Volumes/Broken/Applications", "x");
    EXPECT_FALSE(client.discoverApplicationsResult().isComplete);
}

TEST(AppDiscoveryClientTest, HarvestedIdentifiersFindRegisteredApps) {
    struct Case {
        std::string entry;  ///< path below the home's Library
        bool isFolder;
        std::string identifier;  ///< registered for an app at /Elsewhere/<identifier>.app
        bool listed;
    };
    // Each case makes one Library entry and registers an app under the identifier its name would
    // give. "listed" says whether discovery finds the app through that entry. A name without a
    // dot, a container that is a file, and a ".savedstate" or ".PLIST" suffix that differs in case
    // are not followed, and neither is the lockfile preference.
    const std::vector<Case> cases{
        {"Containers/com.example.Viewer", true, "com.example.Viewer", true},
        {"Containers/Data", true, "Data", false},
        {"Containers/com.example.file", false, "com.example.file", false},
        {"Saved Application State/com.example.Saved.savedState", true, "com.example.Saved", true},
        {"Saved Application State/Saved.savedState", true, "Saved", false},
        {"Saved Application State/com.example.other.savedstate", true, "com.example.other", false},
        {"Preferences/com.example.editor.plist", false, "com.example.editor", true},
        {"Preferences/com.example.folder.plist", true, "com.example.folder", true},
        {"Preferences/loginwindow.plist", false, "loginwindow", false},
        {"Preferences/com.example.lockfile.plist", false, "com.example.lockfile", false},
        {"Preferences/com.example.upper.PLIST", false, "com.example.upper", false},
        {"Preferences/com.example.plain", false, "com.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        testing::MacRoot root;
        platform::ScopedWorkspaceApplications workspace;
        const std::string path = root.home() + "/Library/" + c.entry;
        // The conditional is used only to choose which entry to create.
        c.isFolder ? root.createDirectory(path) : root.createFile(path, "x");
        // The bundle is placed outside every scanned root, so only the lookup can find it.
        makeBundle(root, "/Elsewhere/" + c.identifier + ".app");
        registerApp(c.identifier, "/Elsewhere/" + c.identifier + ".app");

        const auto result = AppDiscoveryClient().discoverApplicationsResult();
        EXPECT_TRUE(result.isComplete);
        ASSERT_EQ(result.applications.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            // The bundle has no identifier of its own, so the looked-up one stands in.
            EXPECT_EQ(result.applications[0].bundleID, c.identifier);
            // The name falls back to the bundle's file name, and that name is the identifier:
            // "com.example.Viewer.app" is listed as "com.example.Viewer".
            EXPECT_EQ(result.applications[0].name, c.identifier);
        }
    }
}

TEST(AppDiscoveryClientTest, RootScanWinsOverTheSameBundleFoundByIdentifier) {
    testing::MacRoot root;
    platform::ScopedWorkspaceApplications workspace;
    makeBundle(root, "/Applications/NoID.app");
    makeBundle(root, "/Elsewhere/NoID.app");
    root.createDirectory(root.home() + "/Library/Containers/com.example.noid");
    // Two registrations: one leads back into "/Applications" through a link and "..".
    root.createSymlink("/Shortcut", "/Applications");
    // The link takes "/Shortcut" to "/Applications", so this path leads to
    // "/Applications/NoID.app", which the root scan has already found. It is listed once, with the
    // root scan's record.
    registerApp("com.example.noid", "/Shortcut/../Shortcut/NoID.app");
    registerApp("com.example.noid", "/Elsewhere/NoID.app");

    const auto result = AppDiscoveryClient().discoverApplicationsResult();
    // Both bundles are named "NoID", so the order is the order of discovery: the root scan first,
    // then the lookup.
    ASSERT_EQ(paths(result.applications), (std::vector<std::string>{"/Applications/NoID.app", "/Elsewhere/NoID.app"}));
    EXPECT_EQ(result.applications[0].bundleID, std::nullopt);  // from the root scan: the bundle's own
    EXPECT_EQ(result.applications[1].bundleID, "com.example.noid");
}

TEST(AppDiscoveryClientTest, NamesFallBackToTheFileName) {
    testing::MacRoot root;
    platform::ScopedWorkspaceApplications workspace;
    // The display name wins over the bundle name: this app is listed as "Display".
    testing::makeApp(root, {.path = "/Applications/Shown.app", .name = "Plain", .displayName = "Display"});
    // Both name keys hold values that are not text, so the name falls back to the file name,
    // "Typed"; "NoPlist" falls back the same way.
    testing::makeApp(root, {.path = "/Applications/Typed.app", .extra = {{"CFBundleDisplayName", plist::Value(true)},
                                                                           {"CFBundleName", plist::Value(7)}}});
    testing::makeApp(root, {.path = "/Applications/NoPlist.app", .writeInfoPlist = false});
    const auto result = AppDiscoveryClient().discoverApplicationsResult();
    EXPECT_EQ(names(result.applications), (std::vector<std::string>{"Display", "NoPlist", "Typed"}));
    EXPECT_EQ(result.applications[1].bundleID, std::nullopt);
}

TEST(AppDiscoveryClientTest, DateAddedComesFromTheIndexElseTheFileDates) {
    testing::MacRoot root;
    platform::ScopedWorkspaceApplications workspace;
    makeBundle(root, "/Applications/Indexed.app");
    makeBundle(root, "/Applications/Plain.app");
    // Any fixed instant will do; the test only checks that the lookup's answer is passed through.
    const auto indexed = system_clock::from_time_t(1'500'000'000);
    AppDiscoveryClient client({.dateAdded = [&](const std::string& path) -> std::optional<system_clock::time_point> {
                                   if (path == "/Applications/Indexed.app") return indexed;
                                   return std::nullopt;
                               },
                               .volumeLocationChecker = {},
                               .workspace = {}});
    const auto result = client.discoverApplicationsResult();
    ASSERT_EQ(result.applications.size(), 2u);
    EXPECT_EQ(result.applications[0].dateAdded, indexed);
    const auto status = fs::stat("/Applications/Plain.app").value();
    // With no indexed date, the bundle folder's creation date is used, or its modification date
    // when the file system reports no creation date.
    EXPECT_EQ(result.applications[1].dateAdded, status.creationDate.value_or(status.modificationDate));
}

/// A workspace with an icon of its own for each path.
class IconWorkspace final : public ui::WorkspaceServices {
public:
    // Each icon names the path it was asked for, so the test can see which text the client passed.
    ui::Image iconForFile(const std::string& path) const override { return ui::Image::resource("icon of " + path); }
};

TEST(AppDiscoveryClientTest, AnAppsIconIsTheWorkspacesIconForItsBundlePath) {
    testing::MacRoot root;
    platform::ScopedWorkspaceApplications workspace;
    makeBundle(root, "/Applications/Nimbus Notes.app", "com.example.notes");
    const auto apps = AppDiscoveryClient().discoverApplications();
    ASSERT_EQ(apps.size(), 1u);
    // The path, not the URL's text: no percent escapes, no trailing slash.
    EXPECT_EQ(AppDiscoveryClient().icon(apps[0]), ui::Image::fileIcon("/Applications/Nimbus Notes.app"));
    // Injected workspace services replace the default icon source.
    const AppDiscoveryClient client({.dateAdded = {}, .volumeLocationChecker = {}, .workspace = std::make_shared<IconWorkspace>()});
    EXPECT_EQ(client.icon(apps[0]), ui::Image::resource("icon of /Applications/Nimbus Notes.app"));
}

TEST(AppDiscoveryClientTest, CancellationReturnsWhatWasFoundAndSkipsTheLookup) {
    testing::MacRoot root;
    platform::ScopedWorkspaceApplications workspace;
    // Zulu sorts after every app of the typical tree, so there is more left to find when the task
    // is cancelled.
    makeTypicalMac(root);
    makeBundle(root, "/Applications/Zulu.app");

    const auto token = platform::CancellationToken::make();
    // The token is the current cancellation for this scope, so discovery sees it without being
    // passed it.
    platform::ScopedCurrentCancellation current(token);
    // The date lookup of the first app found is where the task gets cancelled.
    AppDiscoveryClient client({.dateAdded = [&](const std::string&) -> std::optional<system_clock::time_point> {
                                   // Cancels during the date lookup of the first app found, before
                                   // anything else is gathered.
                                   token.cancel();
                                   return std::nullopt;
                               },
                               .volumeLocationChecker = {},
                               .workspace = {}});
    const auto result = client.discoverApplicationsResult();
    EXPECT_FALSE(result.isComplete);
    // Only the app whose date lookup cancelled the task is kept.
    EXPECT_EQ(paths(result.applications), std::vector<std::string>{"/Applications/Foo.app"});

    // With the token still cancelled, a fresh client finds nothing and reports the result as
    // incomplete.
    EXPECT_EQ(AppDiscoveryClient().discoverApplicationsResult(), (ApplicationDiscoveryResult{{}, false}));
}

}  // namespace
}  // namespace pelko
