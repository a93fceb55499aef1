// testing::eventually: waits for something another process brings about, with patience for a
// loaded machine.
#pragma once

#include <chrono>
#include <thread>

#include "testing/Patience.hpp"

namespace pelko::testing {

/// Polls `condition` until it holds; false only when it still does not after `patience` of real
/// time (testing::patience unless the wait has a reason for another). For waits on other
/// processes (a child's exec, its end, a socket appearing); work in this process waits on a test
/// clock instead. A condition that asks another process something may poll less often.
template <class F>
bool eventually(F condition, std::chrono::steady_clock::duration patience = testing::patience,
                std::chrono::steady_clock::duration interval = std::chrono::milliseconds(5)) {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace pelko::testing
