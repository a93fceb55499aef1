/*
 * Tests for SerialQueue. Work runs in submission order on one thread the queue owns. sync returns
 * results and rethrows, and sync from the queue's own work throws QueueDeadlockError naming the
 * queue. On a TestClock, delayed items and timers fire at exact clock times as it advances.
 * Destroying a queue drops waiting work, and a throwing item does not stop the queue. Log records
 * each run with its clock offset so tests can compare whole sequences.
 */
#include "platform/runtime/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/runtime/TestClock.hpp"
#include "testing/Patience.hpp"

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

/// Records what ran and at which clock time.
struct Log {
    // Entries are written on the queue's thread and read on the test thread, hence the lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::Duration>> entries;
    void add(const std::string& what, Clock::Duration at) {
        std::lock_guard lock(mutex);
        entries.emplace_back(what, at);
    }
    std::vector<std::pair<std::string, Clock::Duration>> snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

TEST(SerialQueueTest, RunsWorkInOrderOnOneThreadOfItsOwn) {
    SerialQueue queue("test.order");
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
            EXPECT_EQ(SerialQueue::current(), &queue);
            EXPECT_TRUE(queue.isCurrent());
        });
    // A sync with empty work acts as a barrier: the queue is serial, so all 200 items have run
    // once it returns.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(threads.size(), 1u);
    // The worker thread is never the test thread.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(SerialQueue::current(), nullptr);
}

TEST(SerialQueueTest, SyncReturnsResultAndRethrows) {
    SerialQueue queue("test.sync");
    EXPECT_EQ(queue.sync([] { return std::string("answer"); }), "answer");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("inside"); }), std::runtime_error);
    // The queue keeps working after a failed sync.
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

TEST(SerialQueueTest, SyncOnItsOwnQueueFailsFastInsteadOfDeadlocking) {
    SerialQueue queue("test.self");
    std::promise<std::string> outcome;
    queue.async([&] {
        try {
            // This call comes from the queue's own thread, where it could only wait for itself.
            queue.sync([] {});
            outcome.set_value("returned");
        } catch (const QueueDeadlockError& e) {
            outcome.set_value(e.what());
        }
    });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(testing::patience), std::future_status::ready) << "sync on its own queue hung";
    auto text = future.get();
    // The error message contains the queue's label.
    EXPECT_NE(text.find("test.self"), std::string::npos) << text;

    // Also from inside a sync call.
    EXPECT_THROW(queue.sync([&] { queue.sync([] {}); }), QueueDeadlockError);
}

TEST(SerialQueueTest, OnTestClockDelayedWorkAndTimersFireInDueOrder) {
    auto clock = std::make_shared<TestClock>();
    auto start = clock->now();
    SerialQueue queue("test.clock", clock);
    Log log;
    auto at = [&] { return clock->now() - start; };

    queue.asyncAfter(3s, [&] { log.add("c", at()); });
    queue.asyncAfter(1s, [&] { log.add("a", at()); });
    auto cancelled = queue.asyncAfter(2s, [&] { log.add("cancelled", at()); });
    // First firing at 1.5 s, then every 1 s, with 100 ms leeway. On the TestClock it fires at
    // exactly 1.5, 2.5 and 3.5 s.
    auto timer = queue.scheduleTimer(1500ms, 1s, 100ms, [&] { log.add("tick", at()); });
    queue.asyncAfter(3s, [&] { log.add("c2", at()); });  // same due time: submission order
    // Cancelled before it is due, so it never runs.
    cancelled->cancel();

    clock->advance(999ms);
    EXPECT_TRUE(log.snapshot().empty()) << "nothing is due before one second";

    // 3000 − 999 + 500 = 2501 ms, which takes the clock from 0.999 s to 3.5 s. The advance stops
    // at 1 s, 1.5 s, 2.5 s and 3 s, and at 3.5 s as the target.
    clock->advance(3s - 999ms + 500ms);  // to 3.5 s
    using E = std::pair<std::string, Clock::Duration>;
    // c and c2 share 3 s and run in submission order. The tick at 3.5 s runs because the final
    // step lands on the target itself.
    std::vector<E> expected{{"a", 1s}, {"tick", 1500ms}, {"tick", 2500ms}, {"c", 3s}, {"c2", 3s}, {"tick", 3500ms}};
    EXPECT_EQ(log.snapshot(), expected);

    timer->cancel();
    clock->advance(10s);
    EXPECT_EQ(log.snapshot().size(), expected.size()) << "a cancelled timer or item never runs";
}

TEST(SerialQueueTest, WorkSleepingOnTheTestClockDoesNotStallAdvance) {
    auto clock = std::make_shared<TestClock>();
    auto start = clock->now();
    SerialQueue queue("test.sleeper", clock);
    Log log;
    queue.asyncAfter(1s, [&] {
        log.add("sleep", clock->now() - start);
        // The queue's thread now waits on the clock until 6 s. advance treats this as finished for
        // the 1 s step and goes on stepping.
        clock->sleepFor(5s);
        log.add("woke", clock->now() - start);
    });
    queue.asyncAfter(2s, [&] { log.add("after", clock->now() - start); });
    // The 2 s item cannot start while the 1 s one sleeps. The wake-up at 6 s lets both finish
    // before advance returns.
    clock->advance(10s);
    using E = std::pair<std::string, Clock::Duration>;
    // The item due at 2 s waits behind the sleeping one: the queue is serial.
    EXPECT_EQ(log.snapshot(), (std::vector<E>{{"sleep", 1s}, {"woke", 6s}, {"after", 6s}}));
}

TEST(SerialQueueTest, TimerCancelledFromItsHandlerStops) {
    auto clock = std::make_shared<TestClock>();
    SerialQueue queue("test.timer", clock);
    std::atomic<int> fired{0};
    std::shared_ptr<QueueTimer> timer;
    // The lock is held while scheduling, and the handler takes it too, so the handler cannot read
    // timer before the handle has been stored.
    std::mutex m;
    {
        std::lock_guard lock(m);
        timer = queue.scheduleTimer(1s, 1s, 0s, [&] {
            std::lock_guard lock(m);
            // The third firing, at 3 s, cancels the timer, so the firings it would make at 4 s to
            // 10 s never happen.
            if (++fired == 3) timer->cancel();
        });
    }
    clock->advance(10s);
    EXPECT_EQ(fired.load(), 3);
}

TEST(SerialQueueTest, OneShotTimerAndWorkItemsScheduledLater) {
    auto clock = std::make_shared<TestClock>();
    SerialQueue queue("test.oneshot", clock);
    std::atomic<int> timerRuns{0}, itemRuns{0};
    // A nullopt interval makes this a one-shot timer. The handle is dropped, yet the timer still
    // fires at 2 s, as the check below shows.
    queue.scheduleTimer(2s, std::nullopt, 0s, [&] { ++timerRuns; });
    auto item = WorkItem::make([&] { ++itemRuns; });
    queue.asyncAfter(1s, item);
    // An item due exactly at the target is run by this advance.
    clock->advance(1s);
    EXPECT_EQ(itemRuns.load(), 1);
    clock->advance(10s);
    EXPECT_EQ(timerRuns.load(), 1);
}

TEST(SerialQueueTest, DelayedWorkOnTheSteadyClockWaitsForItsTime) {
    SerialQueue queue("test.steady");
    auto start = std::chrono::steady_clock::now();
    std::promise<Clock::Duration> ranAfter;
    queue.asyncAfter(30ms, [&] { ranAfter.set_value(std::chrono::steady_clock::now() - start); });
    auto f = ranAfter.get_future();
    ASSERT_EQ(f.wait_for(testing::patience), std::future_status::ready);
    EXPECT_GE(f.get(), 30ms);
}

TEST(SerialQueueTest, DestroyingDropsWaitingWorkAndMayHappenOnTheQueue) {
    std::atomic<bool> ran{false};
    {
        SerialQueue queue("test.drop");
        // Due only in an hour, this item is dropped when the queue is destroyed, and destruction
        // does not wait for it.
        queue.asyncAfter(1h, [&] { ran = true; });
    }
    EXPECT_FALSE(ran.load());

    auto* queue = new SerialQueue("test.self-destroy");
    std::promise<void> destroyed;
    queue->async([&] {
        // Deleting the queue from its own work must neither hang nor end this item; setting the
        // promise afterwards shows that it went on.
        delete queue;
        destroyed.set_value();
    });
    EXPECT_EQ(destroyed.get_future().wait_for(testing::patience), std::future_status::ready);
}

TEST(SerialQueueTest, ExceptionInAsyncWorkDoesNotStopTheQueue) {
    SerialQueue queue("test.throw");
    queue.async([] { throw std::runtime_error("ignored"); });
    // The exception from the async item does not stop the queue: this later sync still runs and
    // returns.
    EXPECT_EQ(queue.sync([] { return 1; }), 1);
}

}  // namespace
}  // namespace pelko::platform
