// SerialQueue: runs work one piece at a time, in order, on a thread of its own; delayed work and
// timers run on the queue's clock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/QueueTimer.hpp"
#include "platform/runtime/WorkItem.hpp"

namespace pelko::platform {

/// Thrown by sync() when called from the queue it would wait on (which would never return).
class QueueDeadlockError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class SerialQueue {
public:
    /// A queue with its own worker thread.
    explicit SerialQueue(std::string label, std::shared_ptr<Clock> clock = Clock::steady());
    /// Stops after the work running now; work still waiting is dropped. Called on the queue
    /// itself, it does not wait.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    const std::shared_ptr<Clock>& clock() const;

    /// True when the calling thread is running this queue's work.
    bool isCurrent() const;

    void async(std::function<void()> work);

    /// Runs `work` on the queue and waits for it; returns its result or rethrows its exception.
    /// Throws QueueDeadlockError at once when called from this queue, and std::runtime_error when
    /// the queue is destroyed before it runs the work.
    template <class F>
    auto sync(F&& work) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncImpl(std::function<void()>(std::forward<F>(work)));
        } else {
            std::optional<R> result;
            syncImpl([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    /// Runs `work` once `delay` has passed on the queue's clock; the returned item can be cancelled.
    std::shared_ptr<WorkItem> asyncAfter(Clock::Duration delay, std::function<void()> work);
    void asyncAfter(Clock::Duration delay, std::shared_ptr<WorkItem> item);

    /// Runs `handler` first after `firstDelay`, then every `interval` (once only when absent).
    /// The queue may run it up to `leeway` late. Missed periods are coalesced into one run.
    std::shared_ptr<QueueTimer> scheduleTimer(Clock::Duration firstDelay, std::optional<Clock::Duration> interval,
                                              Clock::Duration leeway, std::function<void()> handler);

    /// The queue whose work the calling thread is running, if any.
    static SerialQueue* current();

    class Core;

private:
    friend class EventLoop;
    struct DrivenTag {};
    SerialQueue(std::string label, std::shared_ptr<Clock> clock, DrivenTag);

    void syncImpl(std::function<void()> work);

    std::shared_ptr<Core> core_;
};

}  // namespace pelko::platform
