// Waiter<T>: blocks until the first answer arrives or a time limit passes; later answers are dropped.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/Clock.hpp"

namespace pelko::platform {

/// One waiter serves one wait. It is shared (by shared_ptr) between the waiting thread and
/// whatever answers, which may run on any thread, before, during or after the wait.
template <class T>
class Waiter {
public:
    explicit Waiter(std::shared_ptr<Clock> clock = Clock::steady()) : clock_(std::move(clock)) {}

    static std::shared_ptr<Waiter> make(std::shared_ptr<Clock> clock = Clock::steady()) {
        return std::make_shared<Waiter>(std::move(clock));
    }

    /// Records the answer if it is the first and the wait has not timed out; true if recorded.
    bool finish(T answer) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return false;
            finished_ = true;
            answer_.emplace(std::move(answer));
        }
        cv_.notify_all();
        return true;
    }

    /// Waits up to `timeout` on the waiter's clock. The answer, or nothing when the time limit
    /// passed first; from then on the waiter counts as finished and ignores answers.
    std::optional<T> wait(Clock::Duration timeout) {
        std::unique_lock lock(mutex_);
        auto deadline = clock_->now() + timeout;
        while (!finished_ && clock_->now() < deadline) clock_->waitUntil(lock, cv_, deadline);
        finished_ = true;
        return answer_;
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
    std::optional<T> answer_;
};

}  // namespace pelko::platform
