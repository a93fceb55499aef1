/*
 * Tests TrashMonitor against a fake file-system root, a fake directory watcher, a test clock and a
 * main event loop that runs only when a test drains it. The fixture wires these into a
 * TrashMonitor::Environment, starts the monitor and waits on its queue so the first scan and watch
 * setup are done before any check. advance then moves the clock, runs whatever the monitor posted
 * to the main loop and collects what the delegate received. The cases cover the 250 ms report
 * delay, the poll at 5 s and then every 30 s, following volume mounts, retrying refused watches
 * and silence after the delegate is gone, plus the free functions isInTrash and trashFolderURLs.
 */
#include "agent/shell/TrashMonitor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/fs/FileSystem.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/runtime/TestClock.hpp"
#include "platform/workspace/Trash.hpp"
#include "platform/workspace/VolumeMounts.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Patience.hpp"

namespace pelko::agent {
namespace {

using namespace std::chrono_literals;

/// Records deliveries and the thread they arrived on.
class RecordingDelegate final : public TrashMonitorDelegate {
public:
    // Stores the path and the calling thread under the mutex and notifies while still holding it,
    // so a waiter checking paths cannot miss the delivery.
    void trashMonitorDidDetectApp(const URL& appURL) override {
        std::lock_guard lock(mutex);
        paths.push_back(appURL.path());
        threads.push_back(std::this_thread::get_id());
        arrived.notify_all();
    }
    // Clears only paths; threads keeps growing across calls, so a thread check sees every delivery
    // since the test began.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(paths, {});
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> paths;
    std::vector<std::thread::id> threads;
};

// Per-user volume Trash folders are named by the numeric uid, so the expected path must use the
// real uid of the test process.
const std::string uid = std::to_string(::getuid());
const std::string homeTrash = "/Users/ann/.Trash";
const std::string volumeTrash = "/Volumes/Ext/.Trashes/" + uid;

class TrashMonitorTest : public ::testing::Test {
protected:
    // The home Trash exists in every test before the monitor starts.
    TrashMonitorTest() { root.createDirectory(homeTrash, 0700); }

    std::shared_ptr<TrashMonitor> start() {
        TrashMonitor::Environment env;
        env.watcher = watcher;
        // The monitor may call this from its own queue while setVolumes writes from the test
        // thread, hence the shared mutex.
        env.mountedVolumes = [this] {
            std::lock_guard lock(volumesMutex);
            return volumes;
        };
        env.workspaceCenter = &workspace;
        env.clock = clock;
        // Work lands in mainLoop, which only runs inside advance or runPending, so deliveries
        // happen on the test thread at a moment the test chooses.
        env.postToMain = [this](std::function<void()> work) { mainLoop.post(std::move(work)); };
        auto monitor = TrashMonitor::create(delegate, env);
        monitor->start();
        // An empty sync returns only after the work that start queued has run.
        monitor->queue().sync([] {});
        return monitor;
    }

    /// Moves the monitor's time on, then runs what it handed to the main queue.
    std::vector<std::string> advance(platform::Clock::Duration d) {
        // The clock moves first so that due timers fire and post to the main loop; runPending then
        // performs those posts before the reports are collected.
        clock->advance(d);
        mainLoop.runPending();
        return delegate->take();
    }

    void setVolumes(std::vector<std::string> list, std::string_view notification) {
        {
            std::lock_guard lock(volumesMutex);
            volumes = std::move(list);
        }
        // The list is swapped before the notification is posted, so any refresh it causes reads
        // the new volumes.
        workspace.post(std::string(notification));
    }

    testing::MacRoot root{{.home = "/Users/ann"}};
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<fs::FakeDirWatcher> watcher = std::make_shared<fs::FakeDirWatcher>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    platform::NotificationCenter workspace;
    platform::EventLoop mainLoop;
    std::mutex volumesMutex;
    std::vector<std::string> volumes{"/"};
};

TEST_F(TrashMonitorTest, ANewAppFolderIsReportedOnceAQuarterSecondAfterTheEventOnTheMainQueue) {
    root.createDirectory(homeTrash + "/Old.app");
    auto monitor = start();
    EXPECT_EQ(watcher->watchedFolders(), std::vector<std::string>{homeTrash});
    EXPECT_TRUE(advance(250ms).empty()) << "apps already in the Trash at start are not reported";

    // Of the entries added below, only New.app and Shout.APP are expected: the extension matches
    // regardless of case, while a regular file, a dot-prefixed name and a symlink to an app
    // elsewhere are not reported.
    root.createDirectory(homeTrash + "/New.app");
    root.createDirectory(homeTrash + "/Shout.APP");
    root.createFile(homeTrash + "/Plain.app", "not a bundle");
    root.createDirectory(homeTrash + "/.Hidden.app");
    root.createDirectory("/Applications/Real.app");
    root.createSymlink(homeTrash + "/Real.app", "/Applications/Real.app");
    ASSERT_TRUE(watcher->trigger(homeTrash));

    // Nothing at 249 ms and both apps at 250 ms pins the delay to exactly a quarter second after
    // the event.
    EXPECT_TRUE(advance(249ms).empty());
    EXPECT_EQ(advance(1ms), (std::vector<std::string>{homeTrash + "/New.app", homeTrash + "/Shout.APP"}));
    // Both deliveries ran on the test thread because postToMain routes through mainLoop.
    EXPECT_EQ(delegate->threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));

    // A burst of events rescans once per event; nothing is new any more.
    watcher->trigger(homeTrash);
    watcher->trigger(homeTrash);
    EXPECT_TRUE(advance(250ms).empty());
    monitor->stop();
}

TEST_F(TrashMonitorTest, AnAppPutBackAndTrashedAgainIsReportedAgain) {
    root.createDirectory("/Applications");
    auto monitor = start();
    advance(250ms);
    root.createDirectory(homeTrash + "/Foo.app");
    watcher->trigger(homeTrash);
    EXPECT_EQ(advance(250ms), std::vector<std::string>{homeTrash + "/Foo.app"});

    // Once the app leaves the Trash the monitor no longer counts it as seen, so trashing it again
    // yields a second report.
    ASSERT_TRUE(fs::move(homeTrash + "/Foo.app", "/Applications/Foo.app"));
    watcher->trigger(homeTrash);
    EXPECT_TRUE(advance(250ms).empty());
    ASSERT_TRUE(fs::move("/Applications/Foo.app", homeTrash + "/Foo.app"));
    watcher->trigger(homeTrash);
    EXPECT_EQ(advance(250ms), std::vector<std::string>{homeTrash + "/Foo.app"});
    monitor->stop();
}

TEST_F(TrashMonitorTest, ThePollCatchesAMissedEventAtFiveSecondsThenEveryThirty) {
    auto monitor = start();
    advance(250ms);
    root.createDirectory(homeTrash + "/Quiet.app");
    // Time since start is 250 + 4000 = 4250 ms, so nothing yet; 750 ms more reaches 5000 ms, where
    // the first poll finds the app without any watcher event.
    EXPECT_TRUE(advance(4s).empty());
    EXPECT_EQ(advance(750ms), std::vector<std::string>{homeTrash + "/Quiet.app"});

    root.createDirectory(homeTrash + "/Later.app");
    // The next poll is 30 s after the first: 29 s gives 34 s since start with nothing, and 1 s
    // more reaches 35 s.
    EXPECT_TRUE(advance(29s).empty());
    EXPECT_EQ(advance(1s), std::vector<std::string>{homeTrash + "/Later.app"});
    monitor->stop();
}

TEST_F(TrashMonitorTest, VolumesFollowMountsAndUnmounts) {
    root.createDirectory(volumeTrash + "/Before.app");
    auto monitor = start();
    EXPECT_EQ(watcher->watchedFolders(), std::vector<std::string>{homeTrash});

    setVolumes({"/", "/Volumes/Ext"}, platform::VolumeMounts::didMountNotification);
    // Lets the monitor's queue finish handling the mount notification before the watched folders
    // are checked.
    monitor->queue().sync([] {});
    EXPECT_EQ(watcher->watchedFolders(), (std::vector<std::string>{homeTrash, volumeTrash}));
    EXPECT_TRUE(advance(250ms).empty()) << "apps already on a volume that is mounted are not reported";

    root.createDirectory(volumeTrash + "/After.app");
    watcher->trigger(volumeTrash);
    EXPECT_EQ(advance(250ms), std::vector<std::string>{volumeTrash + "/After.app"});

    setVolumes({"/"}, platform::VolumeMounts::didUnmountNotification);
    monitor->queue().sync([] {});
    EXPECT_EQ(watcher->watchedFolders(), std::vector<std::string>{homeTrash}) << "the volume's watch is closed";
    // The volume Trash was opened just once while it was mounted, not reopened.
    EXPECT_EQ(watcher->openCount(volumeTrash), 1);

    monitor->stop();
    // stop closes every remaining watch, including the home Trash.
    EXPECT_TRUE(watcher->watchedFolders().empty());
}

TEST_F(TrashMonitorTest, AFolderThatCannotBeWatchedIsTriedAgainAtTheNextRefresh) {
    // The first watch attempt is refused; a later mount notification, even with the volume list
    // unchanged, makes the monitor try the home Trash again.
    watcher->setRefused(homeTrash, true);
    auto monitor = start();
    EXPECT_TRUE(watcher->watchedFolders().empty());
    watcher->setRefused(homeTrash, false);
    setVolumes({"/"}, platform::VolumeMounts::didMountNotification);
    monitor->queue().sync([] {});
    EXPECT_EQ(watcher->watchedFolders(), std::vector<std::string>{homeTrash});
    monitor->stop();
}

TEST_F(TrashMonitorTest, NothingIsDeliveredOnceTheDelegateIsGone) {
    auto monitor = start();
    advance(250ms);
    root.createDirectory(homeTrash + "/Foo.app");
    watcher->trigger(homeTrash);
    // The test drops its reference to the delegate before the 250 ms mark; a result of zero means
    // no work reached the main loop at all.
    delegate.reset();
    clock->advance(250ms);
    EXPECT_EQ(mainLoop.runPending(), 0);
    monitor->stop();
}

TEST_F(TrashMonitorTest, MembershipUsesCanonicalParentsAndASlashBoundary) {
    root.createDirectory("/Users/ann/.TrashOld/Foo.app");
    root.createDirectory(homeTrash + "/Foo.app/Contents");
    root.createSymlink("/Users/linked", "/Users/ann");
    root.createSymlink("/Users/ann/Desktop", homeTrash);
    root.createSymlink("/Users/ann/Shortcut.app", homeTrash + "/Foo.app");
    struct Case {
        const char* path;
        bool inTrash;
    };
    // The Trash itself and anything beneath it count, a ".." step is resolved, and .TrashOld and
    // .Tras fail because matching needs a whole path component rather than a string prefix.
    const Case cases[] = {
        {"/Users/ann/.Trash", true},
        {"/Users/ann/.Trash/Foo.app", true},
        {"/Users/ann/.Trash/Foo.app/Contents/Info.plist", true},
        {"/Users/ann/.Trash/../.Trash/Foo.app", true},
        {"/Users/ann/.TrashOld/Foo.app", false},
        {"/Users/ann/.Tras", false},
        {"/Users/linked/.Trash/Foo.app", true},      // a linked home still finds its Trash
        {"/Users/ann/Desktop/Foo.app", true},         // a linked folder above the item is resolved
        {"/Users/ann/Shortcut.app", false},           // the item itself is a link outside the Trash
        {"/Applications/Foo.app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::isInTrash(URL::folder(c.path)), c.inTrash) << c.path;
}

TEST_F(TrashMonitorTest, TrashFoldersAreTheExistingOnesSortedOnce) {
    root.createDirectory(volumeTrash);
    root.createDirectory("/.Trashes/" + uid);
    std::vector<std::string> paths;
    // The duplicate Ext volume adds no second entry and the missing None volume adds none; the
    // home Trash appears even though no volume names it, and the result comes back in sorted path
    // order.
    for (const auto& url : platform::trashFolderURLs({"/", "/Volumes/Ext", "/Volumes/Ext", "/Volumes/None"})) {
        EXPECT_TRUE(url.hasDirectoryPath());
        paths.push_back(url.path());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/.Trashes/" + uid, homeTrash, volumeTrash}));
}

TEST_F(TrashMonitorTest, RealInotifyReportsAnAppMovedIntoTheTrash) {
    // Watcher and clock are left unset here, so the monitor runs with whatever it uses by default
    // and the wait below is in real time.
    TrashMonitor::Environment env;
    env.mountedVolumes = [] { return std::vector<std::string>{"/"}; };
    env.workspaceCenter = &workspace;
    env.postToMain = [this](std::function<void()> work) { mainLoop.post(std::move(work)); };
    auto monitor = TrashMonitor::create(delegate, env);
    monitor->start();
    monitor->queue().sync([] {});
    ASSERT_EQ(monitor->watchedPaths(), std::vector<std::string>{homeTrash});

    root.createDirectory("/Applications/Foo.app/Contents");
    ASSERT_TRUE(fs::move("/Applications/Foo.app", homeTrash + "/Foo.app"));
    // Generous: the machine may be loaded; the wait ends as soon as the delivery ran.
    ASSERT_TRUE(mainLoop.runUntil([&] { return !delegate->paths.empty(); }, testing::patience));
    EXPECT_EQ(delegate->take(), std::vector<std::string>{homeTrash + "/Foo.app"});
    monitor->stop();
}

}  // namespace
}  // namespace pelko::agent
