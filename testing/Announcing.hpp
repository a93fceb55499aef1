// testing::announceUntil: a partner process posts that it is ready until it is answered.
#pragma once

#include "platform/notify/DistributedNotificationCenter.hpp"
#include "testing/Patience.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace pelko::testing {

/// Posts `name` through `center` every 20 ms until `answered()` holds, looked at under `lock` and
/// woken through `changed`, or the patience runs out. A receiver whose thread starts late hears a
/// later post; `lock` is held again on return.
template <class Answered>
void announceUntil(platform::DistributedNotificationCenter& center, const std::string& name,
                   std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Answered answered) {
    for (const auto giveUp = std::chrono::steady_clock::now() + patience;
         !answered() && std::chrono::steady_clock::now() < giveUp;) {
        lock.unlock();
        center.post(name);
        lock.lock();
        changed.wait_for(lock, std::chrono::milliseconds(20), answered);
    }
}

}  // namespace pelko::testing
