/*
 * Turns seconds into clock durations and builds the sleeps on a clock's own now() and waitUntil(),
 * so they run on that clock's time; SteadyClock maps waiting onto the real steady clock and
 * poll(2).
 */
#include "platform/runtime/Clock.hpp"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/base/Everlasting.hpp"

namespace pelko::platform {

Clock::Duration secondsToDuration(double seconds) {
    if (std::isnan(seconds) || seconds <= 0) return Clock::Duration::zero();
    // About a century: far enough to mean "never" and safe to add to any time point.
    constexpr double maxSeconds = 100.0 * 365 * 24 * 3600;
    if (seconds > maxSeconds) seconds = maxSeconds;
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

bool Clock::sleepUntil(TimePoint deadline, const CancellationToken& token) {
    std::mutex mutex;
    std::condition_variable cv;
    // The callback takes the mutex before notifying, so a cancellation cannot fall between the
    // loop's isCancelled() check and its wait and be missed.
    auto id = token.addCallback([&] {
        std::lock_guard lock(mutex);
        cv.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        while (!token.isCancelled() && now() < deadline) waitUntil(lock, cv, deadline);
    }
    // Removed before returning because the callback refers to the local mutex and condition
    // variable.
    token.removeCallback(id);
    return !token.isCancelled();
}

bool Clock::sleepFor(Duration duration) { return sleepUntil(now() + duration, currentCancellationToken()); }

void Clock::sleepOrThrow(Duration duration) {
    if (!sleepFor(duration)) throw CancellationError();
}

std::shared_ptr<Clock> Clock::steady() {
    static const Everlasting<std::shared_ptr<Clock>> clock(std::make_shared<SteadyClock>());
    return *clock;
}

void SteadyClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) {
    cv.wait_until(lock, deadline);
}

int SteadyClock::pollUntil(pollfd* fds, std::size_t count, TimePoint deadline) {
    // Rounded up, so 0.3 ms left waits 1 ms rather than none; a past deadline clamps to 0 (one
    // look) and a far one to INT_MAX ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
    return ::poll(fds, count, static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX)));
}

}  // namespace pelko::platform
