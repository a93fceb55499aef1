/*
 * Tests the agent's app delegate and the single-instance plumbing around it. The delegate tests
 * replace every factory, so they can count what start-up creates and record the order it creates
 * it in. The delegate's own main-queue posts collect in a vector that turn() runs one round at a
 * time, which lets the tests see exactly when the menu is sanitized and windows are restricted.
 * The instance tests use a real runtime folder: the first agent holds a lock file there, and later
 * launches hand app paths over through a control socket that retries, recognises a resend and can
 * be cancelled.
 */
#include "agent/shell/PelkoAgentAppDelegate.hpp"
#include "agent/shell/PelkoAgentInstance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <unistd.h>

#include "agent/inspection/tests/AgentInspectionFixture.hpp"
#include "agent/statusitem/PelkoAgentStatusItemController.hpp"
#include "agent/watcher/PelkoAgentStorageDirtyWatcher.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "platform/fsevents/ScriptedFSEvents.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/StatusBarHost.hpp"
#include "platform/ui/WindowHost.hpp"
#include "platform/xpc/XPCListener.hpp"
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"
#include "testing/Patience.hpp"

namespace pelko::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

class PelkoAgentShellTest : public ::testing::Test, public AgentInspectionFixture {
protected:
    // Bar.app gives the open tests a real bundle. onTerminate counts how often the application is
    // told to end.
    PelkoAgentShellTest() {
        testing::makeApp(root, {.path = "/Applications/Bar.app"});
        application.onTerminate = [this] { ++terminations; };
    }

    // Every factory bumps made, so the second-instance test can prove none of them ran. The
    // coordinator and monitor are built as in the coordinator tests, and the monitor gets a fake
    // directory watcher and "/" as its only volume.
    PelkoAgentAppDelegate::Environment environment(bool anotherRunning) {
        PelkoAgentAppDelegate::Environment env;
        env.isAnotherInstanceRunning = [anotherRunning] { return anotherRunning; };
        env.makeCoordinator = [this] {
            ++made;
            PelkoAgentCoordinator::Environment c;
            c.makeWindow = [this](const URL& url) {
                opened.push_back(url.path());
                return PelkoAgentWindowController::create(
                    PelkoAgentViewModel::create(url, PelkoAgentInspectionSource::trashMonitor, AgentInspectionFixture::environment()),
                    mainLoop, std::make_shared<ui::RecordingScreen>());
            };
            c.distributedCenter = &distributed;
            c.postToMain = [relay = relay](std::function<void()> work) { relay->post(std::move(work)); };
            return PelkoAgentCoordinator::create(c);
        };
        env.makeMonitor = [this](std::weak_ptr<TrashMonitorDelegate> delegate) {
            ++made;
            TrashMonitor::Environment m;
            m.watcher = std::make_shared<fs::FakeDirWatcher>();
            m.mountedVolumes = [] { return std::vector<std::string>{"/"}; };
            m.workspaceCenter = &workspaceCenter;
            m.postToMain = [relay = relay](std::function<void()> work) { relay->post(std::move(work)); };
            return TrashMonitor::create(std::move(delegate), m);
        };
        env.application = &application;
        // The delegate's own posts are kept apart from the relay so that turn() alone decides when
        // they run.
        env.postToMain = [this](std::function<void()> work) { posted.push_back(std::move(work)); };
        return env;
    }

    /// One turn of the delegate's main queue: the work posted before it; what that posts waits.
    std::size_t turn() {
        // exchange empties the vector before anything runs, so work posted during this round waits
        // for the next one. The returned count lets a test loop until a round runs nothing.
        auto work = std::exchange(posted, {});
        for (auto& w : work) w();
        return work.size();
    }

    ui::Application application;
    std::vector<std::function<void()>> posted;
    platform::NotificationCenter workspaceCenter;
    std::vector<std::string> opened;
    int made = 0;
    int terminations = 0;
};

// With another agent reported running, start-up terminates once, creates nothing, never listens,
// opens nothing and schedules nothing. It also leaves the activation policy regular and window
// tabbing automatic.
TEST_F(PelkoAgentShellTest, ASecondAgentEndsAtStartUpCreatingNothingAndDroppingItsQueue) {
    auto env = environment(true);
    int listens = 0;
    env.listenForOpenRequests = [&] { ++listens; };
    env.makeStatusItemController = [this] {
        ++made;
        return std::shared_ptr<PelkoAgentStatusItemController>();
    };
    env.makeStorageDirtyWatcher = [this] {
        ++made;
        return std::shared_ptr<PelkoAgentStorageDirtyWatcher>();
    };
    PelkoAgentAppDelegate delegate(env);
    // An open that arrives before launch is queued, and it is dropped when the agent ends at
    // start-up.
    delegate.openURLs({URL::folder("/Applications/Foo.app")});
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.endedAtStartUp());
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(listens, 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(application.activationPolicy, ui::ActivationPolicy::regular);
    ui::WindowHost window([] { return ui::text("x"); }, {.title = "w"}, mainLoop, std::make_shared<ui::RecordingScreen>(),
                          application);
    window.present();
    application.activate();
    EXPECT_EQ(window.tabbingMode, ui::WindowTabbingMode::automatic) << "no observers";
    EXPECT_EQ(turn(), 0u) << "nothing scheduled";
    delegate.applicationWillTerminate();
}

// Launch switches to an accessory policy and turns off automatic tabbing at once, but the menu is
// sanitized only when the main queue turns, and then in exactly two passes.
TEST_F(PelkoAgentShellTest, StartUpMakesAQuietAccessoryAppAndSanitizesTheMenuNowAndAfterTheQueueTurns) {
    auto mainMenu = std::make_shared<ui::Menu>();
    mainMenu->addItem({.title = "View", .submenu = std::make_shared<ui::Menu>()});
    mainMenu->addItem({.title = "Edit", .submenu = std::make_shared<ui::Menu>()});
    application.mainMenu = mainMenu;
    const auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& item : mainMenu->items) out.push_back(item.title);
        return out;
    };

    PelkoAgentAppDelegate delegate(environment(false));
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(application.activationPolicy, ui::ActivationPolicy::accessory);
    EXPECT_FALSE(application.allowsAutomaticWindowTabbing);
    EXPECT_EQ(titles(), (std::vector<std::string>{"View", "Edit"})) << "not before the main queue turns";

    turn();
    EXPECT_EQ(titles(), std::vector<std::string>{"Edit"});
    // The toolkit may put a standard menu back before the second pass.
    mainMenu->addItem({.title = "Window", .submenu = std::make_shared<ui::Menu>()});
    turn();
    EXPECT_EQ(titles(), std::vector<std::string>{"Edit"});
    EXPECT_EQ(turn(), 0u) << "two passes, then nothing more";
    delegate.applicationWillTerminate();
}

// A window counts as restricted when tabbing is disallowed and its collection behavior has the
// fullScreenNone bit.
TEST_F(PelkoAgentShellTest, WindowsThatBecomeKeyOrAreThereAtActivationLeaveTabsAndFullScreenAndTheMenuIsSanitizedAgain) {
    const auto makeWindow = [&](std::string title, bool joinsAllSpaces = false) {
        return std::make_unique<ui::WindowHost>([] { return ui::text("x"); },
                                                ui::WindowOptions{.title = std::move(title), .joinsAllSpaces = joinsAllSpaces},
                                                mainLoop, std::make_shared<ui::RecordingScreen>(), application);
    };
    const auto restricted = [](const ui::WindowHost& w) {
        return w.tabbingMode == ui::WindowTabbingMode::disallowed &&
               (w.collectionBehavior & ui::WindowCollectionBehavior::fullScreenNone) != 0;
    };
    auto mainMenu = std::make_shared<ui::Menu>();
    application.mainMenu = mainMenu;
    // A window created before launch shows that start-up restricts every existing window and adds
    // fullScreenNone without clearing canJoinAllSpaces.
    auto early = makeWindow("early", true);

    PelkoAgentAppDelegate delegate(environment(false));
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(restricted(*early)) << "every window at the end of start-up";
    EXPECT_EQ(early->collectionBehavior,
              ui::WindowCollectionBehavior::canJoinAllSpaces | ui::WindowCollectionBehavior::fullScreenNone)
        << "its other bits stay";
    // Drains every pass that launch scheduled, so later checks see only what the events below
    // cause.
    while (turn() > 0) {
    }

    // A window created after launch stays unrestricted until it is presented and becomes key. At
    // that point it is restricted and the menu is sanitized at once, with one more pass after the
    // next turn.
    auto late = makeWindow("late");
    EXPECT_FALSE(restricted(*late));
    mainMenu->addItem({.title = "Format"});
    late->present();
    EXPECT_TRUE(restricted(*late));
    EXPECT_TRUE(mainMenu->items.empty()) << "sanitized at once";
    mainMenu->addItem({.title = "View"});
    turn();
    EXPECT_TRUE(mainMenu->items.empty()) << "and once more after the queue turned";

    // A window that never became key is still restricted when the application activates.
    auto unseen = makeWindow("unseen");
    application.activate();
    EXPECT_TRUE(restricted(*unseen)) << "every window at activation";
    while (turn() > 0) {
    }

    // Once the delegate has been told the app will terminate, its observers are gone, so neither
    // presenting a window nor reactivating restricts it or posts a pass.
    delegate.applicationWillTerminate();
    auto afterwards = makeWindow("afterwards");
    afterwards->present();
    application.deactivate();
    application.activate();
    EXPECT_FALSE(restricted(*afterwards)) << "the observers are gone";
    EXPECT_EQ(turn(), 0u);
}

// The pass posted at launch still runs after the delegate is destroyed, but it finds no delegate
// and leaves the "View" menu in place.
TEST_F(PelkoAgentShellTest, ASanitizingPassPostedForAGoneDelegateDoesNothing) {
    auto mainMenu = std::make_shared<ui::Menu>();
    mainMenu->addItem({.title = "View"});
    application.mainMenu = mainMenu;
    {
        PelkoAgentAppDelegate delegate(environment(false));
        delegate.applicationDidFinishLaunching();
        delegate.applicationWillTerminate();
    }
    EXPECT_EQ(turn(), 1u);
    EXPECT_EQ(mainMenu->items.size(), 1u);
}

// Before launch, only app bundles are kept: the text file is dropped and the ".APP" suffix is
// accepted in any case. After launch the first app opens and the second waits on the coordinator.
// Closing the last window does not end the agent.
TEST_F(PelkoAgentShellTest, OpensBeforeStartUpArriveInOrderAfterItAndOnlyApps) {
    PelkoAgentAppDelegate delegate(environment(false));
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    delegate.openURLs({URL::folder("/Applications/Foo.app"), URL::file("/Users/ann/notes.txt"),
                       URL::folder("/Applications/Bar.APP")});
    EXPECT_EQ(delegate.pendingOpenURLs().size(), 2u);
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.pendingOpenURLs().empty());
    EXPECT_EQ(opened, std::vector<std::string>{"/Applications/Foo.app"});
    ASSERT_EQ(delegate.coordinator()->pending().size(), 1u);
    EXPECT_EQ(delegate.coordinator()->pending()[0].path(), "/Applications/Bar.APP");
    // Closing the window and running the main loop opens the waiting Bar.APP. The second close
    // below takes down that window after shutdown.
    delegate.coordinator()->windowController()->close();
    mainLoop.runPending();
    EXPECT_EQ(opened, (std::vector<std::string>{"/Applications/Foo.app", "/Applications/Bar.APP"}));
    delegate.applicationWillTerminate();
    delegate.coordinator()->windowController()->close();
}

// Start-up order is coordinator, status item, Trash monitor, storage watcher, and only then the
// opens queued before launch. On shutdown the watcher writes its clean stop while the status item
// is still in the bar.
TEST_F(PelkoAgentShellTest, TheMenuBarItemAndTheStorageWatcherStartBeforeQueuedOpensAndTheWatcherStopsCleanlyFirst) {
    std::vector<std::string> steps;
    ui::StatusBarHost bar;
    platform::NotificationCenter local;
    auto events = std::make_shared<platform::ScriptedFSEvents>();
    auto store = std::make_shared<PelkoStorageDirtyStateStore>(PelkoStorageDirtyStateStore::defaultURL());
    std::shared_ptr<ui::StatusItem> item;
    std::atomic<bool> itemInTheBarAtLastJournalDate{false};

    auto env = environment(false);
    // Each wrapper captures the original factory by value, records its step and then calls
    // through, so the test keeps the real behavior while recording order.
    env.makeCoordinator = [&steps, make = env.makeCoordinator] {
        steps.push_back("coordinator");
        return make();
    };
    env.makeMonitor = [&steps, make = env.makeMonitor](std::weak_ptr<TrashMonitorDelegate> delegate) {
        steps.push_back("Trash monitor");
        return make(std::move(delegate));
    };
    env.makeStatusItemController = [&] {
        steps.push_back("status item");
        StatusItemEnvironment s;
        s.statusBar = &bar;
        s.mainQueue = &mainLoop;
        s.screen = std::make_shared<ui::RecordingScreen>();
        s.localCenter = &local;
        s.observesDistributedCenter = false;
        s.settingsDefaults = *platform::UserDefaults::suite("io.munvo.pelko.shared");
        auto controller = PelkoAgentStatusItemController::make(std::move(s));
        item = controller->statusItem();
        return controller;
    };
    env.makeStorageDirtyWatcher = [&] {
        steps.push_back("storage watcher");
        StorageDirtyWatcherEnvironment w;
        w.events = events;
        // Every volume gets the same fixed identifier, so the journal does not depend on the
        // machine.
        w.volumeUUID = [](const std::string&) { return std::optional<std::string>("0A1B2C3D-0000-4000-8000-000000000001"); };
        // Every journal date is asked for on the watcher's queue right before it is written.
        w.now = [&] {
            // Each call records whether the item was still in the bar at that moment. Because the
            // clean stop is the last date asked for, the value left at the end is the one for the
            // clean stop.
            itemInTheBarAtLastJournalDate = item && !item->isRemoved();
            return std::chrono::system_clock::now();
        };
        return PelkoAgentStorageDirtyWatcher::make(StorageDashboardService(), store, std::move(w));
    };

    PelkoAgentAppDelegate delegate(env);
    delegate.openURLs({URL::folder("/Applications/Foo.app")});
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(steps, (std::vector<std::string>{"coordinator", "status item", "Trash monitor", "storage watcher"}));
    EXPECT_EQ(opened, std::vector<std::string>{"/Applications/Foo.app"}) << "the queued app, after the watcher started";
    ASSERT_EQ(bar.items().size(), 1u);
    // An empty sync on the watcher's queue returns only after the work queued before it, so the
    // event stream is running by the check below.
    delegate.storageDirtyWatcher()->queue().sync([] {});
    EXPECT_TRUE(events->isRunning());

    // After shutdown the delegate has released the watcher and the controller, the event stream
    // has stopped, and the item has left the bar.
    delegate.applicationWillTerminate();
    EXPECT_EQ(delegate.storageDirtyWatcher(), nullptr);
    EXPECT_EQ(delegate.statusItemController(), nullptr);
    EXPECT_FALSE(events->isRunning());
    EXPECT_TRUE(item->isRemoved());
    EXPECT_TRUE(bar.items().empty());
    const auto journal = store->load();
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->watcherStoppedCleanlyAt);
    EXPECT_TRUE(itemInTheBarAtLastJournalDate) << "the clean stop was written while the item was still in the bar";
    delegate.coordinator()->windowController()->close();
}

// A second takeLock on the same file fails with EWOULDBLOCK while the first holds it. releaseLock
// deletes the file, so the next agent can take a fresh lock.
TEST_F(PelkoAgentShellTest, TheFirstAgentToTakeTheLockKeepsRunningAndAnOrderlyStopLeavesNoLock) {
    auto runtime = PelkoAgentInstance::openRuntimeFolder();
    ASSERT_TRUE(runtime) << runtime.error().description;
    const fs::Folder& folder = *runtime;
    auto first = PelkoAgentInstance::takeLock(folder);
    ASSERT_TRUE(first) << first.error().description;
    auto second = PelkoAgentInstance::takeLock(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, EWOULDBLOCK) << "another agent runs";

    // A lock on a file its holder has already removed keeps nobody out.
    ASSERT_TRUE(fs::remove(folder.path() + "/agent.lock"));
    // The old file has been unlinked, so this lock lands on a new file even though the first lock
    // is still held. first->release() then drops the old one.
    auto third = PelkoAgentInstance::takeLock(folder);
    ASSERT_TRUE(third) << third.error().description;
    first->release();

    PelkoAgentInstance::releaseLock(folder, *third);
    EXPECT_FALSE(fs::exists(folder.path() + "/agent.lock"));
    EXPECT_TRUE(PelkoAgentInstance::takeLock(folder)) << "the next agent runs";
}

// With no listener, the hand-over fails within its 5 s limit. Once a listener runs, the paths
// arrive exactly as sent, quotes and "$(" included.
TEST_F(PelkoAgentShellTest, OpenPathsReachTheRunningAgentThroughItsControlSocket) {
    auto runtime = PelkoAgentInstance::openRuntimeFolder();
    ASSERT_TRUE(runtime) << runtime.error().description;
    const fs::Folder& folder = *runtime;
    ASSERT_TRUE(PelkoAgentInstance::takeLock(folder));
    EXPECT_FALSE(PelkoAgentInstance::handOver(folder, PelkoAgentHandOver::make({"/Applications/Foo.app"}), 5s)) << "no agent listens yet";

    // The listener's callback runs on another thread, so received is shared under this mutex.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::string>> received;
    auto listener = PelkoAgentInstance::listen(folder, [&](std::vector<std::string> paths) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(paths));
        arrived.notify_all();
    });
    ASSERT_TRUE(listener);
    const std::vector<std::string> paths{"/Applications/Foo.app", "/Users/ann/My \"$(x)\" App.app"};
    // Generous: the machine may be loaded.
    EXPECT_TRUE(PelkoAgentInstance::handOver(folder, PelkoAgentHandOver::make(paths), testing::patience));
    // handOver returning true means the callback has already run, so the check needs no further
    // wait.
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, std::vector<std::vector<std::string>>{paths});
}

// Listening starts before the coordinator is made, so a hand-over sent during start-up finds the
// socket and waits for an answer instead of failing.
TEST_F(PelkoAgentShellTest, AnAppHandedOverDuringStartUpWaitsForItInsteadOfFindingNoAgent) {
    auto runtime = PelkoAgentInstance::openRuntimeFolder();
    ASSERT_TRUE(runtime) << runtime.error().description;
    const fs::Folder& folder = *runtime;
    ASSERT_TRUE(PelkoAgentInstance::takeLock(folder));
    std::vector<std::string> steps;
    std::unique_ptr<platform::XPCListener> listener;
    PelkoAgentAppDelegate* shell = nullptr;
    bool handedOver = false;

    auto env = environment(false);
    env.listenForOpenRequests = [&] {
        steps.push_back("listen");
        auto made = PelkoAgentInstance::listen(folder, [&](std::vector<std::string> paths) {
            // The listener thread posts to the main loop, which later calls the delegate through
            // the shell pointer. That pointer is set before launch, and paths is copied because
            // the posted work runs after the callback returns.
            mainLoop.post([&, paths] { shell->openURLs({URL::folder(paths.at(0))}); });
        });
        ASSERT_TRUE(made);
        listener = std::move(*made);
    };
    env.makeCoordinator = [&, make = env.makeCoordinator] {
        steps.push_back("coordinator");
        // Another "--open" while this agent is still starting: generous, the machine may be loaded.
        handedOver = PelkoAgentInstance::handOver(folder, PelkoAgentHandOver::make({"/Applications/Bar.app"}), testing::patience);
        return make();
    };
    PelkoAgentAppDelegate delegate(env);
    shell = &delegate;
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(steps, (std::vector<std::string>{"listen", "coordinator"}));
    EXPECT_TRUE(handedOver);
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"/Applications/Bar.app"});
    // Only this user's processes can even connect.
    auto socket = fs::stat(listener->socketPath());
    ASSERT_TRUE(socket);
    // Mode 0600 gives read and write to the owner alone, and no other permission bits are set.
    EXPECT_EQ(socket->mode & 07777, 0600u);

    // The listener is destroyed first, so no hand-over reaches the delegate while it shuts down.
    listener.reset();
    delegate.applicationWillTerminate();
    delegate.coordinator()->windowController()->close();
}

/// A running agent's control socket in a test root, its apps counted as they are opened, each
/// delivery made as slow as the test asks.
struct PelkoAgentHandOverTest : ::testing::Test {
    testing::MacRoot root;
    fs::Folder folder = PelkoAgentInstance::openRuntimeFolder().value();
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> deliveries;
    std::chrono::milliseconds delay{0};
    bool released = false;  ///< ends every delivery that waits for it
    std::unique_ptr<platform::XPCListener> listener;

    // The callback counts every delivered path and wakes waiters, then holds back its answer,
    // either until release() or for the current delay.
    void listen(bool holdUntilReleased = false) {
        auto made = PelkoAgentInstance::listen(folder, [this, holdUntilReleased](std::vector<std::string> paths) {
            std::unique_lock lock(mutex);
            for (const auto& path : paths) ++deliveries[path];
            changed.notify_all();
            if (holdUntilReleased) {
                changed.wait(lock, [this] { return released; });
            } else {
                // The predicate is always false, so wait_for sleeps the whole delay despite any
                // notification. It also releases the mutex while waiting, so the test thread can
                // read deliveries.
                changed.wait_for(lock, delay, [] { return false; });
            }
        });
        ASSERT_TRUE(made) << made.error().description;
        listener = std::move(*made);
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    // release() comes first, so a callback held by listen(true) can return before the listener is
    // destroyed.
    ~PelkoAgentHandOverTest() override {
        release();
        listener.reset();
    }
};

// Resending the same hand-over object is answered each time but delivers its apps only once. A
// newly made hand-over for Foo counts as new, so Foo ends with 2 deliveries and Bar with 1.
TEST_F(PelkoAgentHandOverTest, AHandOverSentAgainIsAnsweredAgainAndOpensItsAppsOnce) {
    listen();
    const auto handOver = PelkoAgentHandOver::make({"/Applications/Foo.app", "/Applications/Bar.app"});
    // Generous: the machine may be loaded.
    EXPECT_TRUE(PelkoAgentInstance::handOver(folder, handOver, testing::patience));
    EXPECT_TRUE(PelkoAgentInstance::handOver(folder, handOver, testing::patience)) << "the copy is answered too";
    EXPECT_TRUE(PelkoAgentInstance::handOverWithin(folder, handOver, testing::patience));
    EXPECT_TRUE(PelkoAgentInstance::handOver(folder, PelkoAgentHandOver::make({"/Applications/Foo.app"}), testing::patience));
    std::lock_guard lock(mutex);
    EXPECT_EQ(deliveries, (std::map<std::string, int>{{"/Applications/Bar.app", 1}, {"/Applications/Foo.app", 2}}))
        << "a new hand-over of the same app opens it again";
}

// The program waits a while for the running agent's answer, then, when none came, hands the same
// apps over again: an answer that comes just too late must neither open them twice nor be taken
// for a refusal.
TEST_F(PelkoAgentHandOverTest, HandOversAnsweredAtTheEdgeOfTheWaitOpenEachAppOnceAndSayTheyWereTaken) {
    // The answer delay moves around the 200 ms wait in 25 ms steps: i % 5 gives -2 to 2 steps, so
    // the delay is 150, 175, 200, 225 or 250 ms.
    constexpr auto wait = 200ms;
    listen();
    for (int i = 0; i < 20; ++i) {
        const std::string app = "/Applications/App" + std::to_string(i) + ".app";
        SCOPED_TRACE(app);
        {
            std::lock_guard lock(mutex);
            delay = wait + (i % 5 - 2) * wait / 8;  // from a quarter before the end of the wait to a quarter after
        }
        const auto handOver = PelkoAgentHandOver::make({app});
        // When the first call times out, handOverWithin resends the same hand-over. A late answer
        // must count as taken and must not deliver the app a second time, so every app ends with
        // exactly one delivery.
        const bool taken = PelkoAgentInstance::handOver(folder, handOver, wait) ||
                           PelkoAgentInstance::handOverWithin(folder, handOver, testing::patience);
        EXPECT_TRUE(taken);
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(deliveries.size(), 20u);
    for (const auto& [app, count] : deliveries) EXPECT_EQ(count, 1) << app;
}

// A cancelled token ends both kinds of wait with false: handOverWithin retrying with no agent
// listening, and handOver waiting on an agent that holds its answer. The 200 ms timeout shows the
// first wait is still running before the cancel.
TEST_F(PelkoAgentHandOverTest, AStopEndsEveryWaitForTheRunningAgentAtOnce) {
    const auto handOver = PelkoAgentHandOver::make({"/Applications/Foo.app"});
    // No agent answers yet: the sender tries again and again until stopped.
    {
        const auto stop = platform::CancellationToken::make();
        auto waiting = std::async(std::launch::async, [&] { return PelkoAgentInstance::handOverWithin(folder, handOver, 600s, stop); });
        EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
        stop.cancel();
        // Generous, yet far below the bound: the machine may be loaded.
        ASSERT_EQ(waiting.wait_for(testing::patience), std::future_status::ready);
        EXPECT_FALSE(waiting.get());
    }
    // An agent that takes the request and does not answer.
    listen(true);
    const auto stop = platform::CancellationToken::make();
    auto waiting = std::async(std::launch::async, [&] { return PelkoAgentInstance::handOver(folder, handOver, 600s, stop); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, testing::patience, [this] { return !deliveries.empty(); }));
    }
    stop.cancel();
    ASSERT_EQ(waiting.wait_for(testing::patience), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
}

// Every argument after "--open" is a path, even one that starts with "--". There are none when the
// flag is missing or comes last.
TEST(PelkoAgentInstanceTest, TheOpenFlagTakesEveryArgumentAfterIt) {
    EXPECT_EQ(PelkoAgentInstance::openPaths({"PelkoAgent", "--open", "/A.app", "--x", "B.app"}),
              (std::vector<std::string>{"/A.app", "--x", "B.app"}));
    EXPECT_TRUE(PelkoAgentInstance::openPaths({"PelkoAgent"}).empty());
    EXPECT_TRUE(PelkoAgentInstance::openPaths({"PelkoAgent", "--open"}).empty());
}

}  // namespace
}  // namespace pelko::agent
