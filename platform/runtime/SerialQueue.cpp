/*
 * A queue's state lives in a Core shared by the queue, its worker thread and pending sync() calls,
 * so it outlives the queue object. enqueue() inserts entries (due time, sequence number, a work
 * item or a timer spec) under the core's mutex and notifies. runOneIfDue() takes the first entry
 * once due, runs it outside the lock and reschedules repeating timers. The worker thread, or an
 * EventLoop for a driven queue, calls runOneIfDue() in a loop and waits on the clock between
 * entries. shutDown() stops intake and drops waiting entries before the worker is joined.
 */
#include "platform/runtime/SerialQueue.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "platform/runtime/JoinUnlessCurrent.hpp"
#include "platform/runtime/detail/QueueCore.hpp"

namespace pelko::platform {

namespace {
thread_local SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : core_(std::make_shared<Core>(std::move(label), std::move(clock), this)) {
    core_->attachToTestClock();
    // The worker holds its own reference to the core, which keeps the core alive even after the
    // queue is destroyed.
    auto core = core_;
    core_->worker = std::thread([core] { core->runWorker(); });
}

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock, DrivenTag)
    : core_(std::make_shared<Core>(std::move(label), std::move(clock), this)) {}

SerialQueue::~SerialQueue() {
    // Before joining: the worker leaves its loop once stopping is set, after the work running now.
    core_->shutDown();
    // Destroyed by its own work, the thread ends after it, touching only the core it shares (and
    // the clock, never destroyed).
    joinUnlessCurrent(core_->worker);
}

const std::string& SerialQueue::label() const { return core_->label; }
const std::shared_ptr<Clock>& SerialQueue::clock() const { return core_->clock; }

bool SerialQueue::isCurrent() const { return core_->isCurrentThread(); }

SerialQueue* SerialQueue::current() { return currentQueue; }

void SerialQueue::async(std::function<void()> work) { core_->enqueue(Clock::Duration::zero(), WorkItem::make(std::move(work)), nullptr); }

std::shared_ptr<WorkItem> SerialQueue::asyncAfter(Clock::Duration delay, std::function<void()> work) {
    auto item = WorkItem::make(std::move(work));
    core_->enqueue(delay, item, nullptr);
    return item;
}

void SerialQueue::asyncAfter(Clock::Duration delay, std::shared_ptr<WorkItem> item) {
    if (item) core_->enqueue(delay, std::move(item), nullptr);
}

std::shared_ptr<QueueTimer> SerialQueue::scheduleTimer(Clock::Duration firstDelay, std::optional<Clock::Duration> interval,
                                                       Clock::Duration leeway, std::function<void()> handler) {
    auto timer = std::make_shared<QueueTimer>();
    // The spec's entry carries no work item; the returned handle is shared with it, so cancelling
    // the handle stops later runs.
    auto spec = std::make_shared<Core::TimerSpec>();
    spec->handle = timer;
    spec->handler = std::move(handler);
    // A period below a millisecond would only spin the queue.
    if (interval) spec->interval = std::max<Clock::Duration>(*interval, std::chrono::milliseconds(1));
    spec->leeway = leeway;
    core_->enqueue(firstDelay, nullptr, std::move(spec));
    return timer;
}

void SerialQueue::syncImpl(std::function<void()> work) {
    if (isCurrent())
        throw QueueDeadlockError("sync() called on queue “" + core_->label + "” from its own work; it would never return");
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool dropped = false;
        std::exception_ptr error;
    };
    /// Wakes the caller if the queue drops the work (it is being destroyed) instead of running it.
    struct DropSignal {
        std::shared_ptr<State> state;
        ~DropSignal() {
            if (!state) return;
            std::lock_guard lock(state->m);
            if (state->done) return;
            state->done = state->dropped = true;
            state->cv.notify_all();
        }
    };
    auto state = std::make_shared<State>();
    auto core = core_;  // the queue object may go while we wait; its core stays
    // After the reset below, the work's lambda is the only holder of the signal. If the entry is
    // destroyed unrun, as shutDown() does, ~DropSignal marks the state dropped and wakes the
    // caller; after a run, done is already set and it does nothing.
    auto signal = std::make_shared<DropSignal>();
    signal->state = state;
    // Capturing work by reference holds because the caller stays blocked until done is set.
    core->enqueue(Clock::Duration::zero(), WorkItem::make([state, signal, &work] {
                       std::exception_ptr error;
                       try {
                           work();
                       } catch (...) {
                           error = std::current_exception();
                       }
                       std::lock_guard lock(state->m);
                       state->error = error;
                       state->done = true;
                       state->cv.notify_all();
                   }),
                   nullptr);
    // Without this reset the caller's own copy would keep the signal alive, so a dropped entry
    // would never wake it.
    signal.reset();
    std::unique_lock lock(state->m);
    state->cv.wait(lock, [&] { return state->done; });
    if (state->dropped) throw std::runtime_error("queue “" + core->label + "” stopped before running the work");
    if (state->error) std::rethrow_exception(state->error);
}

// ---- Core ----

SerialQueue::Core::Core(std::string label, std::shared_ptr<Clock> clock, SerialQueue* owner)
    : label(std::move(label)), clock(clock ? std::move(clock) : Clock::steady()), owner(owner) {}

// Only a TestClock is told about the core, through a weak reference; weak_from_this needs the core
// owned by a shared_ptr, as make_shared ensures.
void SerialQueue::Core::attachToTestClock() {
    if (auto* test = dynamic_cast<TestClock*>(clock.get())) test->attach(weak_from_this());
}

bool SerialQueue::Core::isCurrentThread() const {
    std::lock_guard lock(mutex);
    return running && workThread == std::this_thread::get_id();
}

void SerialQueue::Core::enqueue(Clock::Duration delay, std::shared_ptr<WorkItem> item, std::shared_ptr<TimerSpec> timer) {
    if (delay < Clock::Duration::zero()) delay = Clock::Duration::zero();
    std::lock_guard lock(mutex);
    // After shutDown() new work is dropped without running; for sync() that ends in DropSignal
    // waking the caller.
    if (stopping) return;
    entries.insert(Entry{clock->now() + delay, nextSeq++, std::move(item), std::move(timer)});
    // Notified under the lock: once we let go, the work may run and even destroy the queue.
    cv.notify_all();
}

void SerialQueue::Core::shutDown() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        entries.clear();
    }
    cv.notify_all();
}

// Only the front is pruned; cancelled entries behind a live one stay until they reach the front.
void SerialQueue::Core::pruneCancelled() {
    while (!entries.empty() && entries.begin()->isCancelled()) entries.erase(entries.begin());
}

// Called and returning with `lock` held; true when it took an entry, false when nothing is due
// yet.
bool SerialQueue::Core::runOneIfDue(std::unique_lock<std::mutex>& lock) {
    pruneCancelled();
    if (entries.empty()) return false;
    auto now = clock->now();
    if (entries.begin()->due > now) return false;
    Entry entry = *entries.begin();
    entries.erase(entries.begin());
    // Set before unlocking so isCurrent() is true inside the work, which makes sync() from it
    // throw QueueDeadlockError.
    running = true;
    workThread = std::this_thread::get_id();
    lock.unlock();

    auto* previousQueue = currentQueue;
    currentQueue = owner;
    try {
        if (entry.item) {
            entry.item->perform();
        } else if (entry.timer && !entry.timer->handle->isCancelled()) {
            entry.timer->handler();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Uncaught exception in work on queue %s: %s\n", label.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "Uncaught exception in work on queue %s\n", label.c_str());
    }
    currentQueue = previousQueue;
    // Drop the work's captures before the next look, outside the lock.
    entry.item.reset();

    lock.lock();
    running = false;
    // The next time counts from the scheduled time, not the finish, so runs do not drift: period
    // 10 ms, due 100, finishing at 135 gives next 110, then 110 + 10 * (25/10 + 1) = 140;
    // finishing at 105 keeps 110.
    if (entry.timer && entry.timer->interval && !entry.timer->handle->isCancelled() && !stopping) {
        auto period = *entry.timer->interval;
        auto next = entry.due + period;
        auto current = clock->now();
        if (next <= current) next += period * ((current - next) / period + 1);  // coalesce missed periods
        entries.insert(Entry{next, nextSeq++, nullptr, entry.timer});
    }
    // notifyProgress runs without the core's mutex, which nextDeadline() and hasDueWork() lock
    // themselves.
    lock.unlock();
    if (auto* test = dynamic_cast<TestClock*>(clock.get())) test->notifyProgress();
    lock.lock();
    return true;
}

void SerialQueue::Core::runWorker() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (runOneIfDue(lock)) continue;
        if (stopping) break;
        if (entries.empty()) {
            cv.wait(lock);
        } else {
            // The front may be a cancelled entry; after waking, the loop prunes it and looks
            // again.
            clock->waitUntil(lock, cv, entries.begin()->due);
        }
    }
}

std::optional<Clock::TimePoint> SerialQueue::Core::nextDeadline() const {
    std::lock_guard lock(mutex);
    for (auto& e : entries)
        if (!e.isCancelled()) return e.due;
    return std::nullopt;
}

bool SerialQueue::Core::hasDueWork(Clock::TimePoint now) const {
    std::lock_guard lock(mutex);
    // A piece running now counts as due work. The scan stops at the first entry not yet due,
    // entries being in due order.
    if (running) return true;
    for (auto& e : entries) {
        if (e.due > now) break;
        if (!e.isCancelled()) return true;
    }
    return false;
}

}  // namespace pelko::platform

namespace pelko::platform {

std::optional<std::thread::id> SerialQueue::Core::runningThread() const {
    std::lock_guard lock(mutex);
    if (!running) return std::nullopt;
    return workThread;
}

}  // namespace pelko::platform
