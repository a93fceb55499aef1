/*
 * Tests the breadcrumb bar. It checks makeItemPaths against standardization cases, then checks
 * loading through a ViewHost whose background lookups go to a ManualRunner the test steps by hand,
 * so the placeholder and resolved states can be seen one at a time. The fixture creates the file
 * in a MacRoot and sets display names only for "/" and "/Users". Every other crumb keeps its path
 * component as its title even after resolution.
 */
#include "ui/PathBreadcrumbBar.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/TestClock.hpp"
#include "platform/ui/ManualRunner.hpp"
#include "platform/ui/ViewHost.hpp"
#include "testing/DisplayNames.hpp"
#include "testing/MacRoot.hpp"

namespace pelko {
namespace {

TEST(PathBreadcrumbBarTest, ItemPathsFollowTheStandardizedPath) {
    struct Case {
        URL url;
        std::vector<std::string> paths;
    };
    // This builds a path forty folders deep with its forty-one expected prefixes, checking that no
    // level is lost on long paths.
    std::string longPath;
    std::vector<std::string> longPaths{"/"};
    for (int i = 0; i < 40; ++i) {
        longPath += "/f" + std::to_string(i);
        longPaths.push_back(longPath);
    }
    // The first five URLs all reduce to the root and yield a single crumb.
    const Case cases[] = {
        {URL::folder("/"), {"/"}},
        {URL::folder("//"), {"/"}},
        {URL::folder("."), {"/"}},
        {URL::folder(".."), {"/"}},
        {URL::folder("/Users/.."), {"/"}},
        {URL::folder("/Users/ann/"), {"/", "/Users", "/Users/ann"}},
        {URL::file("/Users//ann/./Library/../Documents/report.pdf"),
         {"/", "/Users", "/Users/ann", "/Users/ann/Documents", "/Users/ann/Documents/report.pdf"}},
        {URL::file(longPath), longPaths},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.absoluteString());
        EXPECT_EQ(PathBreadcrumbBar::makeItemPaths(c.url), c.paths);
    }
}

struct PathBreadcrumbBarLoadingTest : ::testing::Test {
    testing::MacRoot root;
    platform::EventLoop loop{std::make_shared<platform::TestClock>()};
    std::shared_ptr<ui::RecordingScreen> screen = std::make_shared<ui::RecordingScreen>();
    std::shared_ptr<ui::RecordingWorkspaceServices> workspace = std::make_shared<ui::RecordingWorkspaceServices>();
    ui::ManualRunner lookups;
    URL url{"/Users/tester/Documents/report.pdf", false};
    // The host rebuilds the bar from the current url each time, so tests change url and then call
    // rebuild.
    ui::ViewHost host{[this] { return ui::embed(PathBreadcrumbBar(url, workspace)); }, loop, screen, lookups.runner()};

    void SetUp() override {
        root.createFile("/Users/tester/Documents/report.pdf", "x");
        // Only these two display names are set, so "tester", "Documents" and the file name resolve
        // to their path components.
        workspace->setDisplayName("/", "Root Disk");
        workspace->setDisplayName("/Users", "Benutzer");
    }
    /// Runs the main queue until nothing is due, rebuilding on the way.
    void settle() {
        while (loop.runPending() > 0) {
        }
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto* n : ui::findAll(host.tree(), ui::Role::text)) out.push_back(n->text);
        return out;
    }
};

TEST_F(PathBreadcrumbBarLoadingTest, ShowsPlaceholdersFirstThenTheWorkspaceNamesAndIcons) {
    host.rebuild();
    EXPECT_TRUE(titles().empty());  // empty until the task's first step has run
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"/", "Users", "tester", "Documents", "report.pdf"}));
    for (const auto* icon : ui::findAll(host.tree(), ui::Role::image)) {
        // Before resolution, every crumb shows the generic folder icon, the file's crumb included.
        EXPECT_EQ(icon->image, ui::Image::contentTypeIcon("public.folder"));
    }
    EXPECT_TRUE(workspace->displayNameLookups().empty());  // nothing slow ran on the main queue

    // Exactly one lookup is queued for the whole bar, not one per crumb.
    ASSERT_EQ(lookups.pending(), 1u);
    lookups.run();
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Root Disk", "Benutzer", "tester", "Documents", "report.pdf"}));
    const auto icons = ui::findAll(host.tree(), ui::Role::image);
    ASSERT_EQ(icons.size(), 5u);
    // After resolution the last crumb shows the file's own icon.
    EXPECT_EQ(icons.back()->image, ui::Image::fileIcon("/Users/tester/Documents/report.pdf"));
    EXPECT_EQ(ui::findAll(host.tree(), ui::Role::symbol, "").size(), 4u);  // a chevron between crumbs only
    // The row ends with a crumb rather than a chevron.
    EXPECT_EQ(ui::find(host.tree(), ui::Role::hstack)->children.back().role, ui::Role::hstack);
}

TEST_F(PathBreadcrumbBarLoadingTest, TheRootAloneIsOneCrumbWithoutAChevron) {
    // The url is changed before the first rebuild, so the bar starts at the root.
    url = URL::folder("/");
    host.rebuild();
    settle();
    EXPECT_EQ(titles(), std::vector<std::string>{"/"});
    lookups.runAll();
    settle();
    EXPECT_EQ(titles(), std::vector<std::string>{"Root Disk"});
    // No symbol is present at all, so a single crumb has no chevron.
    EXPECT_EQ(ui::find(host.tree(), ui::Role::symbol), nullptr);
}

TEST_F(PathBreadcrumbBarLoadingTest, ALookupThatEndsAfterThePathChangedIsDropped) {
    host.rebuild();
    settle();
    url = URL::folder("/Users/tester/Documents");
    host.rebuild();
    settle();
    // Two lookups are pending: the first path's and the changed path's.
    ASSERT_EQ(lookups.pending(), 2u);
    lookups.run(0);  // the old path's lookup ends now
    settle();
    // The old path's result was not applied, so the new path's placeholders remain.
    EXPECT_EQ(titles(), (std::vector<std::string>{"/", "Users", "tester", "Documents"}));
    lookups.run(0);
    settle();
    // The second lookup is the current path's, and its names replace the placeholders.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Root Disk", "Benutzer", "tester", "Documents"}));
}

TEST_F(PathBreadcrumbBarLoadingTest, AURLWithTheSameStandardizedPathDoesNotReload) {
    host.rebuild();
    settle();
    lookups.runAll();
    settle();
    // This has the same standardized path as the fixture's URL, so the task identity does not
    // change.
    url = URL::file("/Users/tester/./Documents//report.pdf");
    host.rebuild();
    settle();
    // No new lookup starts, and the titles already resolved stay.
    EXPECT_EQ(lookups.pending(), 0u);
    EXPECT_EQ(titles().front(), "Root Disk");
}

TEST_F(PathBreadcrumbBarLoadingTest, ADoubleClickRevealsThatCrumbAndASingleClickDoesNothing) {
    host.rebuild();
    settle();
    lookups.runAll();
    settle();
    const auto* crumbs = ui::find(host.tree(), ui::Role::hstack);
    ASSERT_NE(crumbs, nullptr);
    const ui::Node& rootCrumb = crumbs->children.front();
    const ui::Node& folderCrumb = crumbs->children[4];  // crumbs and chevrons alternate
    EXPECT_EQ(folderCrumb.helpText, "/Users/tester");
    EXPECT_TRUE(folderCrumb.wholeRectangleTakesClicks);
    // A single tap has no handler, so it reports that nothing handled it.
    EXPECT_FALSE(folderCrumb.tap());
    EXPECT_TRUE(rootCrumb.doubleTap());
    EXPECT_TRUE(folderCrumb.doubleTap());
    // The reveals are recorded in order, one per double-click, each with the crumb's folder URL.
    EXPECT_EQ(workspace->reveals(), (std::vector<std::vector<URL>>{{URL::folder("/")}, {URL::folder("/Users/tester")}}));
}

TEST_F(PathBreadcrumbBarLoadingTest, TitlesAndPathsAreShownByTheDisplayRule) {
    for (const auto& n : testing::displayNames()) {
        SCOPED_TRACE(n.what);
        const std::string folder = "/Users/tester/" + n.name;
        url = URL::file(folder + "/" + n.name + ".txt");
        workspace->setDisplayName(folder, n.name + " Folder");
        host.rebuild();
        settle();
        // The placeholder titles pass through the display rule, so they show n.shown rather than
        // n.name.
        EXPECT_EQ(titles(), (std::vector<std::string>{"/", "Users", "tester", n.shown, n.shown + ".txt"}));
        lookups.runAll();
        settle();
        // The workspace's display name for the folder is also shown by the display rule.
        EXPECT_EQ(titles(), (std::vector<std::string>{"Root Disk", "Benutzer", "tester", n.shown + " Folder", n.shown + ".txt"}));
        // The last crumb's help text is the display-safe full path of the file.
        EXPECT_EQ(ui::find(host.tree(), ui::Role::hstack)->children.back().helpText,
                  "/Users/tester/" + n.shown + "/" + n.shown + ".txt");
    }
}

}  // namespace
}  // namespace pelko
