/*
 * Tests the inspection view model from artifact merge to visible rows. Merged descriptors become
 * rows in a fixed order, selection and locks follow the source, and protection rules only ever
 * remove items from the selection. A scan publishes rows before its sizes, which are measured at
 * most six at a time. Most tests build a model through the fixture, call applyInspection or
 * startScanIfNeeded first, and use runUntil to wait for work that finishes later.
 */
#include "agent/inspection/PelkoAgentViewModel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/inspection/GenericIcons.hpp"
#include "agent/inspection/tests/AgentInspectionFixture.hpp"
#include "platform/fs/FileSystem.hpp"
#include "testing/Patience.hpp"

namespace pelko::agent {
namespace {

using namespace testing_support;
using Source = PelkoAgentInspectionSource;

class PelkoAgentViewModelTest : public ::testing::Test, public AgentInspectionFixture {
protected:
    // Row ids in displayed order. The ids are the rows' paths, which the tests use to find and
    // compare rows.
    std::vector<std::string> rowIDs(const PelkoAgentViewModel& m) {
        std::vector<std::string> ids;
        for (const auto& row : m.rows.get()) ids.push_back(row.id);
        return ids;
    }
    // Finds a row by id; an unknown id throws, so the test fails instead of reading no row.
    const PelkoAgentViewModel::Row& row(const PelkoAgentViewModel& m, const std::string& id) {
        for (const auto& r : m.rows.get())
            if (r.id == id) return r;
        throw std::runtime_error("no row " + id);
    }
};

// Three artifacts name the same cache folder, one spelt with ./ and a trailing slash, and merge
// into one descriptor. Risk becomes the worst of the three (danger) and the data class becomes
// shared. Kind and scope come from the first artifact, the explanation from the first that has
// one, and the size from the first or, when it has none, from the cheap measure. A multi-path
// artifact's size belongs to none of its paths, and a path missing from the tree gets no size.
TEST_F(PelkoAgentViewModelTest, MergingKeepsTheWorstRiskSharedDataAndTheFirstKindScopeAndExplanation) {
    root.createDirectory("/Users/ann/Library/Caches/com.example.foo");
    root.createDirectory("/Users/ann/Library/Logs/Foo");
    root.createDirectory("/Users/ann/Library/Logs/Foo2");
    root.createFile("/Users/ann/Library/Preferences/com.example.foo.plist", "x");
    const std::vector<Artifact> artifacts = {
        artifact(ArtifactKind::cache, {"/Users/ann/Library/Caches/com.example.foo"}, RiskLevel::caution,
                 ArtifactDataClass::rebuildable, ArtifactScope::user, std::nullopt, std::nullopt),
        artifact(ArtifactKind::logs, {"/Users/ann/Library/Caches/./com.example.foo/"}, RiskLevel::danger,
                 ArtifactDataClass::shared, ArtifactScope::system, 999, "Second"),
        artifact(ArtifactKind::applicationSupport, {"/Users/ann/Library/Caches/com.example.foo"}, RiskLevel::safe,
                 ArtifactDataClass::userData, ArtifactScope::user, std::nullopt, "Third"),
        // A size of two items belongs to neither of them.
        artifact(ArtifactKind::logs, {"/Users/ann/Library/Logs/Foo", "/Users/ann/Library/Logs/Foo2"}, RiskLevel::safe,
                 ArtifactDataClass::rebuildable, ArtifactScope::user, 5000),
        artifact(ArtifactKind::preferences, {"/Users/ann/Library/Preferences/com.example.foo.plist"}, RiskLevel::safe,
                 ArtifactDataClass::configuration, ArtifactScope::user, 4096),
        artifact(ArtifactKind::cache, {"/Users/ann/Library/Caches/Gone"}, RiskLevel::safe,
                 ArtifactDataClass::rebuildable, ArtifactScope::user, 77),
    };
    std::vector<std::string> cheapAsked;
    // The cheap measure records each path it is asked about and reports 7 bytes for every one.
    auto merged = PelkoAgentViewModel::mergeArtifacts(artifacts, [&](const URL& url) {
        cheapAsked.push_back(url.path());
        return std::optional<std::int64_t>(7);
    });
    std::map<std::string, PelkoAgentDescriptor> byPath;
    for (const auto& d : merged) byPath[d.url.path()] = d;
    ASSERT_EQ(byPath.size(), 5u);

    const auto& cache = byPath.at("/Users/ann/Library/Caches/com.example.foo");
    EXPECT_EQ(cache.risk, RiskLevel::danger);
    EXPECT_EQ(cache.dataClass, ArtifactDataClass::shared);
    EXPECT_EQ(cache.kind, ArtifactKind::cache);
    EXPECT_EQ(cache.scope, ArtifactScope::user);
    EXPECT_EQ(cache.explanation, "Second");
    EXPECT_EQ(cache.allocatedBytes, 7) << "the first artifact had no size, so the cheap size was taken";

    EXPECT_EQ(byPath.at("/Users/ann/Library/Logs/Foo").allocatedBytes, 7);
    EXPECT_EQ(byPath.at("/Users/ann/Library/Logs/Foo2").allocatedBytes, 7);
    EXPECT_EQ(byPath.at("/Users/ann/Library/Preferences/com.example.foo.plist").allocatedBytes, 4096);
    EXPECT_EQ(byPath.at("/Users/ann/Library/Caches/Gone").allocatedBytes, std::nullopt) << "missing paths get no size";
    // The cheap measure is asked once per path that needs it, in artifact order; the sized plist
    // and the missing folder are never asked.
    EXPECT_EQ(cheapAsked, (std::vector<std::string>{"/Users/ann/Library/Caches/com.example.foo",
                                                    "/Users/ann/Library/Logs/Foo", "/Users/ann/Library/Logs/Foo2"}));
}

// The name comes from the bundle's Info.plist when it gives one, otherwise from the folder name
// without .app. Identifier and version come only from a readable Info.plist.
TEST_F(PelkoAgentViewModelTest, TheAppIsNamedByItsBundleThenByItsFolder) {
    testing::makeApp(root, {.path = "/Applications/Named.app", .name = "Only Name"});
    testing::makeApp(root, {.path = "/Applications/Bare.app", .version = "2.1"});
    testing::makeApp(root, {.path = "/Applications/Broken.app", .writeInfoPlist = false});
    root.createFile("/Applications/Junk.app/Contents/Info.plist", "<plist><dict><key>");
    struct Case {
        const char* path;
        const char* name;
        std::optional<std::string> identifier;
        std::optional<std::string> version;
    };
    // Missing.app does not exist at all and is still named by its folder, with no identifier or
    // version.
    const Case cases[] = {
        {"/Applications/Foo.app", "Foo Display", "com.example.foo", std::nullopt},
        {"/Applications/Named.app", "Only Name", "com.example.foo", std::nullopt},
        {"/Applications/Bare.app", "Bare", "com.example.foo", "2.1"},
        {"/Applications/Broken.app", "Broken", std::nullopt, std::nullopt},
        {"/Applications/Junk.app", "Junk", std::nullopt, std::nullopt},
        {"/Applications/Missing.app", "Missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto app = PelkoAgentViewModel::appEntity(URL::folder(c.path));
        EXPECT_EQ(app.name, c.name) << c.path;
        EXPECT_EQ(app.bundleID, c.identifier) << c.path;
        EXPECT_EQ(app.version, c.version) << c.path;
        EXPECT_EQ(app.bundleURL.path(), c.path);
    }
}

// Rows put the app bundle first, then sort by risk from danger down to safe. Within a risk, larger
// sizes come first and unknown sizes after known ones, then names compare ignoring case, so alpha
// precedes Zed.
TEST_F(PelkoAgentViewModelTest, RowsPutTheAppFirstThenRiskThenSizeThenNameIgnoringCase) {
    auto m = model(Source::trashMonitor);
    m->applyInspection(AppEntity{.name = "Foo"},
                       {descriptor("/x/b-small", ArtifactKind::cache, RiskLevel::caution, 10),
                        descriptor("/x/unknown", ArtifactKind::cache, RiskLevel::caution, std::nullopt),
                        descriptor("/x/Zed", ArtifactKind::cache, RiskLevel::safe, 5),
                        descriptor("/x/alpha", ArtifactKind::cache, RiskLevel::safe, 5),
                        descriptor("/Applications/Foo.app", ArtifactKind::appBundle, RiskLevel::safe, 1),
                        descriptor("/x/danger", ArtifactKind::cache, RiskLevel::danger, 1),
                        descriptor("/x/a-big", ArtifactKind::cache, RiskLevel::caution, 900)});
    EXPECT_EQ(rowIDs(*m), (std::vector<std::string>{"/Applications/Foo.app", "/x/danger", "/x/a-big", "/x/b-small",
                                                    "/x/unknown", "/x/alpha", "/x/Zed"}));
    // Any row without a size leaves the total unknown.
    EXPECT_EQ(m->totalRowAllocatedBytes(), std::nullopt);
    // The size for /x/unknown fills its gap; the 1 offered for /x/a-big is ignored because that
    // row already has 900.
    m->applySizes({{"/x/unknown", 5000}, {"/x/a-big", 1}});
    EXPECT_EQ(rowIDs(*m)[4], "/x/unknown") << "sizes fill in place, rows never move";
    EXPECT_EQ(row(*m, "/x/a-big").allocatedBytes, 900) << "a known size is not replaced";
    // Once every row has a size, the total is their sum: 1 + 1 + 900 + 10 + 5000 + 5 + 5 = 5922.
    EXPECT_EQ(m->totalRowAllocatedBytes(), 1 + 1 + 900 + 10 + 5000 + 5 + 5);
}

// The same seven descriptors are applied under each source. Danger rows and shared data are left
// unticked but not locked, so they are not in the removable set. The trash monitor selects
// everything else. The menu bar locks the system-scope cache, the path outside the home and the
// launch daemon plist, leaving them unticked and unremovable.
TEST_F(PelkoAgentViewModelTest, DefaultSelectionLocksAndRemovableRowsFollowTheSource) {
    const std::string app = "/Applications/Foo.app", danger = "/Users/ann/Library/Danger",
                      shared = "/Users/ann/Library/Group", systemCache = "/Library/Caches/com.example.foo",
                      userCache = "/Users/ann/Library/Caches/com.example.foo", outside = "/Users/annex/cache",
                      daemon = "/Users/ann/Library/Odd/daemon.plist";
    const std::vector<PelkoAgentDescriptor> descriptors = {
        descriptor(app, ArtifactKind::appBundle, RiskLevel::caution),
        descriptor(danger, ArtifactKind::applicationSupport, RiskLevel::danger),
        descriptor(shared, ArtifactKind::groupContainer, RiskLevel::safe, 1, ArtifactDataClass::shared),
        descriptor(systemCache, ArtifactKind::cache, RiskLevel::caution, 1, ArtifactDataClass::rebuildable,
                   ArtifactScope::system),
        descriptor(userCache, ArtifactKind::cache, RiskLevel::safe),
        descriptor(outside, ArtifactKind::cache, RiskLevel::safe),
        descriptor(daemon, ArtifactKind::launchDaemon, RiskLevel::safe),
    };
    struct Expect {
        std::string id;
        bool selected, locked, removable;
    };
    struct Case {
        Source source;
        std::vector<Expect> rows;
    };
    const Case cases[] = {
        {Source::trashMonitor,
         {{app, true, false, true},
          {danger, false, false, false},
          {shared, false, false, false},
          {systemCache, true, false, true},
          {userCache, true, false, true},
          {outside, true, false, true},
          {daemon, true, false, true}}},
        {Source::menuBar,
         {{app, true, false, true},
          {danger, false, false, false},
          {shared, false, false, false},
          {systemCache, false, true, false},
          {userCache, true, false, true},
          {outside, false, true, false},  // "/Users/annex" is not inside "/Users/ann"
          {daemon, false, true, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source == Source::menuBar ? "menuBar" : "trashMonitor");
        auto m = model(c.source);
        m->applyInspection(AppEntity{.name = "Foo"}, descriptors);
        const auto removable = m->removableSelectedRowIDs();
        for (const auto& e : c.rows) {
            EXPECT_EQ(m->selectedRowIDs->count(e.id) == 1, e.selected) << e.id;
            EXPECT_EQ(m->isSelectionLocked(row(*m, e.id)), e.locked) << e.id;
            EXPECT_EQ(removable.count(e.id) == 1, e.removable) << e.id;
        }
    }
}

// A bundle already in the Trash is ticked and locked under both sources, yet left out of the
// removable set, which holds only the cache.
TEST_F(PelkoAgentViewModelTest, AnAppInTheTrashIsSelectedLockedAndNeverRemoved) {
    testing::makeApp(root, {.path = "/Users/ann/.Trash/Foo.app"});
    for (const auto source : {Source::trashMonitor, Source::menuBar}) {
        auto m = model(source, "/Users/ann/.Trash/Foo.app");
        // appIsInTrash is known as soon as the model exists, before any inspection is applied.
        ASSERT_TRUE(m->appIsInTrash);
        m->applyInspection(AppEntity{.name = "Foo"},
                           {descriptor("/Users/ann/.Trash/Foo.app", ArtifactKind::appBundle),
                            descriptor("/Users/ann/Library/Caches/com.example.foo", ArtifactKind::cache)});
        const auto& appRow = row(*m, "/Users/ann/.Trash/Foo.app");
        EXPECT_EQ(m->selectedRowIDs->count(appRow.id), 1u);
        EXPECT_TRUE(m->isSelectionLocked(appRow));
        EXPECT_EQ(m->removableSelectedRowIDs(), std::set<std::string>{"/Users/ann/Library/Caches/com.example.foo"});
    }
}

// A rule covering Kept gives its row a protection decision, unticks it and locks it. New rules
// plus the store's change notification make the model re-evaluate: the cache gains a decision and
// is unticked, while Kept loses its decision but stays unticked. A manual refresh with no rules
// reticks nothing.
TEST_F(PelkoAgentViewModelTest, ProtectionOnlyEverDeselectsAndArrivesThroughTheDistributedCenter) {
    root.createDirectory("/Users/ann/Library/Caches/com.example.foo");
    root.createDirectory("/Users/ann/Library/Kept");
    rules = {rule("/Users/ann/Library/Kept")};
    auto m = model(Source::trashMonitor);
    m->applyInspection(AppEntity{.name = "Foo"},
                       {descriptor("/Users/ann/Library/Caches/com.example.foo", ArtifactKind::cache),
                        descriptor("/Users/ann/Library/Kept", ArtifactKind::applicationSupport)});
    const auto& kept = row(*m, "/Users/ann/Library/Kept");
    ASSERT_TRUE(kept.protectionDecision);
    EXPECT_EQ(m->selectedRowIDs->count(kept.id), 0u);
    EXPECT_TRUE(m->isSelectionLocked(kept));

    {
        // Once the model is live, the rules change only under the fixture's mutex.
        std::lock_guard lock(mutex);
        rules = {rule("/Users/ann/Library/Caches/com.example.foo")};
    }
    // The notification goes through the distributed center; runUntil then waits for the model to
    // react to it.
    ASSERT_TRUE(distributed.post(std::string(ProtectedItemsStore::didChangeNotification)));
    ASSERT_TRUE(runUntil([&] { return row(*m, "/Users/ann/Library/Caches/com.example.foo").protectionDecision.has_value(); }));
    EXPECT_TRUE(m->selectedRowIDs->empty());
    EXPECT_FALSE(row(*m, "/Users/ann/Library/Kept").protectionDecision);

    {
        std::lock_guard lock(mutex);
        rules.clear();
    }
    m->refreshProtection();
    EXPECT_TRUE(m->selectedRowIDs->empty()) << "an item that stops being protected is not selected again";
}

// Twenty folders are each named by two artifacts. A gated size measure shows that the scan ends
// and publishes rows while no size is known yet, and that exactly six measures run at once. It
// also shows that each path is measured once despite the duplicates, and that sizes fill in
// without reordering rows. The second startScanIfNeeded call adds no inspection.
TEST_F(PelkoAgentViewModelTest, TheScanPublishesRowsBeforeTheSlowSizesAndMeasuresSixAtOnceEachPathOnce) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back("/Users/ann/Library/Caches/item" + std::to_string(i));
        root.createDirectory(paths.back());
    }
    // Two artifacts name each path: each is still measured once.
    for (const auto& p : paths) artifacts.push_back(artifact(ArtifactKind::cache, {p}));
    for (const auto& p : paths) artifacts.push_back(artifact(ArtifactKind::logs, {p}, RiskLevel::caution));

    // Shared between the test and the measuring calls. It counts in-flight measures and their
    // peak, tallies measures per path, and holds every measure until open is set.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int inFlight = 0, maxInFlight = 0;
        bool open = false;
        std::map<std::string, int> measured;
    };
    auto gate = std::make_shared<Gate>();
    auto env = environment();
    // Each measure records itself, wakes the test and blocks until the gate opens. It returns the
    // path's length, so every row's size can be checked.
    env.measureSize = [gate](const URL& url) {
        std::unique_lock lock(gate->mutex);
        ++gate->measured[url.path()];
        gate->maxInFlight = std::max(gate->maxInFlight, ++gate->inFlight);
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        --gate->inFlight;
        return std::optional<std::int64_t>(url.path().size());
    };
    // Created from the fixture's environment with the gated measure swapped in.
    auto m = PelkoAgentViewModel::create(URL::folder("/Applications/Foo.app"), Source::trashMonitor, env);
    // Before the scan the name is a placeholder; the bundle's display name arrives with the scan.
    EXPECT_EQ(*m->appName, "App");
    m->startScanIfNeeded();
    m->startScanIfNeeded();

    ASSERT_TRUE(runUntil([&] { return !m->isScanning.get(); }));
    EXPECT_EQ(*m->appName, "Foo Display");
    EXPECT_EQ(*m->scanStatus, "Ready");
    ASSERT_EQ(m->rows->size(), 20u);
    for (const auto& r : m->rows.get()) EXPECT_EQ(r.allocatedBytes, std::nullopt) << "rows come before the sizes";
    const auto order = rowIDs(*m);
    {
        std::unique_lock lock(gate->mutex);
        // Waits, releasing the lock meanwhile, until six measures are blocked at once, then opens
        // the gate for all of them.
        ASSERT_TRUE(gate->changed.wait_for(lock, testing::patience, [&] { return gate->inFlight == 6; }));
        gate->open = true;
        gate->changed.notify_all();
    }
    // The total becomes known only when the last of the twenty sizes arrives.
    ASSERT_TRUE(runUntil([&] { return m->totalRowAllocatedBytes().has_value(); }));
    EXPECT_EQ(rowIDs(*m), order);
    for (const auto& r : m->rows.get()) EXPECT_EQ(r.allocatedBytes, static_cast<std::int64_t>(r.id.size()));
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->maxInFlight, 6);
    EXPECT_EQ(gate->measured.size(), 20u);
    for (const auto& [path, count] : gate->measured) EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(inspections, 1);
}

// A scan that finds nothing says so, leaves no rows and totals 0 rather than unknown. Its busy
// source is PelkoAgent.scan. followed by a UUID, and substr(16) isolates the UUID because the
// prefix is 16 characters. Destroying the model sends the last inactive post, so all three posts
// share that source and a 15-second expiry.
TEST_F(PelkoAgentViewModelTest, BusyStatesAreActiveThenInactiveAroundAScanEachWithAnExpiry) {
    auto m = model(Source::menuBar);
    m->startScanIfNeeded();
    m->startScanIfNeeded();
    ASSERT_TRUE(runUntil([&] { return !m->isScanning.get(); }));
    EXPECT_EQ(*m->scanStatus, "No related items found.");
    EXPECT_TRUE(m->rows->empty());
    EXPECT_EQ(m->totalRowAllocatedBytes(), 0);
    const auto source = m->busySource;
    EXPECT_EQ(source.rfind("PelkoAgent.scan.", 0), 0u);
    EXPECT_TRUE(platform::UUID::parse(source.substr(16)).has_value());
    m.reset();
    std::lock_guard lock(mutex);
    ASSERT_EQ(busyPosts.size(), 3u) << "active, inactive when the rows are published, inactive when it goes";
    EXPECT_TRUE(busyPosts[0].isBusy);
    EXPECT_FALSE(busyPosts[1].isBusy);
    EXPECT_FALSE(busyPosts[2].isBusy);
    for (const auto& post : busyPosts) {
        EXPECT_EQ(post.source, source);
        EXPECT_EQ(post.ttl, 15.0);
    }
}

// Thirty rows start with their kind's generic icon. runUntil waits until each row shows its own
// file icon, and the app icon is then the bundle's file icon.
TEST_F(PelkoAgentViewModelTest, IconsReplaceTheGenericOnesOnceTheRowsAreShown) {
    for (int i = 0; i < 30; ++i) {
        const std::string p = "/Users/ann/Library/Caches/item" + std::to_string(i);
        root.createDirectory(p);
        artifacts.push_back(artifact(ArtifactKind::cache, {p}));
    }
    auto m = model(Source::trashMonitor);
    m->startScanIfNeeded();
    ASSERT_TRUE(runUntil([&] {
        return !m->rows->empty() && std::all_of(m->rows->begin(), m->rows->end(), [](const auto& r) {
                   return r.icon == ui::Image::fileIcon(r.id);
               });
    }));
    EXPECT_EQ(*m->appIcon, ui::Image::fileIcon("/Applications/Foo.app"));
}

}  // namespace
}  // namespace pelko::agent
