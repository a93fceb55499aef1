/*
 * Tests the coordinator that turns app URLs, from enqueue calls and from the Trash monitor, into
 * one inspection window at a time. While a window is open it keeps later URLs pending and drops
 * any that resolve to the same app. It also skips an app that was shown within the last twenty
 * seconds and obeys suppression messages by path or by name. The fixture provides a clock that
 * tests move forward, a window factory that records each opened path, and main-queue posts through
 * the inspection fixture's relay. Closing a window and then running the main loop is what opens
 * the next pending app.
 */
#include "agent/shell/PelkoAgentCoordinator.hpp"

#include <gtest/gtest.h>

#include "agent/inspection/tests/AgentInspectionFixture.hpp"
#include "system/management/PelkoAgentSuppressionBus.hpp"

namespace pelko::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

class PelkoAgentCoordinatorTest : public ::testing::Test, public AgentInspectionFixture {
protected:
    // Foo 2.app in the Trash is what the name-suppression test inspects. The Desktop link lets a
    // second path reach the same Bar.app.
    PelkoAgentCoordinatorTest() {
        testing::makeApp(root, {.path = "/Applications/Bar.app"});
        testing::makeApp(root, {.path = "/Users/ann/.Trash/Foo 2.app"});
        root.createSymlink("/Users/ann/Desktop", "/Applications");
    }

    std::shared_ptr<PelkoAgentCoordinator> make() {
        PelkoAgentCoordinator::Environment env;
        // The clock reads the member each time it is called, so a test moves time forward simply
        // by adding to now.
        env.now = [this] { return now; };
        env.makeWindow = [this](const URL& url) {
            opened.push_back(url.path());
            // The factory always tags the model with the trashMonitor source, so the source
            // asserted below comes from this factory, not from how the URL arrived.
            auto m = PelkoAgentViewModel::create(url, PelkoAgentInspectionSource::trashMonitor, environment());
            return PelkoAgentWindowController::create(m, mainLoop, screen);
        };
        env.distributedCenter = &distributed;
        env.postToMain = [relay = relay](std::function<void()> work) { relay->post(std::move(work)); };
        return PelkoAgentCoordinator::create(env);
    }

    // runPending runs the work the close posted, and that work is when the next pending app opens,
    // which the tests rely on.
    void closeWindow(PelkoAgentCoordinator& c) {
        ASSERT_TRUE(c.windowController());
        c.windowController()->close();
        mainLoop.runPending();
    }

    // Hands the coordinator a suppression notification directly. The notification lists paths and
    // names and an expiresAt given in seconds since the epoch: for example, a 30 s lifetime ends
    // 30 s after the current now. A negative lifetime gives an end that has already passed.
    void suppress(std::vector<std::string> paths, std::vector<std::string> names, std::chrono::seconds lifetime) {
        plist::Value::Array p, n;
        for (auto& s : paths) p.emplace_back(s);
        for (auto& s : names) n.emplace_back(s);
        const double expires = std::chrono::duration<double>((now + lifetime).time_since_epoch()).count();
        coordinator->handleSuppressionNotification(platform::Notification{
            std::string(PelkoAgentSuppressionBus::notificationName),
            plist::Value(plist::Value::Dictionary{{"paths", plist::Value(p)}, {"names", plist::Value(n)}, {"expiresAt", expires}})});
    }

    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    std::shared_ptr<ui::RecordingScreen> screen = std::make_shared<ui::RecordingScreen>();
    std::vector<std::string> opened;
    // The coordinator is declared last, so the fixture members that its factories use are built
    // before make() runs.
    std::shared_ptr<PelkoAgentCoordinator> coordinator = make();
};

// Foo opens at once and Bar from the monitor waits. The later Foo and the two other spellings of
// Bar resolve to apps already shown or queued, so they add nothing and exactly one URL stays
// pending.
TEST_F(PelkoAgentCoordinatorTest, OneWindowAtATimeInOrderWithoutDuplicates) {
    coordinator->enqueue(URL::folder("/Applications/Foo.app"));
    coordinator->trashMonitorDidDetectApp(URL::folder("/Applications/Bar.app"));
    coordinator->enqueue(URL::folder("/Applications/Foo.app"));            // shown now
    coordinator->enqueue(URL::folder("/Users/ann/Desktop/Bar.app"));        // queued, through a link
    coordinator->enqueue(URL::folder("/Applications/./Bar.app/"));          // queued, written otherwise
    EXPECT_EQ(opened, std::vector<std::string>{"/Applications/Foo.app"});
    EXPECT_EQ(coordinator->pending().size(), 1u);
    EXPECT_TRUE(coordinator->windowController()->viewModel()->hasStartedScan());
    EXPECT_EQ(coordinator->windowController()->viewModel()->inspectionSource, PelkoAgentInspectionSource::trashMonitor);

    closeWindow(*coordinator);
    EXPECT_EQ(opened, (std::vector<std::string>{"/Applications/Foo.app", "/Applications/Bar.app"}));
    closeWindow(*coordinator);
    EXPECT_FALSE(coordinator->windowController());
    // The predicate is always false, so the loop just runs for 10 ms.
    mainLoop.runUntil([] { return false; }, 10ms);  // let the finished scans drain
}

// At 19 s Foo is still dropped, and at exactly 20 s it opens again, so the drop holds only while
// less than 20 s have passed.
TEST_F(PelkoAgentCoordinatorTest, AnAppShownRecentlyIsDroppedForTwentySeconds) {
    coordinator->enqueue(URL::folder("/Applications/Foo.app"));
    closeWindow(*coordinator);
    now += 19s;
    coordinator->enqueue(URL::folder("/Applications/Foo.app"));
    EXPECT_EQ(opened.size(), 1u);
    now += 1s;
    coordinator->enqueue(URL::folder("/Applications/Foo.app"));
    EXPECT_EQ(opened.size(), 2u);
    closeWindow(*coordinator);
}

TEST_F(PelkoAgentCoordinatorTest, SuppressionByPathOrNameUntilItEnds) {
    // The name "foo" matches "Foo 2.app" once the number suffix and case are folded away, so this
    // rule catches an app the Trash has renamed.
    suppress({"/Applications/Foo.app"}, {"foo"}, 30s);
    coordinator->enqueue(URL::folder("/Users/ann/.Trash/Foo 2.app"));
    EXPECT_TRUE(opened.empty()) << "the name stops the app at its new place in the Trash";
    // 31 s is past the 30 s end, so the same URL now opens.
    now += 31s;
    coordinator->enqueue(URL::folder("/Users/ann/.Trash/Foo 2.app"));
    EXPECT_EQ(opened, std::vector<std::string>{"/Users/ann/.Trash/Foo 2.app"});
    closeWindow(*coordinator);

    // A lifetime of -1 s gives an end in the past, so Bar opens as if no message had arrived.
    suppress({"/Applications/Bar.app"}, {""}, -1s);
    coordinator->enqueue(URL::folder("/Applications/Bar.app"));
    EXPECT_EQ(opened.size(), 2u) << "an ended suppression changes nothing";
    closeWindow(*coordinator);
}

TEST_F(PelkoAgentCoordinatorTest, ASuppressionPurgesWaitingAppsKeepsTheOpenWindowAndKeepsTheLaterEnd) {
    coordinator->enqueue(URL::folder("/Applications/Foo.app"));
    coordinator->enqueue(URL::folder("/Applications/Bar.app"));
    // The message removes Bar from the pending list but leaves Foo's open window alone.
    suppress({"/Applications/Foo.app", "/Applications/Bar.app"}, {}, 60s);
    EXPECT_TRUE(coordinator->pending().empty());
    EXPECT_EQ(coordinator->activeAppPath(), "/Applications/Foo.app") << "the open window stays";
    // A shorter message for the same app does not cut the first one short.
    suppress({"/Applications/Bar.app"}, {}, 10s);
    now += 30s;
    // 30 s in, the 10 s message has ended but the earlier 60 s one has not, so Bar is still
    // dropped.
    coordinator->enqueue(URL::folder("/Applications/Bar.app"));
    EXPECT_TRUE(coordinator->pending().empty());
    closeWindow(*coordinator);
    EXPECT_EQ(opened, std::vector<std::string>{"/Applications/Foo.app"});
}

// For each path the folded name strips the folder, a ".app" suffix in any case and a trailing "
// <number>", then lowercases what is left; a path without ".app" folds the same way.
TEST_F(PelkoAgentCoordinatorTest, NamesAreFoldedAsTheSuppressionMessageFoldsThem) {
    for (const char* path : {"/A/Foo.app", "/A/foo 2.app", "/A/FOO 12.APP", "/A/Foo"})
        EXPECT_EQ(PelkoAgentCoordinator::normalizedAppName(path), "foo") << path;
}

}  // namespace
}  // namespace pelko::agent
