/*
 * Tests how removal is planned and carried out. The static plan builder turns path and kind pairs
 * into a launchd bootout followed by a move to Trash, and the failure text is trimmed and capped.
 * The fixture-backed model goes from confirmation through one deletion to either closing or
 * showing an error. The model tests depend on call order: applyInspection comes before
 * requestDelete or deleteSelected, and runUntil waits for the deletion to finish.
 */
#include "agent/inspection/PelkoAgentViewModel.hpp"

#include <gtest/gtest.h>

#include "agent/inspection/tests/AgentInspectionFixture.hpp"

namespace pelko::agent {
namespace {

using namespace testing_support;
using Source = PelkoAgentInspectionSource;
using Op = RemovalOperationType;

// Reduces URLs to their path strings so whole operation lists compare as plain vectors, order
// included.
std::vector<std::string> paths(const std::vector<URL>& urls) {
    std::vector<std::string> out;
    for (const auto& url : urls) out.push_back(url.path());
    return out;
}

// With no app entity given, the plan is aggressive, carries one warning and estimates nothing.
// Trash order is by path length, longest first. The plist has 53 characters, a.db 46 and its cache
// folder 41, so the file inside the folder leaves before the folder itself.
TEST(PelkoAgentRemovalPlanTest, BootsOutLaunchdJobsThenMovesEverythingLongestPathFirst) {
    const std::string plist = "/Users/ann/Library/LaunchAgents/com.example.foo.plist";
    const std::string cache = "/Users/ann/Library/Caches/com.example.foo";
    const std::string db = "/Users/ann/Library/Caches/com.example.foo/a.db";
    auto plan = PelkoAgentViewModel::removalPlan(
        {{URL::file(plist), ArtifactKind::launchAgent}, {URL::folder(cache), ArtifactKind::cache},
         {URL::file(db), ArtifactKind::cache}},
        std::nullopt, "/Users/ann");
    EXPECT_EQ(plan.mode, AppCleanupMode::aggressive);
    EXPECT_EQ(plan.warnings, std::vector<std::string>{"Move to Trash (may require admin for system paths)."});
    EXPECT_EQ(plan.estimatedReclaimableAllocatedBytes, 0);
    EXPECT_EQ(plan.quarantineSource, std::nullopt);
    EXPECT_EQ(plan.recommendedUninstaller, std::nullopt);
    EXPECT_EQ(plan.app.name, "App");
    EXPECT_EQ(plan.app.bundleURL.path(), plist) << "without an inspected app, the first item stands for it";
    // One bootout for the single LaunchAgents plist, then one move to Trash for all three items,
    // the plist included.
    ASSERT_EQ(plan.operations.size(), 2u);

    const auto& bootout = plan.operations[0];
    EXPECT_EQ(bootout.type, Op::bootoutLaunchd);
    EXPECT_EQ(paths(bootout.urls), std::vector<std::string>{plist});
    EXPECT_FALSE(bootout.reversible);
    EXPECT_FALSE(bootout.requiresAdmin);
    EXPECT_EQ(bootout.explanation, "Disable launch services before removing files.");

    const auto& trash = plan.operations[1];
    EXPECT_EQ(trash.type, Op::moveToTrash);
    EXPECT_EQ(paths(trash.urls), (std::vector<std::string>{plist, db, cache}));
    EXPECT_TRUE(trash.reversible);
    EXPECT_FALSE(trash.requiresAdmin);
    EXPECT_EQ(trash.explanation, "PelkoAgent: move selected items to Trash.");
}

// Each case checks which items are booted out and whether each operation asks for admin. A path
// needs no admin only when it is the home or lies below it after a slash, so a sibling folder
// whose name merely extends the home's needs admin. A .plist directly inside a launchd folder is
// booted out whatever kind it was given. A similarly named folder, a deeper file, a non-plist or a
// job's program listed under a job kind is not.
TEST(PelkoAgentRemovalPlanTest, AdminRightsFollowTheHomeAndTheSystemLaunchdFoldersWithASlashBoundary) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, ArtifactKind>> items;
        std::vector<std::string> bootedOut;
        bool bootoutAdmin;
        bool trashAdmin;
    };
    const Case cases[] = {
        {"system daemon",
         {{"/Users/ann/Library/LaunchAgents/a.plist", ArtifactKind::launchAgent},
          {"/Library/LaunchDaemons/x.plist", ArtifactKind::launchDaemon}},
         {"/Users/ann/Library/LaunchAgents/a.plist", "/Library/LaunchDaemons/x.plist"},
         true,
         true},
        {"a job's program, listed under its job's kind, is no job",
         {{"/Library/LaunchDaemons/x.plist", ArtifactKind::launchDaemon},
          {"/Library/PrivilegedHelperTools/com.example.x", ArtifactKind::launchDaemon},
          {"/Users/ann/Library/LaunchAgents/a.plist", ArtifactKind::launchAgent},
          {"/Library/PrivilegedHelperTools/com.example.a", ArtifactKind::launchAgent}},
         {"/Library/LaunchDaemons/x.plist", "/Users/ann/Library/LaunchAgents/a.plist"},
         true,
         true},
        {"a sibling of the home", {{"/Users/annex/x", ArtifactKind::cache}}, {}, false, true},
        {"the home itself", {{"/Users/ann", ArtifactKind::unknown}}, {}, false, false},
        {"a folder named like the system's", {{"/Library/LaunchAgentsOld/x.plist", ArtifactKind::unknown}}, {},
         false, true},
        {"a plist right in a LaunchAgents folder, whatever its kind",
         {{"/Users/ann/Library/LaunchAgents/b.plist", ArtifactKind::unknown}},
         {"/Users/ann/Library/LaunchAgents/b.plist"},
         false,
         false},
        {"files deeper below a LaunchAgents folder are no jobs",
         {{"/Users/ann/Library/LaunchAgents/cache/data.plist", ArtifactKind::cache},
          {"/Users/ann/Library/LaunchAgents/notes.txt", ArtifactKind::unknown}},
         {},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<URL, ArtifactKind>> items;
        for (const auto& [p, k] : c.items) items.emplace_back(URL::file(p), k);
        auto plan = PelkoAgentViewModel::removalPlan(items, AppEntity{.name = "Foo"}, "/Users/ann");
        EXPECT_EQ(plan.app.name, "Foo");
        // The move to Trash comes last in every plan here, so back() finds it whether or not a
        // bootout precedes it.
        const auto& trash = plan.operations.back();
        EXPECT_EQ(trash.requiresAdmin, c.trashAdmin);
        if (c.bootedOut.empty()) {
            EXPECT_EQ(plan.operations.size(), 1u);
        } else {
            ASSERT_EQ(plan.operations.size(), 2u);
            EXPECT_EQ(paths(plan.operations[0].urls), c.bootedOut);
            EXPECT_EQ(plan.operations[0].requiresAdmin, c.bootoutAdmin);
        }
    }
}

// Ten failures, each with the helper marker and a trailing newline, come back as the first six.
// The marker and newline are stripped, and the lines are joined by single newlines with none at
// the end.
TEST(PelkoAgentRemovalPlanTest, AtMostSixFailuresAreShownWithoutTheHelperMarker) {
    std::vector<std::string> failures;
    for (int i = 1; i <= 10; ++i) failures.push_back("[pelko-helper-required] Failure " + std::to_string(i) + "\n");
    EXPECT_EQ(PelkoAgentViewModel::failureMessage(failures),
              "Failure 1\nFailure 2\nFailure 3\nFailure 4\nFailure 5\nFailure 6");
}

// Combines gtest with the shared inspection fixture, whose tree, protection rules, model factory,
// recorded plans and busy posts these tests set and read.
class PelkoAgentRemovalTest : public ::testing::Test, public AgentInspectionFixture {};

// A confirmation request removes nothing, and the single removal carries only the rows the model
// counts as removable. The trashed app bundle, the protected Kept folder and the system cache
// under the menu-bar source stay out even when ticked by hand.
TEST_F(PelkoAgentRemovalTest, NothingHappensWithoutTheConfirmationAndOnlyRemovableRowsLeave) {
    testing::makeApp(root, {.path = "/Users/ann/.Trash/Foo.app"});
    root.createDirectory("/Users/ann/Library/Kept");
    rules = {rule("/Users/ann/Library/Kept")};
    auto m = model(Source::menuBar, "/Users/ann/.Trash/Foo.app");
    int closes = 0;
    m->onRequestClose = [&] { ++closes; };
    m->applyInspection(AppEntity{.name = "Foo", .bundleURL = URL::folder("/Users/ann/.Trash/Foo.app")},
                       {descriptor("/Users/ann/.Trash/Foo.app", ArtifactKind::appBundle),
                        descriptor("/Users/ann/Library/Caches/com.example.foo", ArtifactKind::cache),
                        descriptor("/Users/ann/Library/Kept", ArtifactKind::applicationSupport),
                        descriptor("/Library/Caches/com.example.foo", ArtifactKind::cache, RiskLevel::safe, 1,
                                   ArtifactDataClass::rebuildable, ArtifactScope::system)});
    // The protected and the locked system row are ticked by hand: still not removed.
    m->selectedRowIDs.modify([](auto& ids) {
        ids.insert("/Users/ann/Library/Kept");
        ids.insert("/Library/Caches/com.example.foo");
    });
    // Only raises the confirmation; plans stays empty until deleteSelected runs.
    m->requestDelete();
    EXPECT_TRUE(*m->showDeleteConfirm);
    EXPECT_TRUE(plans.empty()) << "asking removes nothing";

    m->deleteSelected();
    EXPECT_TRUE(*m->isDeleting);
    m->deleteSelected();  // a second press while one runs does nothing
    // Deletion completes asynchronously, so the test waits for isDeleting to drop before reading
    // the plans.
    ASSERT_TRUE(runUntil([&] { return !m->isDeleting.get(); }));
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(paths(plans[0].operations.back().urls),
              std::vector<std::string>{"/Users/ann/Library/Caches/com.example.foo"});
    EXPECT_EQ(closes, 1) << "a removal without failures closes the inspection";
    // One active and inactive pair surrounds the deletion, after the inactive post from publishing
    // the rows; the ignored second press adds none.
    ASSERT_EQ(busyPosts.size(), 3u);
    EXPECT_FALSE(busyPosts[0].isBusy);  // rows published
    EXPECT_TRUE(busyPosts[1].isBusy);
    EXPECT_FALSE(busyPosts[2].isBusy);
}

// Failures from the removal become an error alert of at most six marker-free lines. The inspection
// is not closed, isDeleting drops and the one selected row stays selected.
TEST_F(PelkoAgentRemovalTest, FailuresAreShownAndTheInspectionStays) {
    // The failures are placed in the fixture's removal report before the model exists, so the
    // deletion finds them.
    for (int i = 1; i <= 10; ++i) removalReport.failures.push_back("[pelko-helper-required] F" + std::to_string(i));
    auto m = model(Source::trashMonitor);
    int closes = 0;
    m->onRequestClose = [&] { ++closes; };
    m->applyInspection(AppEntity{.name = "Foo"}, {descriptor("/Users/ann/Library/Caches/x", ArtifactKind::cache)});
    m->deleteSelected();
    ASSERT_TRUE(runUntil([&] { return m->showErrorAlert.get(); }));
    EXPECT_EQ(*m->errorMessage, "F1\nF2\nF3\nF4\nF5\nF6");
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(*m->isDeleting);
    EXPECT_EQ(m->selectedRowIDs->size(), 1u);
}

// When the only row is the trashed app bundle, which is never removable, requestDelete closes the
// inspection at once and shows no confirmation.
TEST_F(PelkoAgentRemovalTest, NothingRemovableClosesInsteadOfAsking) {
    testing::makeApp(root, {.path = "/Users/ann/.Trash/Foo.app"});
    auto m = model(Source::trashMonitor, "/Users/ann/.Trash/Foo.app");
    int closes = 0;
    m->onRequestClose = [&] { ++closes; };
    m->applyInspection(AppEntity{.name = "Foo"}, {descriptor("/Users/ann/.Trash/Foo.app", ArtifactKind::appBundle)});
    m->requestDelete();
    EXPECT_FALSE(*m->showDeleteConfirm);
    EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace pelko::agent
