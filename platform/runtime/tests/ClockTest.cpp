#include "platform/runtime/Clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/runtime/TestClock.hpp"

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, SecondsToDurationClampsOddValues) {
    struct Case {
        double seconds;
        Clock::Duration expected;
    };
    const Case cases[] = {
        {0.25, 250ms},
        {0, 0s},
        {-5, 0s},
        {std::nan(""), 0s},
    };
    for (auto& c : cases) EXPECT_EQ(secondsToDuration(c.seconds), c.expected) << c.seconds;
    // Huge and infinite values stay usable as an offset from now.
    auto huge = secondsToDuration(std::numeric_limits<double>::infinity());
    EXPECT_GT(huge, std::chrono::hours(24 * 365));
    EXPECT_GT(Clock::steady()->now() + huge, Clock::steady()->now());
}

TEST(ClockTest, SteadyClockSleepsForRealTime) {
    auto clock = Clock::steady();
    auto start = clock->now();
    EXPECT_TRUE(clock->sleepFor(20ms));
    EXPECT_GE(clock->now() - start, 20ms);
}

TEST(TestClockTest, TimeMovesOnlyWhenAdvanced) {
    TestClock clock;
    auto t0 = clock.now();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(clock.now(), t0);
    clock.advance(3s);
    EXPECT_EQ(clock.now(), t0 + 3s);
}

TEST(TestClockTest, SleeperWakesOnlyOnceItsDeadlineIsPassed) {
    TestClock clock;
    std::atomic<bool> woke{false};
    auto deadline = clock.now() + 10s;
    std::thread sleeper([&] {
        EXPECT_TRUE(clock.sleepUntil(deadline, CancellationToken::make()));
        woke = true;
    });
    clock.waitForSleepers(1);
    clock.advance(9s);
    // Woken by the step, the sleeper looks at the time and waits again.
    clock.waitForSleepers(1);
    EXPECT_FALSE(woke.load());
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

TEST(TestClockTest, SleeperCountFollowsTheSleepers) {
    TestClock clock;
    EXPECT_EQ(clock.sleeperCount(), 0u);
    std::vector<std::thread> sleepers;
    for (auto deadline : {1s, 2s}) {
        sleepers.emplace_back(
            [&clock, deadline] { EXPECT_TRUE(clock.sleepUntil(clock.now() + deadline, CancellationToken::make())); });
    }
    // Returns only once both wait (a spurious wake-up may take one away for a moment afterwards).
    clock.waitForSleepers(2);
    clock.advance(2s);
    for (auto& sleeper : sleepers) sleeper.join();
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(TestClockTest, CancellingTheSleepersTokenWakesIt) {
    TestClock clock;
    auto token = CancellationToken::make();
    std::thread canceller([&] {
        clock.waitForSleepers(1);
        token.cancel();
    });
    EXPECT_FALSE(clock.sleepUntil(clock.now() + 1h, token));
    canceller.join();
}

}  // namespace
}  // namespace pelko::platform
