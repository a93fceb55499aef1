#include "platform/runtime/Task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/runtime/TaskPool.hpp"
#include "platform/runtime/TestClock.hpp"

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

/// A synchronous helper several calls below the task body, as library code would be.
bool pollUntilCancelled(std::atomic<bool>& started) {
    started = true;
    for (int i = 0; i < 2000; ++i) {
        if (isCurrentTaskCancelled()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(TaskTest, CancellationIsSeenInsideNestedSynchronousCall) {
    std::atomic<bool> started{false};
    auto task = Task<bool>::detached([&] { return pollUntilCancelled(started); });
    while (!started) std::this_thread::sleep_for(1ms);
    task.cancel();
    EXPECT_TRUE(task.value());
    EXPECT_TRUE(task.isCancelled());
}

TEST(TaskTest, ReturnsValueAndRethrowsErrors) {
    EXPECT_EQ(Task<int>::detached([] { return 42; }).value(), 42);
    auto failing = Task<void>::detached([] { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.value(), std::runtime_error);
    EXPECT_TRUE(failing.isFinished());
}

TEST(TaskTest, TaskHasItsOwnTokenNotTheCallers) {
    auto callerToken = CancellationToken::make();
    callerToken.cancel();
    ScopedCurrentCancellation scope(callerToken);
    auto task = Task<bool>::detached([] { return isCurrentTaskCancelled(); });
    EXPECT_FALSE(task.value());
    EXPECT_NE(task.token(), callerToken);
}

TEST(TaskTest, CancellableSleepEndsEarlyOnCancel) {
    auto clock = std::make_shared<TestClock>();  // never advanced: only cancellation can end the sleep
    auto task = Task<bool>::detached([&] { return clock->sleepFor(1h); });
    clock->waitForSleepers(1);
    task.cancel();
    EXPECT_FALSE(task.value());

    auto throwing = Task<void>::detached([&] { clock->sleepOrThrow(1h); });
    throwing.cancel();
    EXPECT_THROW(throwing.value(), CancellationError);
}

TEST(TaskPoolTest, NeverRunsMoreThanItsLimitAndRunsEveryJobOnce) {
    TaskPool pool(3);
    std::atomic<int> running{0}, peak{0};
    std::vector<std::atomic<int>> runs(40);
    pool.run(runs.size(), [&](std::size_t i) {
        int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(2ms);
        ++runs[i];
        --running;
    });
    EXPECT_LE(peak.load(), 3);
    EXPECT_GE(peak.load(), 1);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
}

TEST(TaskPoolTest, MapKeepsInputOrder) {
    TaskPool pool(4);
    std::vector<int> in{5, 3, 9, 1, 7, 2};
    auto out = pool.map<int, int>(in, [](const int& v) {
        std::this_thread::sleep_for(std::chrono::milliseconds(v));
        return v * 10;
    });
    EXPECT_EQ(out, (std::vector<int>{50, 30, 90, 10, 70, 20}));
}

TEST(TaskPoolTest, JobsSeeCallersCancellationAndFirstErrorIsRethrownAfterAll) {
    auto token = CancellationToken::make();
    token.cancel();
    ScopedCurrentCancellation scope(token);
    TaskPool pool(3);
    std::atomic<int> sawCancel{0}, finished{0};
    try {
        pool.run(10, [&](std::size_t i) {
            if (isCurrentTaskCancelled()) ++sawCancel;
            ++finished;
            if (i == 7 || i == 4) throw std::runtime_error("job " + std::to_string(i));
        });
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 4");
    }
    EXPECT_EQ(finished.load(), 10);
    EXPECT_EQ(sawCancel.load(), 10);
}

/// A table the program makes while it runs, so its ending destroys it.
const std::map<int, std::string>& numberNames() {
    static const std::map<int, std::string> names{{1, "one"}, {2, "two"}};
    return names;
}

// A program ends its tasks before main returns: each is cancelled and waited for, so none is still
// at work (here on a table the ending destroys) while the program ends, and what the work held is
// gone by then; a task started afterwards starts cancelled.
TEST(TaskDeathTest, EndingTheRunningTasksCancelsEachAndWaitsUntilItHasEnded) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            auto held = std::make_shared<int>(0);
            const std::weak_ptr<int> watch = held;
            std::atomic<int> started{0};
            for (int i = 0; i < 3; ++i) {
                (void)Task<void>::detached([held, &started] {
                    ++started;
                    while (!isCurrentTaskCancelled()) {
                        if (numberNames().at(1) != "one") std::abort();
                    }
                });
            }
            held.reset();
            while (started.load() < 3) std::this_thread::yield();
            if (!endRunningTasks(std::chrono::hours(1))) std::abort();
            if (!watch.expired()) std::abort();
            if (!Task<bool>::detached([] { return isCurrentTaskCancelled(); }).value()) std::abort();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

/// Says so on standard error when the program's ending destroys it.
struct SaysWhenDestroyed {
    ~SaysWhenDestroyed() { std::fputs("destroyed at the end\n", stderr); }
};

// A task that no cancellation reaches does not hold the program's end hostage, nor is it left
// running into that end: the process ends with the program's status, destroying nothing.
TEST(TaskDeathTest, AProgramWhoseTaskWillNotEndEndsAtOnceWithItsStatus) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            static SaysWhenDestroyed made;
            auto never = std::make_shared<std::promise<void>>();
            std::atomic<bool> started{false};
            (void)Task<void>::detached([never, &started] {
                started = true;
                never->get_future().wait();
            });
            while (!started.load()) std::this_thread::yield();
            std::exit(endRunningTasksAndReturn(3, Clock::Duration::zero()));
        },
        ::testing::ExitedWithCode(3), ::testing::Not(::testing::HasSubstr("destroyed at the end")));
}

}  // namespace
}  // namespace pelko::platform
