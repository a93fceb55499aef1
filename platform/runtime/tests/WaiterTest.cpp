/*
 * Checks Waiter's rules: only the first finish counts, even when it comes before anyone waits. A
 * wait ends with the answer, or with nullopt once its time limit passes on its clock, and after
 * that finish is refused. A TestClock that is never advanced leaves the answer as the only way out
 * of a wait.
 */
#include "platform/runtime/Waiter.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/runtime/TestClock.hpp"

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;
using Answer = std::pair<bool, std::string>;

TEST(WaiterTest, FirstAnswerWinsEvenBeforeTheWait) {
    auto waiter = Waiter<Answer>::make();
    EXPECT_TRUE(waiter->finish({true, "first"}));
    EXPECT_FALSE(waiter->finish({false, "second"}));
    EXPECT_EQ(waiter->wait(1h), (Answer{true, "first"}));
}

TEST(WaiterTest, AnswerFromAnotherThreadEndsTheWait) {
    auto clock = std::make_shared<TestClock>();  // never advanced: only the answer can end the wait
    auto waiter = Waiter<Answer>::make(clock);
    std::thread answerer([waiter, clock] {
        // Answers only once the wait is asleep on the test clock, so the answer arrives during the
        // wait rather than before it.
        clock->waitForSleepers(1);
        waiter->finish({true, {}});
    });
    EXPECT_EQ(waiter->wait(1h), (Answer{true, {}}));
    answerer.join();
}

TEST(WaiterTest, TimeLimitWinsAndLateAnswerIsDropped) {
    auto clock = std::make_shared<TestClock>();
    auto waiter = Waiter<Answer>::make(clock);
    std::thread advancer([clock] {
        clock->waitForSleepers(1);
        clock->advance(1s);
    });
    EXPECT_EQ(waiter->wait(1s), std::nullopt);
    advancer.join();
    EXPECT_FALSE(waiter->finish({true, "late"}));
    EXPECT_TRUE(waiter->isFinished());
}

TEST(WaiterTest, ZeroTimeLimitReturnsAtOnce) {
    auto waiter = Waiter<int>::make(std::make_shared<TestClock>());
    EXPECT_EQ(waiter->wait(0s), std::nullopt);
}

}  // namespace
}  // namespace pelko::platform
