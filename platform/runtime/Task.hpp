// Task<T>: work running on its own thread with its own cancellation token.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/Clock.hpp"

namespace pelko::platform {

/// Cancels every task of this process that is still running and waits, up to `patience` of real
/// time, until each has ended, its work's captures and its result released; true when all have.
/// A task started meanwhile starts cancelled. Not from a task (which would wait for itself).
bool endRunningTasks(Clock::Duration patience);

/// What a program's main returns: `status`, once the program's running tasks have ended
/// (endRunningTasks), so that none is still at work while the program's ending destroys what it
/// may use. Should a task not end within `patience` (stuck in a call no cancellation reaches),
/// the process ends at once with `status` instead (endProcessAtOnce).
int endRunningTasksAndReturn(int status, Clock::Duration patience = std::chrono::seconds(10));

/// Ends the process at once with `status`, its standard streams flushed: that ending destroys
/// nothing, so a thread of the program that may still run (one no cancellation reaches) runs into
/// nothing destroyed.
[[noreturn]] void endProcessAtOnce(int status);

namespace detail {
/// The tasks not ended yet, for endRunningTasks: a task is counted from its start until the last
/// thing its thread does. `taskStarted` returns the task's number, and cancels the token at once
/// when the tasks are being ended.
std::uint64_t taskStarted(const CancellationToken& token);
void taskEnded(std::uint64_t task);
}  // namespace detail

/// A handle to asynchronous work. While the work runs, its token is the thread's current
/// cancellation token, so everything it calls sees `isCurrentTaskCancelled()`. Dropping the
/// handle neither cancels nor waits for the work; endRunningTasks does both, for every task.
template <class T>
class Task {
public:
    /// Starts `body` on a new thread with a fresh token.
    static Task detached(std::function<T()> body) { return start(std::move(body), CancellationToken::make()); }

    /// Starts `body` on a new thread with the given token (to cancel several tasks together).
    static Task start(std::function<T()> body, CancellationToken token) {
        auto state = std::make_shared<State>();
        state->token = token;
        const std::uint64_t number = detail::taskStarted(token);
        try {
            std::thread([state, body = std::move(body), number]() mutable {
                {
                    ScopedCurrentCancellation scope(state->token);
                    try {
                        if constexpr (std::is_void_v<T>) {
                            body();
                        } else {
                            state->value.emplace(body());
                        }
                    } catch (...) {
                        state->error = std::current_exception();
                    }
                    body = nullptr;  // release captures before waking waiters
                    std::lock_guard lock(state->mutex);
                    state->done = true;
                    state->cv.notify_all();
                }
                // The result goes here when nobody holds the handle any more; after that the
                // thread touches nothing of ours.
                state.reset();
                detail::taskEnded(number);
            }).detach();
        } catch (...) {
            detail::taskEnded(number);
            throw;
        }
        return Task(std::move(state));
    }

    void cancel() const { state_->token.cancel(); }
    bool isCancelled() const { return state_->token.isCancelled(); }
    const CancellationToken& token() const { return state_->token; }

    bool isFinished() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    /// Waits up to `timeout` of real time; true when the work has finished.
    bool waitFor(Clock::Duration timeout) const {
        std::unique_lock lock(state_->mutex);
        return state_->cv.wait_for(lock, timeout, [&] { return state_->done; });
    }

    /// Waits for the work and returns its result, or rethrows what it threw.
    T value() const {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->done; });
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return *state_->value;
    }

private:
    struct Empty {};
    struct State {
        CancellationToken token;
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, Empty, T>> value;
    };

    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace pelko::platform
