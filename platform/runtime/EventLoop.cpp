/*
 * Runs a SerialQueue that has no worker thread on whatever thread calls run(), runFor(),
 * runUntil() or runPending(). Each takes the queue core's mutex and runs due entries through
 * runOneIfDue, waiting on the core's condition variable between them. stopRequested_ shares that
 * mutex, so stop() from any thread wakes the driving thread.
 */
#include "platform/runtime/EventLoop.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/runtime/detail/QueueCore.hpp"

namespace pelko::platform {

EventLoop::EventLoop(std::shared_ptr<Clock> clock)
    : queue_(new SerialQueue("main-loop", std::move(clock), SerialQueue::DrivenTag{})) {}

EventLoop::~EventLoop() = default;

EventLoop& EventLoop::main() {
    static Everlasting<EventLoop> loop;
    return *loop;
}

bool EventLoop::isCurrent() const { return queue_->isCurrent(); }

// Notifying wakes drive() from any of its three waits, and it sees the flag at the top of its
// loop.
void EventLoop::stop() {
    auto& core = *queue_->core_;
    {
        std::lock_guard lock(core.mutex);
        stopRequested_ = true;
    }
    core.cv.notify_all();
}

void EventLoop::run() { drive(nullptr, std::nullopt); }

void EventLoop::runFor(Clock::Duration duration) { drive(nullptr, queue_->clock()->now() + duration); }

bool EventLoop::runUntil(const std::function<bool()>& done, Clock::Duration timeout) {
    return drive(done, queue_->clock()->now() + timeout);
}

int EventLoop::runPending() {
    auto& core = *queue_->core_;
    std::unique_lock lock(core.mutex);
    // The loop counts as running while it works, so isCurrent() and sync() behave as in run().
    int count = 0;
    while (core.runOneIfDue(lock)) ++count;
    return count;
}

bool EventLoop::drive(const std::function<bool()>& done, std::optional<Clock::TimePoint> deadline) {
    auto& core = *queue_->core_;
    auto& clock = *core.clock;
    std::unique_lock lock(core.mutex);
    for (;;) {
        if (stopRequested_) {
            stopRequested_ = false;
            return false;
        }
        if (done) {
            // done() runs without the lock so it may post to this queue without deadlocking on the
            // core mutex.
            lock.unlock();
            bool finished = done();
            lock.lock();
            if (finished) return true;
        }
        // Checked before running work: runFor(0) sets the deadline to now and returns without
        // running anything.
        if (deadline && clock.now() >= *deadline) return false;
        if (core.runOneIfDue(lock)) continue;
        std::optional<Clock::TimePoint> wake = deadline;
        // Sleeps until the earlier of the deadline and the first entry's due time.
        if (!core.entries.empty() && (!wake || core.entries.begin()->due < *wake)) wake = core.entries.begin()->due;
        if (done) {
            // The condition may be met by other threads without any work arriving: look again soon.
            core.cv.wait_for(lock, std::chrono::milliseconds(5));
        } else if (wake) {
            clock.waitUntil(lock, core.cv, *wake);
        } else {
            core.cv.wait(lock);
        }
    }
}

void postToMain(std::function<void()> work) { EventLoop::main().post(std::move(work)); }

}  // namespace pelko::platform
