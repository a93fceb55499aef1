/*
 * Exercises the inotify backend against a test root: flags and identifiers, ignored paths, new and
 * moved folders, replay, invalidation and missing paths. The fixture creates and starts a stream
 * on the serial queue and collects every batch under a mutex, and flush() makes the stream hand
 * over what the kernel holds. Expectations use flags merged per path over all batches, since
 * merging and batch boundaries vary with timing.
 */
#include "platform/fsevents/InotifyFSEvents.hpp"

#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace pelko::platform {
namespace {

namespace F = FSEventFlag;

/// A stream over the test home whose batches are collected; flush() hands over everything the
/// kernel holds and returns once the queue has delivered it.
struct InotifyFSEventsTest : ::testing::Test {
    testing::MacRoot root;
    InotifyFSEvents events;
    SerialQueue queue{"test.inotify"};
    std::mutex mutex;
    std::vector<FSEventBatch> batches;
    std::unique_ptr<FSEventStream> stream;

    std::unique_ptr<FSEventStream> makeStream(FSEventStreamOptions options) {
        return events.createStream(options, queue, [this](const FSEventBatch& batch) {
            std::lock_guard lock(mutex);
            batches.push_back(batch);
        });
    }
    void startStream(FSEventStreamOptions options) {
        stream = makeStream(std::move(options));
        ASSERT_TRUE(stream);
        ASSERT_TRUE(queue.sync([&] { return stream->start(); }));
    }
    // The second sync waits for the delivery task flushAsync posted, which runs before it on the
    // serial queue.
    FSEventStreamEventId flush() {
        const auto id = queue.sync([&] { return stream->flushAsync(); });
        queue.sync([] {});
        return id;
    }
    /// Flags by path over every batch so far (or'ed together), and the largest identifier.
    std::map<std::string, std::uint32_t> flagsByPath(FSEventStreamEventId* largest = nullptr) {
        std::lock_guard lock(mutex);
        std::map<std::string, std::uint32_t> out;
        for (const auto& batch : batches) {
            // Each batch must be whole, since the loop below indexes paths, flags and identifiers
            // by count.
            EXPECT_EQ(batch.paths.size(), batch.count);
            for (std::size_t i = 0; i < batch.count; ++i) {
                out[batch.paths[i]] |= batch.flags[i];
                if (largest) *largest = std::max(*largest, batch.eventIds[i]);
            }
        }
        return out;
    }
    void tearDownStream() {
        if (stream) queue.sync([&] { stream->invalidate(); });
    }
    // Invalidates on the queue before the members are destroyed, so no callback runs into a
    // fixture being torn down.
    ~InotifyFSEventsTest() override { tearDownStream(); }
};

TEST_F(InotifyFSEventsTest, ReportsChangesBelowTheWatchedFolderWithMacFlagsAndRisingIdentifiers) {
    root.createFile("/Users/tester/Documents/old.txt", "x");
    root.createFile("/Users/tester/Documents/gone.txt", "x");
    const auto before = events.currentEventId();
    EXPECT_NE(before, 0u);
    startStream({.paths = {"/Users/tester"}});

    root.createFile("/Users/tester/Documents/new.txt", "hello");
    // Rewriting old.txt and then moving it makes one path carry both modified and renamed.
    root.createFile("/Users/tester/Documents/old.txt", "changed");
    ASSERT_TRUE(fs::remove("/Users/tester/Documents/gone.txt").ok());
    ASSERT_TRUE(fs::move("/Users/tester/Documents/old.txt", "/Users/tester/moved.txt").ok());
    const auto flushed = flush();

    FSEventStreamEventId largest = 0;
    auto flags = flagsByPath(&largest);
    EXPECT_TRUE(flags["/Users/tester/Documents/new.txt"] & F::itemCreated);
    EXPECT_TRUE(flags["/Users/tester/Documents/new.txt"] & F::itemIsFile);
    EXPECT_TRUE(flags["/Users/tester/Documents/old.txt"] & F::itemModified);
    EXPECT_TRUE(flags["/Users/tester/Documents/old.txt"] & F::itemRenamed);
    EXPECT_TRUE(flags["/Users/tester/Documents/gone.txt"] & F::itemRemoved);
    EXPECT_TRUE(flags["/Users/tester/moved.txt"] & F::itemRenamed);
    EXPECT_GT(largest, before);
    // flushAsync answers the identifier of the last event queued, the largest delivered, and the
    // process-wide counter holds the same value.
    EXPECT_EQ(flushed, largest);
    EXPECT_EQ(events.currentEventId(), largest);
}

TEST_F(InotifyFSEventsTest, IgnoredFoldersReportNothingEvenWhenCreatedLater) {
    const std::string own = "/Users/tester/Library/Application Support/Pelko";
    root.createDirectory("/Users/tester/Library/Application Support");
    startStream({.paths = {"/Users/tester"}, .ignoredPaths = {own}});

    root.createFile(own + "/Cache/storage-dirty-state.json", "{}");
    root.createFile(own + "/Cache/more.json", "{}");
    // PelkoOther shares its text prefix with the ignored folder but is not below it, so it must
    // still be reported.
    root.createFile("/Users/tester/Library/Application Support/PelkoOther/x", "x");
    flush();

    auto flags = flagsByPath();
    for (const auto& [path, _] : flags) EXPECT_FALSE(fs::isSameOrDescendant(path, own)) << path;
    EXPECT_TRUE(flags.count("/Users/tester/Library/Application Support/PelkoOther/x"));
}

TEST_F(InotifyFSEventsTest, ItemsMadeInANewFolderBeforeItsWatchAreReported) {
    startStream({.paths = {"/Users/tester"}});
    // Made in one go, so most of it exists before the stream sees the folder.
    for (int i = 0; i < 50; ++i) root.createFile("/Users/tester/Projects/a/b/f" + std::to_string(i), "x");
    flush();
    // A file made after the first flush shows that the new folder got its own watch.
    root.createFile("/Users/tester/Projects/a/b/late", "x");
    flush();

    auto flags = flagsByPath();
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(flags.count("/Users/tester/Projects/a/b/f" + std::to_string(i))) << i;
    EXPECT_TRUE(flags["/Users/tester/Projects/a/b"] & F::itemIsDir);
    EXPECT_TRUE(flags["/Users/tester/Projects/a/b/late"] & F::itemCreated) << "the new folder is watched";
}

TEST_F(InotifyFSEventsTest, AFolderMovedAwayNoLongerReportsUnderItsOldPath) {
    root.createDirectory("/Users/tester/Work/inner");
    root.createDirectory("/elsewhere");
    startStream({.paths = {"/Users/tester"}});
    ASSERT_TRUE(fs::move("/Users/tester/Work", "/elsewhere/Work").ok());
    flush();
    // /elsewhere is not watched, so only a watch left under the old path could report this file.
    root.createFile("/elsewhere/Work/inner/after", "x");
    flush();

    auto flags = flagsByPath();
    EXPECT_TRUE(flags["/Users/tester/Work"] & F::itemRenamed);
    EXPECT_FALSE(flags.count("/Users/tester/Work/inner/after"));
}

TEST_F(InotifyFSEventsTest, AReplayRequestGetsOneFullRefreshEventBecauseThereIsNoHistory) {
    // 42 is far below a counter that starts at wall-clock microseconds, so this asks for a replay.
    startStream({.paths = {"/Users/tester"}, .sinceWhen = 42});
    // Waits for the batch that start posted to the queue.
    queue.sync([] {});
    std::lock_guard lock(mutex);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].count, 1u);
    EXPECT_EQ(batches[0].paths[0], "/Users/tester");
    EXPECT_EQ(batches[0].flags[0], F::mustScanSubDirs | F::userDropped | F::historyDone);
}

TEST_F(InotifyFSEventsTest, NothingIsDeliveredAfterInvalidate) {
    startStream({.paths = {"/Users/tester"}});
    root.createFile("/Users/tester/a", "x");
    queue.sync([&] { stream->invalidate(); });
    root.createFile("/Users/tester/b", "x");
    // After invalidate flushAsync neither reads nor queues, so both calls answer the same
    // identifier.
    EXPECT_EQ(queue.sync([&] { return stream->flushAsync(); }), queue.sync([&] { return stream->flushAsync(); }));
    queue.sync([] {});
    EXPECT_FALSE(flagsByPath().count("/Users/tester/b"));
}

TEST_F(InotifyFSEventsTest, AMissingWatchedFolderIsSkipped) {
    // Watching the missing folder fails with an error other than running out, so it is skipped and
    // start still succeeds.
    startStream({.paths = {"/Users/tester/missing", "/Users/tester"}});
    root.createFile("/Users/tester/a", "x");
    flush();
    EXPECT_TRUE(flagsByPath().count("/Users/tester/a"));
}

}  // namespace
}  // namespace pelko::platform
