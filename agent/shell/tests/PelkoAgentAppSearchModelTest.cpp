/*
 * Tests the app search model in two layers: the static catalog scan, which walks application roots
 * without entering bundles, follows links and sorts by name, and the model built on top of it,
 * which loads the catalog once, publishes rows and then icons on the main queue, and filters them
 * by a query. Every test runs inside a fake Mac root and uses a test event loop as its main queue.
 * Main-queue work goes through a relay that the fixture cuts when the test ends, so background
 * work that finishes late posts nothing.
 */
#include "agent/shell/PelkoAgentAppSearchModel.hpp"
#include "agent/shell/PelkoAgentAppSearchPopover.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "platform/runtime/EventLoop.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/ui/ViewHost.hpp"
#include "platform/ui/WorkspaceServices.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Patience.hpp"

namespace pelko::agent {
namespace {

class PelkoAgentAppSearchModelTest : public ::testing::Test {
protected:
    // A destructor body runs before any member is destroyed, so the relay is cut while mainLoop
    // still exists; a scan that finishes after this point finds the relay cut and posts nothing.
    ~PelkoAgentAppSearchModelTest() override { relay->cut(); }

    // The fake root holds every bundle, folder and link the tests create; paths written as
    // absolute Mac paths land inside it.
    testing::MacRoot root{{.home = "/Users/ann"}};
    platform::EventLoop mainLoop;
    /// Background work that ends after the test posts nothing to the gone main queue.
    std::shared_ptr<ui::detail::MainRelay> relay = std::make_shared<ui::detail::MainRelay>(mainLoop);

    // Builds a model around the given scan function, with main-queue work routed through the relay
    // and a workspace that only records calls. The background runner is left unset here, so tests
    // wait for results by running the main loop with runUntil.
    std::shared_ptr<PelkoAgentAppSearchModel> model(std::function<std::vector<PelkoAgentAppCatalogRecord>()> scan) {
        PelkoAgentAppSearchModel::Environment env;
        env.scan = std::move(scan);
        // The lambda copies the shared_ptr, so the relay stays alive as long as the model holds
        // this function, even after the fixture has cut it.
        env.postToMain = [relay = relay](std::function<void()> work) { relay->post(std::move(work)); };
        env.workspace = std::make_shared<ui::RecordingWorkspaceServices>();
        return PelkoAgentAppSearchModel::create(env);
    }
};

// The scan gets both roots and a callback for every path it visits. The test checks which paths
// are visited, which become records, that no record appears twice and that records come out in
// name order.
TEST_F(PelkoAgentAppSearchModelTest, TheScanFindsNestedAppsNeverEntersABundleAndListsEachBundleOnce) {
    // 2,000 bundles in nested folders, each with contents the walk must not enter.
    for (int i = 0; i < 2000; ++i) {
        // Because i % 20 runs from 0 to 19, there are 20 Group folders, each with one Sub folder,
        // and each Sub holds 100 of the 2,000 bundles.
        const std::string folder = "/Applications/Group" + std::to_string(i % 20) + "/Sub";
        testing::makeApp(root, {.path = folder + "/App" + std::to_string(i) + ".app",
                                .bundleIdentifier = "com.example.app" + std::to_string(i)});
    }
    // Inner.app lies inside Outer.app's contents, so a walk that stops at a bundle must never
    // reach it.
    testing::makeApp(root, {.path = "/Applications/Outer.app"});
    testing::makeApp(root, {.path = "/Applications/Outer.app/Contents/Helpers/Inner.app"});
    testing::makeApp(root, {.path = "/Opt/Elsewhere.app", .name = "Elsewhere"});
    root.createDirectory("/Users/ann/Applications");
    // Linked.app points at a bundle that is already under /Applications, so it must collapse into
    // Outer.app's record. Far.app points outside both roots, so it must produce the record for its
    // target.
    root.createSymlink("/Users/ann/Applications/Linked.app", "/Applications/Outer.app");
    root.createSymlink("/Users/ann/Applications/Far.app", "/Opt/Elsewhere.app");
    // A hidden folder named like a bundle is never visited, as the count below shows.
    root.createDirectory("/Applications/.Hidden.app");

    // visited counts every path handed to the callback; insideBundles counts those that contain
    // ".app/", meaning paths below some bundle.
    std::size_t visited = 0, insideBundles = 0;
    const auto records = PelkoAgentAppSearchModel::scanCatalogRecords(
        {"/Applications", "/Users/ann/Applications"}, [&](const std::string& path) {
            ++visited;
            if (path.find(".app/") != std::string::npos) ++insideBundles;
        });
    EXPECT_EQ(insideBundles, 0u);
    // Folders, bundles and the two links; nothing below a bundle.
    EXPECT_EQ(visited, 20u + 20u + 2000u + 1u + 2u);
    // The 2,002 records are the 2,000 bundles, Outer.app and Elsewhere.app reached through
    // Far.app. Linked.app merges into Outer.app, and both Inner.app and the hidden folder are left
    // out.
    ASSERT_EQ(records.size(), 2002u);
    std::set<std::string> paths;
    for (const auto& r : records) paths.insert(r.url.path());
    // If the set is as large as the record list, no path appears twice.
    EXPECT_EQ(paths.size(), records.size());
    EXPECT_EQ(paths.count("/Opt/Elsewhere.app"), 1u) << "a link outside both roots is listed at its target";
    EXPECT_EQ(paths.count("/Applications/Outer.app/Contents/Helpers/Inner.app"), 0u);
    EXPECT_EQ(paths.count("/Applications/Group3/Sub/App3.app"), 1u);
    // No record may compare as ascending against the one before it, so names never decrease under
    // the localized case-insensitive comparison.
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_NE(text::localizedCaseInsensitiveCompare(records[i].name, records[i - 1].name),
                  text::ComparisonResult::orderedAscending);
    }
}

// Called with no arguments, the scan covers at least /Applications and the home's Applications
// folder, as the expected list shows.
TEST_F(PelkoAgentAppSearchModelTest, NamesSortIgnoringCaseAndEqualNamesKeepTheScanOrder) {
    testing::makeApp(root, {.path = "/Applications/z.app", .name = "zeta"});
    testing::makeApp(root, {.path = "/Applications/b.app", .name = "beta"});
    // When a bundle has a display name, it wins over its name.
    testing::makeApp(root, {.path = "/Applications/a.app", .name = "ignored", .displayName = "Alpha"});
    testing::makeApp(root, {.path = "/Applications/Same.app", .name = "Same"});
    testing::makeApp(root, {.path = "/Users/ann/Applications/Same.app", .name = "Same"});
    // With no Info.plist and no identifier, the record is still listed, and its name comes from
    // the bundle's file name, as "Bare" in the expected list shows.
    testing::makeApp(root, {.path = "/Applications/Bare.app", .bundleIdentifier = "", .writeInfoPlist = false});
    std::vector<std::string> order;
    for (const auto& r : PelkoAgentAppSearchModel::scanCatalogRecords()) order.push_back(r.name + " " + r.url.path());
    // "beta" sorts between "Bare" and "Same", which shows that case is ignored. The two "Same"
    // records keep scan order: /Applications comes before the home's folder.
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha /Applications/a.app", "Bare /Applications/Bare.app",
                                               "beta /Applications/b.app", "Same /Applications/Same.app",
                                               "Same /Users/ann/Applications/Same.app", "zeta /Applications/z.app"}));
}

// The first call sets isLoading at once. A second call made while that load runs does not scan
// again. Icons arrive in a later main-queue pass than the rows. Once the catalog is non-empty,
// later calls neither scan nor set isLoading.
TEST_F(PelkoAgentAppSearchModelTest, TheCatalogLoadsOnceThenIconsThenTheQueryFilters) {
    testing::makeApp(root, {.path = "/Applications/Foo.app", .bundleIdentifier = "com.example.foo", .name = "Foo"});
    testing::makeApp(root, {.path = "/Applications/Tools/Bar.app", .bundleIdentifier = "", .name = "Bar"});
    // The counter is atomic because the scan runs off the main thread.
    std::atomic<int> scans{0};
    auto m = model([&] {
        ++scans;
        return PelkoAgentAppSearchModel::scanCatalogRecords();
    });
    m->loadCatalogIfNeeded();
    EXPECT_TRUE(*m->isLoading);
    m->loadCatalogIfNeeded();
    ASSERT_TRUE(mainLoop.runUntil([&] { return !m->isLoading.get(); }, testing::patience));
    ASSERT_EQ(m->apps->size(), 2u);
    // This waits separately for the icon, because rows are published before icons. An app's id is
    // its bundle path, and its icon must equal the file icon for that path.
    ASSERT_TRUE(mainLoop.runUntil(
        [&] { return m->apps.get()[0].icon == ui::Image::fileIcon(m->apps.get()[0].id); }, testing::patience));
    m->loadCatalogIfNeeded();
    EXPECT_FALSE(*m->isLoading);
    EXPECT_EQ(scans.load(), 1) << "no second scan";

    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    // The cases show how the query matches. An empty query keeps every app in sorted order.
    // Surrounding whitespace is trimmed and case is ignored. An identifier fragment matches Foo.
    // "tools" matches the folder in Bar's path, and Bar has no identifier.
    const Case cases[] = {
        {"", {"Bar", "Foo"}},     {"  fOO \n", {"Foo"}}, {"example.foo", {"Foo"}},
        {"tools", {"Bar"}},       {"nothing", {}},
    };
    for (const auto& c : cases) {
        m->query = c.query;
        std::vector<std::string> names;
        for (const auto& app : m->filteredApps()) names.push_back(app.name);
        EXPECT_EQ(names, c.names) << c.query;
    }

    m->query = "nothing";
    // The popover reads the same model, so the "nothing" query set just above leaves it showing
    // the empty state.
    ui::ViewHost host(ui::ViewHost::rootOf(PelkoAgentAppSearchPopover{m, {}, {}}), mainLoop,
                      std::make_shared<ui::RecordingScreen>());
    host.rebuild();
    EXPECT_NE(ui::find(host.tree(), ui::Role::emptyState), nullptr);
    m->query = "";
    // rebuildIfNeeded picks up the change of query without an explicit rebuild, and the row for
    // Bar shows its path.
    host.rebuildIfNeeded();
    EXPECT_NE(ui::find(host.tree(), ui::Role::text, "/Applications/Tools/Bar.app"), nullptr)
        << "an app without an identifier shows its path";
}

// An empty result is not kept as a loaded catalog, so the next loadCatalogIfNeeded scans again:
// two calls give two scans.
TEST_F(PelkoAgentAppSearchModelTest, AnEmptyCatalogIsScannedAgainAtTheNextOpening) {
    std::atomic<int> scans{0};
    auto m = model([&] {
        ++scans;
        return std::vector<PelkoAgentAppCatalogRecord>{};
    });
    m->loadCatalogIfNeeded();
    ASSERT_TRUE(mainLoop.runUntil([&] { return !m->isLoading.get(); }, testing::patience));
    m->loadCatalogIfNeeded();
    ASSERT_TRUE(mainLoop.runUntil([&] { return !m->isLoading.get(); }, testing::patience));
    EXPECT_EQ(scans.load(), 2);
}

}  // namespace
}  // namespace pelko::agent
