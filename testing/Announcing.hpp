// testing::announceUntil and AwaitedPost: a partner process posts that it is ready until it is
// answered, and stays until the test says it has what it needs.
#pragma once

#include "platform/notify/DistributedNotificationCenter.hpp"
#include "testing/Patience.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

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

/// Hears `name` through `center` from its making on, so that a post that comes before wait() counts.
/// A partner keeps its center while it waits: a test process that fell behind takes what the
/// partner posted while the partner runs, however long that takes.
class AwaitedPost {
public:
    AwaitedPost(platform::DistributedNotificationCenter& center, std::string name)
        : center_(center),
          token_(center.addObserver(std::move(name), nullptr, [this](const platform::Notification&) {
              std::lock_guard lock(mutex_);
              came_ = true;
              changed_.notify_all();
          })) {}
    ~AwaitedPost() { center_.removeObserver(token_); }
    AwaitedPost(const AwaitedPost&) = delete;
    AwaitedPost& operator=(const AwaitedPost&) = delete;

    /// Waits until the post has come; false when the patience ran out first.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return came_; });
    }

private:
    platform::DistributedNotificationCenter& center_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool came_ = false;
    platform::ObserverToken token_;
};

}  // namespace pelko::testing
