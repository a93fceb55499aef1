/*
 * Runs the watcher on the real inotify service over a temporary home, with the test clock driving
 * debounce and heartbeats. FlushableInotify wraps the service so the test can make the running
 * stream deliver what the kernel already holds instead of waiting out the stream latency. The
 * fixture starts a watcher, hands events over on the watcher's queue, advances the clock and reads
 * the journal back. The tests check that each burst of thousands of creations gives one commit per
 * quiet period, and that an idle watcher changes nothing but the heartbeat.
 */
#include "agent/watcher/PelkoAgentStorageDirtyWatcher.hpp"

#include "platform/fsevents/InotifyFSEvents.hpp"
#include "platform/runtime/TestClock.hpp"
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using namespace std::chrono_literals;
using Watcher = PelkoAgentStorageDirtyWatcher;
using Store = PelkoStorageDirtyStateStore;
using Cat = StorageCategoryID;

/// The inotify service, with a way for the test to hand over at once what the kernel holds for
/// the running stream (instead of waiting out the stream's latency).
class FlushableInotify final : public platform::FSEvents {
public:
    platform::FSEventStreamEventId currentEventId() override { return inner_.currentEventId(); }
    std::unique_ptr<platform::FSEventStream> createStream(const platform::FSEventStreamOptions& options,
                                                          platform::SerialQueue& queue,
                                                          platform::FSEventCallback callback) override {
        auto stream = inner_.createStream(options, queue, std::move(callback));
        if (!stream) return nullptr;
        // Each stream is wrapped so that it becomes the flush target only once it has started.
        return std::make_unique<Tracked>(std::move(stream), current_);
    }
    /// On the watcher's queue.
    void flushRunningStream() {
        if (current_) current_->flushAsync();
    }

private:
    class Tracked final : public platform::FSEventStream {
    public:
        Tracked(std::unique_ptr<platform::FSEventStream> inner, platform::FSEventStream*& current)
            : inner_(std::move(inner)), current_(current) {}
        // Invalidating on destruction keeps current_ from pointing at a stream that no longer
        // exists.
        ~Tracked() override { invalidate(); }
        bool start() override {
            if (!inner_->start()) return false;
            current_ = inner_.get();
            return true;
        }
        void invalidate() override {
            // current_ is cleared only when it is this stream's, so invalidating an old stream
            // after a newer one started leaves the newer one flushable.
            if (current_ == inner_.get()) current_ = nullptr;
            inner_->invalidate();
        }
        platform::FSEventStreamEventId flushAsync() override { return inner_->flushAsync(); }

    private:
        std::unique_ptr<platform::FSEventStream> inner_;
        // A reference to FlushableInotify::current_: a Tracked stream must not outlive the service
        // that created it.
        platform::FSEventStream*& current_;
    };

    platform::InotifyFSEvents inner_;
    platform::FSEventStream* current_ = nullptr;  ///< touched on the watcher's queue only
};

struct PelkoAgentStorageDirtyWatcherInotifyTest : ::testing::Test {
    testing::MacRoot root{{.home = "/tmp/h"}};
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<FlushableInotify> events = std::make_shared<FlushableInotify>();
    std::shared_ptr<Store> store = std::make_shared<Store>(Store::defaultURL());
    std::shared_ptr<Watcher> watcher;

    // The watcher is released in the destructor body, before any member such as the temporary root
    // or the store is destroyed.
    ~PelkoAgentStorageDirtyWatcherInotifyTest() override { watcher.reset(); }

    void startWatcher() {
        Watcher::Environment environment;
        environment.events = events;
        environment.clock = clock;
        environment.volumeUUID = [](const std::string&) {
            // A fixed answer, so a start never fails on the volume lookup.
            return std::optional<std::string>("0A1B2C3D-0000-4000-8000-000000000001");
        };
        watcher = Watcher::make(StorageDashboardService(), store, environment);
        watcher->start();
        // Runs the start work due now, then waits until the queue has processed it.
        clock->advance(0s);
        watcher->queue().sync([] {});
    }
    /// Everything the kernel has reported so far has reached the watcher.
    void handOverEvents() {
        // The flush runs on the queue because current_ is touched only there. The second sync
        // drains what the flush put on the queue before the journal is read.
        watcher->queue().sync([&] { events->flushRunningStream(); });
        watcher->queue().sync([] {});
    }
    void advance(platform::Clock::Duration d) {
        clock->advance(d);
        watcher->queue().sync([] {});
    }
    PelkoStorageDirtyState journal() {
        auto state = store->load();
        EXPECT_TRUE(state);
        return state ? *state : PelkoStorageDirtyState{};
    }
};

TEST_F(PelkoAgentStorageDirtyWatcherInotifyTest, BurstsOfFileEventsGiveOneCommitPerQuietPeriod) {
    startWatcher();
    ASSERT_TRUE(watcher->snapshot().streamRunning);
    // The ready commit counts once for documents.
    EXPECT_EQ(journal().categories.at(Cat::documents).eventCount, 1);

    constexpr int bursts = 5, filesPerBurst = 2000;
    for (int burst = 0; burst < bursts; ++burst) {
        SCOPED_TRACE(burst);
        const auto before = journal();
        for (int i = 0; i < filesPerBurst; ++i) {
            root.createFile("/tmp/h/Inbox/b" + std::to_string(burst) + "/f" + std::to_string(i), "x");
        }
        handOverEvents();
        EXPECT_EQ(journal(), before) << "nothing is written inside the quiet period";
        // One second of quiet meets the commit debounce, so the count is 1 for the ready commit
        // plus one per burst; for example, burst 0 ends at 2.
        advance(1s);
        const auto after = journal();
        EXPECT_EQ(after.categories.at(Cat::documents).eventCount, burst + 2);
        EXPECT_EQ(after.categories.at(Cat::documents).reason, "filesystem-events");
        EXPECT_GT(after.lastProcessedEventId, before.lastProcessedEventId);
    }

    // The journal's own writes are no events: nothing more is committed.
    const auto settled = journal();
    handOverEvents();
    advance(5s);
    EXPECT_EQ(journal(), settled);
}

TEST_F(PelkoAgentStorageDirtyWatcherInotifyTest, AnIdleWatcherWritesOnlyTheReadyCommitAndHeartbeats) {
    startWatcher();
    const auto ready = journal();
    // Ninety seconds passes the first heartbeat, due 60 s after ready with a 30 s leeway, but
    // brings no other commit.
    for (int second = 0; second < 90; ++second) {
        handOverEvents();
        advance(1s);
    }
    const auto state = journal();
    EXPECT_EQ(state.categories, ready.categories);
    EXPECT_EQ(state.lastProcessedEventId, ready.lastProcessedEventId);
    EXPECT_EQ(state.checkpointRecordedAt, ready.checkpointRecordedAt);
    EXPECT_TRUE(state.lastWatcherHeartbeatAt);
}

}  // namespace
}  // namespace pelko
