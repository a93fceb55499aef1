// testing::drive: runs blocking work against a TestClock, moving the clock to each wait it makes.
#pragma once

#include "platform/runtime/TestClock.hpp"
#include "testing/Patience.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace pelko::testing {

/// Until `done` is ready, advances `clock` to the earliest deadline anything waits for on it; false
/// when it is still not ready after the tests' patience (work that waits on anything but the clock
/// must be released by another thread).
template <class T>
bool driveUntilReady(platform::TestClock& clock, std::future<T>& done) {
    for (const auto giveUp = std::chrono::steady_clock::now() + patience;
         done.wait_for(std::chrono::seconds(0)) != std::future_status::ready;) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        if (auto next = clock.nextWaiterDeadline()) {
            clock.advanceTo(*next);
        } else {
            std::this_thread::yield();
        }
    }
    return true;
}

/// Runs `work` on its own thread and drives `clock` until it is done; the result of `work`.
template <class F>
auto drive(platform::TestClock& clock, F work) {
    auto done = std::async(std::launch::async, std::move(work));
    driveUntilReady(clock, done);
    return done.get();
}

}  // namespace pelko::testing
