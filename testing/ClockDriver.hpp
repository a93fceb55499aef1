// testing::drive: runs blocking work against a TestClock, moving the clock to each wait it makes.
#pragma once

#include "platform/runtime/TestClock.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace pelko::testing {

/// Runs `work` on its own thread and, until it is done, advances `clock` to the earliest deadline
/// anything waits for on it; the result of `work`. Work that waits on anything but the clock must
/// be released by another thread, or this never returns.
template <class F>
auto drive(platform::TestClock& clock, F work) {
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (auto next = clock.nextWaiterDeadline()) {
            clock.advanceTo(*next);
        } else {
            std::this_thread::yield();
        }
    }
    return done.get();
}

}  // namespace pelko::testing
