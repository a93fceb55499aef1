/*
 * Tests PelkoMarketingMutationSimulator, which is active only when the main bundle carries the
 * marketing identifier. Removal plans then give successful reports without touching the disk.
 * Quarantine moves make sessions kept only in memory, which QuarantineStore can list, restore and
 * purge. The fixture points the main bundle at a built app and clears the simulated sessions when
 * it is made and when it is destroyed, so no session carries over to the next test.
 */
#include "system/removal/PelkoMarketingMutationSimulator.hpp"

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "system/removal/ManualQuarantineMover.hpp"
#include "system/removal/ProtectedItemsStore.hpp"
#include "system/removal/QuarantineStore.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Simulator = PelkoMarketingMutationSimulator;

/// A temp root whose main bundle is the marketing build (or, with another identifier, is not).
struct MarketingFixture {
    testing::MacRoot root;
    std::optional<platform::ScopedMainBundleOverride> main;

    explicit MarketingFixture(std::string identifier = std::string(Simulator::marketingBundleIdentifier)) {
        testing::AppSpec app;
        app.path = "/Applications/Pelko.app";
        app.bundleIdentifier = std::move(identifier);
        main.emplace(URL::folder(testing::makeApp(root, app)));
        Simulator::resetSimulatedQuarantineSessions();
    }
    ~MarketingFixture() { Simulator::resetSimulatedQuarantineSessions(); }
};

RemovalOperationPreview operation(RemovalOperationType type, std::vector<URL> urls) {
    return RemovalOperationPreview(type, std::move(urls), false, false, std::nullopt);
}

TEST(PelkoMarketingMutationSimulatorTest, ActiveOnlyInTheMarketingBuild) {
    {
        MarketingFixture other("io.munvo.pelko");
        EXPECT_FALSE(Simulator::isActive());
    }
    {
        MarketingFixture marketing;
        EXPECT_TRUE(Simulator::isActive());
    }
    // Once both fixtures are gone, the main bundle has no identifier.
    EXPECT_FALSE(Simulator::isActive()) << "no bundle identifier";
}

TEST(PelkoMarketingMutationSimulatorTest, RemovalsReportSuccessAndTouchNothing) {
    MarketingFixture f;
    f.root.createFile("/Users/tester/keep.txt", "x");
    AppRemovalPlanPreview plan;
    plan.app.name = "Tool";
    plan.estimatedReclaimableAllocatedBytes = 5000;
    plan.operations = {operation(RemovalOperationType::terminateApp, {}),
                       operation(RemovalOperationType::moveToTrash, {URL::file("/Users/tester/keep.txt")})};
    // Every operation, even terminateApp with no URLs, gets a succeeded result with the simulation
    // message.
    const auto trashed = Simulator::removalReport(plan);
    // Moving to the Trash reclaims nothing. Only once a deleteItems operation is added does the
    // plan's estimate of 5000 count as reclaimed, and an estimate of -1 gives 0.
    EXPECT_EQ(trashed.reclaimedBytes, 0) << "nothing deleted";
    ASSERT_EQ(trashed.results.size(), 2u);
    for (const auto& r : trashed.results) {
        EXPECT_TRUE(r.succeeded);
        EXPECT_EQ(r.message, "Simulated in the Pelko Marketing build.");
    }
    // Nothing runs, so the start and finish times are the same.
    EXPECT_EQ(trashed.startedAt, trashed.finishedAt);
    plan.operations.push_back(operation(RemovalOperationType::deleteItems, {URL::file("/Users/tester/keep.txt")}));
    EXPECT_EQ(Simulator::removalReport(plan).reclaimedBytes, 5000);
    plan.estimatedReclaimableAllocatedBytes = -1;
    EXPECT_EQ(Simulator::removalReport(plan).reclaimedBytes, 0);
    EXPECT_TRUE(fs::exists("/Users/tester/keep.txt"));
}

TEST(PelkoMarketingMutationSimulatorTest, QuarantineSessionsLiveInMemoryOnly) {
    MarketingFixture f;
    f.root.createFile("/Users/tester/a.txt", "x", 0640);
    platform::NotificationCenter local;
    platform::DistributedNotificationCenter distributed{"/tmp/pelko-test/notifications"};
    ProtectedItemsStore protectedItems{*platform::UserDefaults::suite("io.munvo.pelko.shared"), local, distributed};
    const QuarantineStore store(protectedItems);

    std::vector<QuarantineMoveProgress> reports;
    const auto moved = ManualQuarantineMover(ProtectedItemsMutationGuard(protectedItems))
                           .moveToQuarantine({URL::file("/Users/tester/a.txt"), URL::file("/Users/tester/missing")},
                                             "Manual Selection", AppCleanupMode::removeApp, QuarantineSource::manual,
                                             [&](const auto& p) { reports.push_back(p); });
    // The only progress report is the final one: 2 of 2 items, with the moved bytes equal to the
    // total.
    EXPECT_EQ(moved.moved.size(), 2u) << "even a missing item counts as moved";
    EXPECT_FALSE(moved.sessionURL.has_value());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (QuarantineMoveProgress{2, 2, moved.totalBytes, moved.totalBytes, std::nullopt}));
    EXPECT_TRUE(fs::exists("/Users/tester/a.txt"));
    // Nothing is made on disk, not even the quarantine base folder.
    EXPECT_FALSE(fs::exists(QuarantineManager().baseURL().path()));

    const auto sessions = store.listSessions();
    ASSERT_EQ(sessions.size(), 1u);
    // An in-memory session's URL ends in its manifest id.
    EXPECT_EQ(sessions[0].url.lastPathComponent(), sessions[0].manifest.id);
    EXPECT_EQ(store.session(sessions[0].url), sessions[0]);
    EXPECT_EQ(sessions[0].manifest.entries.size(), 2u);

    const auto restored = store.restore(sessions[0]);
    // The restore counts both entries, the missing one too, and the session is gone afterwards.
    EXPECT_EQ(restored.restored, 2);
    EXPECT_TRUE(store.listSessions().empty());

    (void)Simulator::quarantineMoveResult({URL::file("/x")}, "n", std::nullopt, AppCleanupMode::cacheOnly, std::nullopt, false);
    EXPECT_TRUE(store.listSessions().empty()) << "recordSession false records nothing";
    (void)Simulator::quarantineMoveResult({URL::file("/x")}, "n", std::nullopt, AppCleanupMode::cacheOnly, std::nullopt, true);
    ASSERT_EQ(store.listSessions().size(), 1u);
    EXPECT_TRUE(store.purge(store.listSessions()[0]));
    EXPECT_TRUE(store.listSessions().empty());
}

}  // namespace
}  // namespace pelko
