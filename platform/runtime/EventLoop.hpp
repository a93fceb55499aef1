// EventLoop: a run loop driven by the thread that runs it (the main thread's loop, or a test's).
#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/SerialQueue.hpp"

namespace pelko::platform {

class EventLoop {
public:
    explicit EventLoop(std::shared_ptr<Clock> clock = Clock::steady());
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// The process's main loop (on the steady clock), run by whoever calls run() on it.
    static EventLoop& main();

    /// The loop's work queue: async, sync (from other threads), delayed work and timers all run
    /// on the thread that runs the loop. sync() from that thread fails with QueueDeadlockError.
    SerialQueue& queue() { return *queue_; }
    void post(std::function<void()> work) { queue_->async(std::move(work)); }

    /// True on the thread running the loop right now.
    bool isCurrent() const;

    /// Runs work until stop() is called (from the work or any thread).
    void run();
    /// Makes run() return after the work running now. A stop before run() ends the next run().
    void stop();
    /// Runs work until `duration` has passed on the loop's clock.
    void runFor(Clock::Duration duration);
    /// Runs work until `done()` holds (checked after each piece of work and every few milliseconds)
    /// or `timeout` has passed on the loop's clock;
    /// returns whether `done()` held.
    bool runUntil(const std::function<bool()>& done, Clock::Duration timeout);
    /// Runs the work due now, then returns how many pieces ran.
    int runPending();

private:
    /// Runs due work until stopped, until `done` holds or until the deadline; true if `done` held.
    bool drive(const std::function<bool()>& done, std::optional<Clock::TimePoint> deadline);

    std::unique_ptr<SerialQueue> queue_;
    bool stopRequested_ = false;  ///< guarded by the queue's mutex
};

/// Runs `work` on the main loop.
void postToMain(std::function<void()> work);

}  // namespace pelko::platform
