// SerialQueue::Core: the shared state behind a serial queue or an event loop (internal).
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/TestClock.hpp"

namespace pelko::platform {

class SerialQueue::Core : public TestClockParticipant, public std::enable_shared_from_this<SerialQueue::Core> {
public:
    struct TimerSpec {
        std::shared_ptr<QueueTimer> handle;
        std::function<void()> handler;
        std::optional<Clock::Duration> interval;
        Clock::Duration leeway{};
    };
    struct Entry {
        Clock::TimePoint due;
        std::uint64_t seq;
        std::shared_ptr<WorkItem> item;   ///< one-off work, or
        std::shared_ptr<TimerSpec> timer;  ///< a timer firing
        bool isCancelled() const { return item ? item->isCancelled() : (!timer || timer->handle->isCancelled()); }
        bool operator<(const Entry& o) const { return due != o.due ? due < o.due : seq < o.seq; }
    };

    Core(std::string label, std::shared_ptr<Clock> clock, SerialQueue* owner);

    void attachToTestClock();
    bool isCurrentThread() const;
    void enqueue(Clock::Duration delay, std::shared_ptr<WorkItem> item, std::shared_ptr<TimerSpec> timer);
    void shutDown();
    /// Runs the first entry if it is due; the lock is released while the work runs.
    bool runOneIfDue(std::unique_lock<std::mutex>& lock);
    void runWorker();

    std::optional<Clock::TimePoint> nextDeadline() const override;
    bool hasDueWork(Clock::TimePoint now) const override;
    std::optional<std::thread::id> runningThread() const override;

    const std::string label;
    const std::shared_ptr<Clock> clock;
    SerialQueue* const owner;
    std::thread worker;

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::set<Entry> entries;
    std::uint64_t nextSeq = 0;
    bool running = false;
    std::thread::id workThread;  ///< the thread running work, while `running`
    bool stopping = false;

private:
    void pruneCancelled();
};

}  // namespace pelko::platform
