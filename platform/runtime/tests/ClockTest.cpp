#include "platform/runtime/Clock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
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

TEST(TestClockTest, APollerWaitsForItsDescriptorOrItsDeadlineOnTheClock) {
    TestClock clock;
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const auto deadline = clock.now() + 10s;
    auto pollAsync = [&] {
        return std::async(std::launch::async, [&] {
            pollfd readable{pipe[0], POLLIN, 0};
            const int ready = clock.pollUntil(&readable, 1, deadline);
            return std::pair(ready, readable.revents);
        });
    };

    // A step short of the deadline wakes the poller only to wait again.
    auto polled = pollAsync();
    clock.waitForSleepers(1);
    EXPECT_EQ(clock.nextWaiterDeadline(), deadline);
    clock.advance(9s);
    clock.waitForSleepers(1);
    EXPECT_EQ(polled.wait_for(0s), std::future_status::timeout);
    // Its descriptor, not the clock, ends the wait.
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    EXPECT_EQ(polled.get(), std::pair(1, static_cast<short>(POLLIN)));
    char byte = 0;
    ASSERT_EQ(::read(pipe[0], &byte, 1), 1);

    // At the deadline it returns with nothing ready.
    polled = pollAsync();
    clock.waitForSleepers(1);
    clock.advance(1s);
    EXPECT_EQ(polled.get(), std::pair(0, static_cast<short>(0)));
    // Past it, a poller looks once without waiting.
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    EXPECT_EQ(pollAsync().get(), std::pair(1, static_cast<short>(POLLIN)));
    ::close(pipe[0]);
    ::close(pipe[1]);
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
