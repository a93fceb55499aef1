// CancellationToken: cooperative cancellation, and the thread's "current task" token.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace pelko::platform {

/// Thrown by operations that stop early because their task was cancelled.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "CancellationError"; }
};

/// A shared cancellation flag. Copies refer to the same flag; a default-constructed token is
/// "no task" and is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    /// A new token, not cancelled.
    static CancellationToken make();

    /// Sets the flag and runs the registered callbacks once. Does nothing on an empty token.
    void cancel() const;
    bool isCancelled() const noexcept;
    /// False for the default-constructed "no task" token.
    bool isValid() const noexcept { return state_ != nullptr; }

    /// Runs `callback` when the token is cancelled (at once, on this thread, if it already is).
    /// Returns an id for `removeCallback`, or 0 when the callback will never run or already ran.
    std::uint64_t addCallback(std::function<void()> callback) const;
    /// Forgets a callback; once this returns the callback is not running and will not run.
    void removeCallback(std::uint64_t id) const;

    friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.state_ == b.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

/// The token of the task running on this thread ("no task" outside any task).
CancellationToken currentCancellationToken();

/// True when the task running on this thread has been cancelled; false outside any task.
bool isCurrentTaskCancelled();

/// Throws CancellationError when the current task has been cancelled.
void checkCancellation();

/// Installs a token as the current task's token for this thread while it lives, then restores
/// the previous one. Tasks use it; so do tests and synchronous callers that stand in for a task.
class ScopedCurrentCancellation {
public:
    explicit ScopedCurrentCancellation(CancellationToken token);
    ~ScopedCurrentCancellation();
    ScopedCurrentCancellation(const ScopedCurrentCancellation&) = delete;
    ScopedCurrentCancellation& operator=(const ScopedCurrentCancellation&) = delete;

private:
    CancellationToken previous_;
};

}  // namespace pelko::platform
