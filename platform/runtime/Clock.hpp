// Clock: the injectable monotonic clock that deadlines, sleeps, queues and timers run on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/runtime/CancellationToken.hpp"

struct pollfd;

namespace pelko::platform {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    /// Blocks on `cv` (whose mutex `lock` holds) until it is notified or `deadline` on this clock
    /// has come. May return early; callers re-check their condition and the time.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) = 0;

    /// Waits as poll(2) does, until one of the `count` descriptors is ready or `deadline` on this
    /// clock has come: how many are ready (0 once the deadline has come, after a last look), or -1
    /// with errno set. May return 0 early; callers look at the time again.
    virtual int pollUntil(pollfd* fds, std::size_t count, TimePoint deadline) = 0;

    /// Sleeps until `deadline` or until `token` is cancelled; false when cancelled.
    bool sleepUntil(TimePoint deadline, const CancellationToken& token);
    /// Sleeps for `duration` on this clock, waking early when the current task is cancelled;
    /// false when cancelled.
    bool sleepFor(Duration duration);
    /// Like sleepFor, but throws CancellationError when the current task is cancelled.
    void sleepOrThrow(Duration duration);

    /// The process's real steady clock.
    static std::shared_ptr<Clock> steady();
};

/// Seconds as a clock duration; NaN and negative values become zero, huge values are clamped.
Clock::Duration secondsToDuration(double seconds);

/// The real monotonic clock.
class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override;
    int pollUntil(pollfd* fds, std::size_t count, TimePoint deadline) override;
};

}  // namespace pelko::platform
