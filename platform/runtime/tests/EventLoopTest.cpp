/*
 * Tests for EventLoop. The thread that calls run() executes posted work in order until stop().
 * Other threads reach the loop through queue().sync, while sync from the loop's own work throws
 * QueueDeadlockError. runUntil and runFor are bounded by time on the loop's clock, and postToMain
 * reaches the main loop.
 */
#include "platform/runtime/EventLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/runtime/TestClock.hpp"
#include "testing/ClockDriver.hpp"
#include "testing/Patience.hpp"

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopTest, RunsPostedWorkOnItsThreadUntilStopped) {
    EventLoop loop;
    std::vector<int> order;
    std::thread::id workThread;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) loop.post([&, i] { order.push_back(i); });
        loop.post([&] {
            workThread = std::this_thread::get_id();
            // isCurrent is true only on the thread inside run(); after run returns it is false
            // again.
            EXPECT_TRUE(loop.isCurrent());
            loop.stop();
        });
    });
    loop.run();
    poster.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(workThread, std::this_thread::get_id());
    EXPECT_FALSE(loop.isCurrent());
}

TEST(EventLoopTest, SyncFromAnotherThreadRunsOnTheLoopAndSyncOnTheLoopFails) {
    EventLoop loop;
    std::atomic<bool> answered{false};
    std::thread other([&] {
        auto id = loop.queue().sync([] { return std::this_thread::get_id(); });
        EXPECT_NE(id, std::this_thread::get_id());
        answered = true;
    });
    // The other thread's sync blocks until the loop runs its job, so this thread must keep pumping
    // the loop until the answer arrives.
    EXPECT_TRUE(loop.runUntil([&] { return answered.load(); }, testing::patience));
    other.join();

    bool refused = false;
    loop.post([&] {
        try {
            // The loop is already running this item, so waiting for another job on it would never
            // end; sync throws instead.
            loop.queue().sync([] {});
        } catch (const QueueDeadlockError&) {
            refused = true;
        }
    });
    // Runs the posted item here, on the calling thread, and returns without blocking.
    loop.runPending();
    EXPECT_TRUE(refused);
}

TEST(EventLoopTest, RunUntilGivesUpAtTheTimeLimit) {
    EventLoop loop;
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
    EXPECT_TRUE(loop.runUntil([] { return true; }, 1h));
}

TEST(EventLoopTest, RunForRunsDelayedWorkAndTimers) {
    auto clock = std::make_shared<TestClock>();
    EventLoop loop(clock);
    int ticks = 0;
    bool delayed = false;
    loop.queue().asyncAfter(10ms, [&] { delayed = true; });
    auto timer = loop.queue().scheduleTimer(5ms, 5ms, 1ms, [&] { ++ticks; });
    const auto start = clock->now();
    // On a TestClock the 60 ms of runFor pass only as the clock moves. The delayed item at 10 ms
    // and timer ticks from 5 ms are due within that span.
    testing::drive(*clock, [&] { loop.runFor(60ms); });
    timer->cancel();
    EXPECT_TRUE(delayed);
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(clock->now() - start, 60ms) << "the run ends when its time is up";
}

TEST(EventLoopTest, RunPendingOnTestClockRunsOnlyDueWork) {
    auto clock = std::make_shared<TestClock>();
    EventLoop loop(clock);
    std::vector<std::string> ran;
    loop.post([&] { ran.push_back("now"); });
    loop.queue().asyncAfter(5s, [&] { ran.push_back("later"); });
    // Only the item posted for now is due; the one for 5 s stays queued until the clock reaches
    // it.
    EXPECT_EQ(loop.runPending(), 1);
    clock->advance(5s);
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "later"}));
}

TEST(EventLoopTest, StopBeforeRunEndsTheNextRun) {
    EventLoop loop;
    loop.stop();
    // A stop requested before run is kept, so this run ends without blocking.
    loop.run();  // returns at once
    SUCCEED();
}

TEST(EventLoopTest, PostToMainReachesTheMainLoop) {
    bool ran = false;
    // The other thread has exited before the main loop is pumped, so the posted work waits queued
    // until runUntil runs it.
    std::thread([&] { postToMain([&] { ran = true; }); }).join();
    EXPECT_TRUE(EventLoop::main().runUntil([&] { return ran; }, testing::patience));
}

}  // namespace
}  // namespace pelko::platform
