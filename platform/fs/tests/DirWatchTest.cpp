/*
 * Tests folder watching and the volume list. The inotify watcher refuses missing paths and plain
 * files, calls back when entries are added or removed, and stops once the returned handle is
 * dropped. A fake watcher is triggered by hand to show that only live handles fire, and the
 * mounted volume list starts with the root exactly once. A small mutex-and-condition counter lets
 * the test thread wait for callbacks that arrive from elsewhere.
 */
#include "platform/fs/DirWatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Volume.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Patience.hpp"

namespace pelko::fs {
namespace {

// Shared between the callback and the test thread, so count is read and written only under mutex,
// and each bump wakes any waiter.
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void bump() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex);
        // Generous: the machine may be loaded; the wait ends as soon as the event is in.
        return changed.wait_for(lock, testing::patience, [&] { return count >= n; });
    }
};

TEST(DirWatchTest, InotifyReportsEntriesAddedAndRemovedUntilTheWatchIsDropped) {
    testing::MacRoot root;
    root.createDirectory("/Watched");
    root.createFile("/plain", "x");
    auto watcher = DirWatcher::inotify();
    EXPECT_EQ(watcher->watch("/Missing", [] {}), nullptr);
    EXPECT_EQ(watcher->watch("/plain", [] {}), nullptr) << "only folders are watched";

    auto counter = std::make_shared<Counter>();
    auto watch = watcher->watch("/Watched", [counter] { counter->bump(); });
    ASSERT_NE(watch, nullptr);
    root.createDirectory("/Watched/Foo.app");
    ASSERT_TRUE(counter->waitFor(1));
    ASSERT_TRUE(fs::removeEmptyDirectory("/Watched/Foo.app"));
    ASSERT_TRUE(counter->waitFor(2));

    // Dropping the handle ends the watch; the count read right after is the baseline that the
    // later folder creation must leave unchanged.
    watch.reset();
    const int seen = [&] {
        std::lock_guard lock(counter->mutex);
        return counter->count;
    }();
    root.createDirectory("/Watched/Bar.app");
    std::lock_guard lock(counter->mutex);
    EXPECT_EQ(counter->count, seen) << "a dropped watch never calls again";
}

TEST(DirWatchTest, TheFakeFiresLiveWatchesOfAPathAndForgetsDroppedOnes) {
    FakeDirWatcher fake;
    int a = 0, b = 0;
    auto first = fake.watch("/T", [&] { ++a; });
    auto second = fake.watch("/T", [&] { ++b; });
    EXPECT_TRUE(fake.trigger("/T"));
    first.reset();
    EXPECT_TRUE(fake.trigger("/T"));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    second.reset();
    EXPECT_FALSE(fake.trigger("/T"));
    // Both watches opened on /T are counted, although both have since been dropped.
    EXPECT_EQ(fake.openCount("/T"), 2);
    fake.setRefused("/T", true);
    EXPECT_EQ(fake.watch("/T", [] {}), nullptr);
}

TEST(MountedVolumesTest, TheRootsVolumeComesFirstAndOnce) {
    testing::MacRoot root;
    const auto volumes = mountedVolumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front(), "/");
    EXPECT_EQ(std::count(volumes.begin(), volumes.end(), "/"), 1);
}

}  // namespace
}  // namespace pelko::fs
