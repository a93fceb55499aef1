/*
 * A manual clock that test code moves forward in steps, stopping at every pending deadline in
 * order. Threads that sleep or poll on it register as waiters in a list guarded by mutex_. A
 * waiter is either a mutex and condition variable pair or, for pollers, an eventfd. Each step
 * raises now_, wakes every waiter, then waits until attached participants have no due work left
 * that could finish at that step. Entries leave the list only once no wake-up is in flight for
 * them, which beingNotified and notified_ enforce. Participants report finished work through
 * notifyProgress.
 */
#include "platform/runtime/TestClock.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace pelko::platform {

TestClock::TestClock() : now_(TimePoint{} + std::chrono::hours(1000)) {}

Clock::TimePoint TestClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

// Returns nothing, and registers nothing, when the deadline has already come, so the caller does
// not wait at all. std::list iterators stay valid while other waiters come and go, so the caller
// can hold this one through its whole wait. sleepersChanged_ is notified after the lock is
// released, which wakes waitForSleepers with the new count.
std::optional<std::list<TestClock::Waiter>::iterator> TestClock::addWaiter(Waiter waiter) {
    std::list<Waiter>::iterator it;
    {
        std::lock_guard guard(mutex_);
        if (now_ >= waiter.deadline) return std::nullopt;
        it = waiters_.insert(waiters_.end(), waiter);
    }
    sleepersChanged_.notify_all();
    return it;
}

void TestClock::removeWaiter(std::list<Waiter>::iterator it) {
    // The registration must outlive any wake-up in flight (its mutex, cv or eventfd may go next).
    std::unique_lock guard(mutex_);
    // setNowAndWake raises beingNotified under mutex_ and lowers it only after its notify or
    // write. Erasing the entry earlier would leave that loop using a freed list node.
    notified_.wait(guard, [&] { return it->beingNotified == 0; });
    waiters_.erase(it);
}

void TestClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) {
    const auto it = addWaiter(Waiter{lock.mutex(), &cv, deadline, std::this_thread::get_id()});
    // Returns at once, with the caller's lock still held, when the deadline has passed. Otherwise
    // one wait follows, and any step wakes it even short of the deadline, so the caller has to
    // check the time again itself.
    if (!it) return;
    // advance() takes the caller's mutex before notifying, so the wake-up cannot fall between
    // the caller's check of the time and this wait.
    cv.wait(lock);
    // Unregister without holding the caller's mutex: advance() may be waiting for it.
    lock.unlock();
    removeWaiter(*it);
    lock.lock();
}

int TestClock::pollUntil(pollfd* fds, std::size_t count, TimePoint deadline) {
    // This eventfd is the poller's wake-up channel: setNowAndWake writes to it instead of
    // notifying a condition variable.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return -1;
    const auto it = addWaiter(Waiter{nullptr, nullptr, deadline, std::this_thread::get_id(), 0, wake});
    if (!it) {
        ::close(wake);
        // The deadline has passed, so a single poll with a zero timeout reports only what is ready
        // now.
        return ::poll(fds, count, 0);
    }
    // Works on a copy with the eventfd appended last, so the caller's entries stay at indices
    // 0..count-1 and their revents can be copied back at the end.
    std::vector<pollfd> all(fds, fds + count);
    all.push_back(pollfd{wake, POLLIN, 0});
    int ready = 0;
    // An advance before the poll has already written the eventfd, so no wake-up is missed.
    while (now() < deadline) {
        // There is no real-time timeout here: only a ready descriptor, the eventfd or a signal
        // ends the poll, and the loop condition checks the clock after each wake-up.
        ready = ::poll(all.data(), all.size(), -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        // The eventfd firing means a step happened. Its counter is drained so the next poll blocks
        // again, and it is taken out of the count. For example, a pipe and the eventfd both ready
        // gives 2, which becomes 1, and the loop ends.
        if (all.back().revents != 0) {
            std::uint64_t times = 0;
            (void)!::read(wake, &times, sizeof times);
            --ready;
        }
        if (ready > 0) break;
    }
    // Saved because the poll, removeWaiter and close below may change errno. It is restored before
    // returning.
    const int error = errno;
    // The deadline passed with nothing ready. A last zero-timeout poll over only the caller's
    // count entries, leaving out the eventfd, refreshes their revents.
    if (ready == 0) ready = ::poll(all.data(), count, 0);
    // Unregistering before close means no step can still write to this descriptor number once it
    // is closed.
    removeWaiter(*it);
    ::close(wake);
    std::copy_n(all.begin(), count, fds);
    errno = error;
    return ready;
}

std::optional<Clock::TimePoint> TestClock::nextWaiterDeadline() const {
    std::lock_guard guard(mutex_);
    std::optional<TimePoint> earliest;
    for (const auto& w : waiters_) {
        // Only deadlines strictly after now_ count, so waiters that are already due but have not
        // yet unregistered are skipped.
        if (w.deadline > now_ && (!earliest || w.deadline < *earliest)) earliest = w.deadline;
    }
    return earliest;
}

void TestClock::setNowAndWake(TimePoint t) {
    std::vector<std::list<Waiter>::iterator> toWake;
    {
        std::lock_guard guard(mutex_);
        // Time never goes back: a t at or before now_ still wakes every waiter but leaves now_ as
        // it is.
        if (t > now_) now_ = t;
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            // Every waiter is woken, not just the due ones, and each one rechecks its own
            // deadline. The counter keeps removeWaiter from erasing this entry while the loop
            // below uses it without mutex_.
            ++it->beingNotified;
            toWake.push_back(it);
        }
    }
    for (auto it : toWake) {
        if (it->wakeFd >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(it->wakeFd, &one, sizeof one);
        } else {
            // mutex_ is not held while taking the waiter's mutex. A thread that calls now() under
            // its own mutex therefore cannot deadlock with this step.
            std::lock_guard lock(*it->mutex);
            it->cv->notify_all();
        }
        std::lock_guard guard(mutex_);
        // Once this drops to zero, the notified_ broadcast below lets a pending removeWaiter erase
        // the entry.
        --it->beingNotified;
    }
    notified_.notify_all();
}

std::vector<std::shared_ptr<TestClockParticipant>> TestClock::liveParticipants() {
    std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<TestClockParticipant>> live;
    // Destroyed participants are pruned as a side effect. The returned shared_ptrs keep the rest
    // alive while they are queried without the lock.
    std::erase_if(participants_, [&](const std::weak_ptr<TestClockParticipant>& w) {
        auto p = w.lock();
        if (!p) return true;
        live.push_back(std::move(p));
        return false;
    });
    return live;
}

void TestClock::waitForParticipants(TimePoint t) {
    // Participants are asked without our lock held: they call now() under their own locks.
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard guard(mutex_);
            // The count is read before participants are asked, so progress reported after the
            // check changes it and the wait below returns at once.
            seen = progressCount_;
        }
        auto live = liveParticipants();
        bool busy = std::any_of(live.begin(), live.end(), [&](auto& p) {
            if (!p->hasDueWork(t)) return false;
            // Work that itself sleeps on this clock until later cannot finish at this step.
            auto thread = p->runningThread();
            // For example, work due at 1 s that calls sleepFor(5s) registers a waiter with
            // deadline 6 s. At the 1 s step its thread waits beyond 1 s, so it does not count as
            // busy.
            return !(thread && isWaitingBeyond(*thread, t));
        });
        // Released before waiting, so participants are not kept alive across the wait.
        live.clear();
        if (!busy) return;
        std::unique_lock lock(mutex_);
        // The 5 ms real-time limit re-checks even without reported progress. This covers, for
        // example, running work that starts a sleep on this clock, which registers a waiter but
        // does not raise progressCount_.
        progress_.wait_for(lock, std::chrono::milliseconds(5), [&] { return progressCount_ != seen; });
    }
}

bool TestClock::isWaitingBeyond(std::thread::id thread, TimePoint t) const {
    std::lock_guard guard(mutex_);
    return std::any_of(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.thread == thread && w.deadline > t; });
}

std::size_t TestClock::sleeperCount() const {
    std::lock_guard guard(mutex_);
    return waiters_.size();
}

void TestClock::waitForSleepers(std::size_t count) const {
    std::unique_lock guard(mutex_);
    // Only addWaiter notifies this, so the call returns once the count is reached. It returns at
    // once if enough threads already wait.
    sleepersChanged_.wait(guard, [&] { return waiters_.size() >= count; });
}

void TestClock::advance(Duration duration) { advanceTo(now() + duration); }

void TestClock::advanceTo(TimePoint target) {
    // Serialises whole advances so that the steps of two callers never interleave.
    std::lock_guard advancing(advanceMutex_);
    for (;;) {
        std::optional<TimePoint> next;
        TimePoint current;
        {
            std::lock_guard guard(mutex_);
            // The next stop is the earliest deadline after the current time, taken from both
            // sleepers and the queued work of participants.
            current = now_;
            for (auto& w : waiters_)
                if (w.deadline > now_ && (!next || w.deadline < *next)) next = w.deadline;
        }
        for (auto& p : liveParticipants()) {
            auto d = p->nextDeadline();
            if (d && *d > current && (!next || *d < *next)) next = *d;
        }
        // Stops stepping when no deadline remains or the next one lies past the target; a deadline
        // equal to the target is still stepped to.
        if (!next || *next > target) break;
        setNowAndWake(*next);
        waitForParticipants(*next);
    }
    // Always ends with a step to the target itself, even right after a step to that same time. For
    // example, a timer firing at 1.5 s and every second after, advanced to 3.5 s, stops at 1.5,
    // 2.5 and 3.5 s.
    setNowAndWake(target);
    waitForParticipants(target);
}

void TestClock::attach(std::weak_ptr<TestClockParticipant> participant) {
    std::lock_guard guard(mutex_);
    participants_.push_back(std::move(participant));
}

void TestClock::notifyProgress() {
    {
        std::lock_guard guard(mutex_);
        // Raised under mutex_ so that the predicate in waitForParticipants reads a consistent
        // value.
        ++progressCount_;
    }
    progress_.notify_all();
}

}  // namespace pelko::platform
