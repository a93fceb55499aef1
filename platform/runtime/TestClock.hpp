// TestClock: a manual clock for tests; time moves only when the test advances it.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/runtime/Clock.hpp"

namespace pelko::platform {

/// Work driven by a TestClock on threads of its own (serial queues). The clock asks it, while
/// advancing, what it still has to do, so that advance() returns only after due work has run.
class TestClockParticipant {
public:
    virtual ~TestClockParticipant() = default;
    /// The earliest deadline of work still waiting, if any.
    virtual std::optional<Clock::TimePoint> nextDeadline() const = 0;
    /// True while work due at or before `now` is waiting or running.
    virtual bool hasDueWork(Clock::TimePoint now) const = 0;
    /// The thread running a piece of work right now, if any.
    virtual std::optional<std::thread::id> runningThread() const = 0;
};

class TestClock final : public Clock {
public:
    /// Starts at an arbitrary fixed point (not the epoch, so "now - x" stays meaningful).
    TestClock();

    TimePoint now() const override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override;
    /// Counts as a sleeper until its deadline on this clock, like waitUntil.
    int pollUntil(pollfd* fds, std::size_t count, TimePoint deadline) override;

    /// Moves time forward by `duration`, stopping at every deadline on the way (in due order):
    /// sleepers whose deadline has come are woken, and work of attached participants due at that
    /// moment has finished before time moves on. Work that waits on this clock for a later time
    /// counts as finished for that step; work that blocks otherwise makes this block too.
    void advance(Duration duration);
    void advanceTo(TimePoint target);

    /// The earliest deadline a thread is waiting for on this clock (a sleep or a timed wait), if
    /// any: a test advances to it once the code under test has started waiting.
    std::optional<TimePoint> nextWaiterDeadline() const;
    /// How many threads are waiting on this clock right now (sleepers, waiters, timers' threads).
    std::size_t sleeperCount() const;
    /// Blocks, in real time, until at least `count` threads wait on this clock. A test calls it
    /// before advancing, so that the sleeper it means to wake is known to be asleep.
    void waitForSleepers(std::size_t count) const;

    /// Registers work driven by this clock; it is forgotten once it is destroyed.
    void attach(std::weak_ptr<TestClockParticipant> participant);
    /// Called by participants when they finish a piece of work, so advance() looks again.
    void notifyProgress();

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
        TimePoint deadline;
        std::thread::id thread;
        int beingNotified = 0;  ///< advance() is about to take this waiter's mutex
        int wakeFd = -1;        ///< a poller's eventfd, written instead of notifying `cv`
    };

    /// Registers a waiter whose deadline has not come yet; none when it has.
    std::optional<std::list<Waiter>::iterator> addWaiter(Waiter waiter);
    /// Forgets a waiter once no advance() is still waking it.
    void removeWaiter(std::list<Waiter>::iterator it);
    void setNowAndWake(TimePoint t);
    void waitForParticipants(TimePoint t);
    bool isWaitingBeyond(std::thread::id thread, TimePoint t) const;
    std::vector<std::shared_ptr<TestClockParticipant>> liveParticipants();

    mutable std::mutex mutex_;
    std::condition_variable progress_;
    std::condition_variable notified_;  ///< a waiter's notification finished
    mutable std::condition_variable sleepersChanged_;  ///< a waiter registered
    std::uint64_t progressCount_ = 0;
    TimePoint now_;
    std::list<Waiter> waiters_;
    std::vector<std::weak_ptr<TestClockParticipant>> participants_;
    std::mutex advanceMutex_;  ///< one advance at a time
};

}  // namespace pelko::platform
