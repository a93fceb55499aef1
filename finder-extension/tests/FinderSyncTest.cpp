/*
 * Tests FinderSync inside a fake root holding a product bundle at /X/Pelko.app, with a test
 * controller and workspace, launches recorded by processes instead of made, and beeps counted.
 * Each test builds an extension with makeExtension, sets a selection on the shared controller,
 * then reads its menus or runs its action and checks the recorded open calls and the beep count.
 * The last test is built only when PELKO_STAGED_BUNDLE is defined, and checks the build's staged
 * bundle instead of the fake root.
 */
#include "finder-extension/FinderSync.hpp"

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/workspace/RunningApplication.hpp"
#include "platform/workspace/Workspace.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using platform::FIMenuKind;

// Every test loops over all four kinds, since the menu must come out the same for each.
const std::vector<FIMenuKind> allKinds{FIMenuKind::contextualMenuForItems, FIMenuKind::contextualMenuForContainer,
                                       FIMenuKind::contextualMenuForSidebar, FIMenuKind::toolbarItemMenu};
// Three components above this bundle (PlugIns, Contents, then Pelko.app) is the product bundle, so
// the agent is expected at agentBundle.
constexpr const char* extensionBundle = "/X/Pelko.app/Contents/PlugIns/PelkoFinderSync.appex";
constexpr const char* agentBundle = "/X/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app";

/// An extension inside /X/Pelko.app with its agent beside it; launches are recorded, beeps counted.
struct FinderSyncTest : ::testing::Test {
    testing::MacRoot root;
    platform::RecordingApplicationProcesses processes;
    // Built from processes, so it must stay declared after it: members are constructed in
    // declaration order.
    platform::ScopedApplicationProcesses scopedProcesses{processes};
    platform::FinderSyncController controller;
    platform::Workspace workspace;
    int beeps = 0;

    // Each test starts with the agent present; the no-agent cases remove it themselves.
    FinderSyncTest() { root.createDirectory(agentBundle); }

    // Returned by value although copying is deleted: the returned prvalue is built in place, so
    // menu items made later act on the caller's object.
    FinderSync makeExtension(const std::string& bundle = extensionBundle) {
        FinderSync::Environment environment;
        environment.controller = &controller;
        environment.bundleURL = URL::folder(bundle);
        environment.fileExists = [](const std::string& path) { return fs::exists(path); };
        environment.workspace = &workspace;
        environment.beep = [this] { ++beeps; };
        return FinderSync(environment);
    }
    void select(const std::vector<std::string>& paths) {
        std::vector<URL> urls;
        for (const auto& p : paths) urls.push_back(URL(p, p.ends_with(".app") || p.ends_with(".APP")));
        controller.setSelectedItemURLs(urls);
    }
};

// The selection holds three items; b.txt is dropped, and a.app and C.APP go to the agent in
// selection order in a single open call. The constructor alone must have registered "/" as the one
// watched folder.
TEST_F(FinderSyncTest, AppsInTheSelectionAreOpenedWithTheAgentFromEveryMenuKind) {
    auto extension = makeExtension();
    EXPECT_EQ(controller.directoryURLs(), (std::set<URL>{URL::folder("/")}));
    select({"/Users/tester/a.app", "/Users/tester/b.txt", "/Users/tester/C.APP"});
    for (auto kind : allKinds) {
        const auto menu = extension.menu(kind);
        ASSERT_EQ(menu.items.size(), 1u);
        EXPECT_EQ(menu.title, "");
        EXPECT_EQ(menu.items[0].title, "Open with Pelko Agent");
        EXPECT_EQ(menu.items[0].keyEquivalent, "");
    }
    extension.menu(FIMenuKind::contextualMenuForItems).items[0].perform();
    EXPECT_EQ(processes.calls(), (std::vector<std::string>{std::string("open ") + agentBundle +
                                                           " --open /Users/tester/a.app /Users/tester/C.APP"}));
    EXPECT_EQ(beeps, 0);
}

// None of these selections yields an item: no selection, an empty one, a plain file, and folders
// named "app" and ".app", which the expectations treat as having no app extension.
TEST_F(FinderSyncTest, WithoutAnAppInTheSelectionThereIsNoItemAndTheActionDoesNothing) {
    auto extension = makeExtension();
    for (const auto& selection : std::vector<std::optional<std::vector<URL>>>{
             std::nullopt, std::vector<URL>{}, std::vector<URL>{URL::file("/Users/tester/b.txt")},
             std::vector<URL>{URL::folder("/Users/tester/app"), URL::folder("/Users/tester/.app")}}) {
        controller.setSelectedItemURLs(selection);
        for (auto kind : allKinds) EXPECT_TRUE(extension.menu(kind).items.empty());
        extension.openInPelkoAgent();
    }
    EXPECT_TRUE(processes.calls().empty());
    EXPECT_EQ(beeps, 0);
}

// Each case leaves agentAppURL empty in its own way: the agent is deleted, the product folder
// lacks ".app", or the extension sits one level too shallow, so the third component up is "/X"
// rather than Pelko.app.
TEST_F(FinderSyncTest, WithoutTheAgentTheActionBeepsOnceAndOpensNothing) {
    struct Case {
        const char* name;
        std::string bundle;
        bool removeAgent;
    };
    for (const auto& c : std::vector<Case>{
             {"agent removed", extensionBundle, true},
             {"not inside an app", "/X/Pelko/Contents/PlugIns/PelkoFinderSync.appex", false},
             {"too shallow", "/X/Pelko.app/PelkoFinderSync.appex", false},
         }) {
        SCOPED_TRACE(c.name);
        beeps = 0;
        if (c.removeAgent) {
            ASSERT_TRUE(fs::removeAll(agentBundle).ok());
        }
        auto extension = makeExtension(c.bundle);
        select({"/Users/tester/a.app"});
        EXPECT_FALSE(extension.agentAppURL());
        extension.openInPelkoAgent();
        EXPECT_EQ(beeps, 1);
        EXPECT_TRUE(processes.calls().empty());
        // Restores the agent so the next case only differs in what it names.
        root.createDirectory(agentBundle);
    }
}

// "APP" matches as an extension just as "app" does.
TEST_F(FinderSyncTest, TheProductBundlesExtensionCountsInAnyCase) {
    root.createDirectory("/X/Pelko.APP/Contents/Library/LoginItems/PelkoAgent.app");
    auto extension = makeExtension("/X/Pelko.APP/Contents/PlugIns/PelkoFinderSync.appex");
    ASSERT_TRUE(extension.agentAppURL());
    EXPECT_EQ(extension.agentAppURL()->path(), "/X/Pelko.APP/Contents/Library/LoginItems/PelkoAgent.app");
}

#ifdef PELKO_STAGED_BUNDLE
TEST(FinderSyncStagedBundleTest, TheBuildStagesTheThreeBundlesWhereTheExtensionLooks) {
    const std::string staged = PELKO_STAGED_BUNDLE;
    struct Bundle {
        std::string place;
        std::string identifier;
    };
    // An empty place stands for the product bundle itself; the other two are its agent and its
    // extension.
    for (const auto& b : std::vector<Bundle>{{"", "io.munvo.pelko"},
                                             {"/Contents/Library/LoginItems/PelkoAgent.app", "io.munvo.pelko.agent"},
                                             {"/Contents/PlugIns/PelkoFinderSync.appex", "io.munvo.pelko.findersync"}}) {
        auto bundle = platform::Bundle::open(URL::folder(staged + b.place));
        ASSERT_TRUE(bundle) << b.place;
        EXPECT_EQ(bundle->bundleIdentifier(), b.identifier);
    }
    auto appex = platform::Bundle::open(URL::folder(staged + "/Contents/PlugIns/PelkoFinderSync.appex"));
    EXPECT_EQ(appex->infoDictionary()["NSExtension"]["NSExtensionPrincipalClass"].asString(), "FinderSync");

    platform::FinderSyncController controller;
    FinderSync::Environment environment;
    environment.controller = &controller;
    environment.bundleURL = appex->bundleURL();
    environment.fileExists = [](const std::string& path) { return fs::exists(path); };
    environment.workspace = &platform::Workspace::shared();
    // Only agentAppURL, a const method, is called, so no beep callback is needed.
    const FinderSync extension(environment);
    ASSERT_TRUE(extension.agentAppURL());
    EXPECT_EQ(extension.agentAppURL()->path(), staged + "/Contents/Library/LoginItems/PelkoAgent.app");

}
#endif

}  // namespace
}  // namespace pelko
