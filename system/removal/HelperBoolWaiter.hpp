// HelperBoolWaiter: turns one callback-style helper answer into a wait with a time limit.
#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Waiter.hpp"

#include <memory>
#include <optional>
#include <string>

namespace pelko {

/// Shared (by shared_ptr) between the waiting thread and the completion; the first answer or the
/// time-out wins, and whatever comes later is dropped.
class HelperBoolWaiter {
public:
    struct Outcome {
        bool success = false;
        std::optional<std::string> message{};
        bool timedOut = false;

        bool operator==(const Outcome&) const = default;
    };

    explicit HelperBoolWaiter(std::shared_ptr<platform::Clock> clock = platform::Clock::steady())
        : waiter_(std::move(clock)) {}

    /// Records the first answer; later calls, and calls after a time-out, change nothing.
    void finish(bool success, std::optional<std::string> message) { (void)waiter_.finish({success, std::move(message)}); }
    /// Waits up to max(timeout, 0.1) seconds; a time-out answers (false, "PelkoHelper isn’t
    /// responding.", timed out).
    Outcome wait(double timeoutSeconds);

private:
    struct Answer {
        bool success = false;
        std::optional<std::string> message{};
    };
    platform::Waiter<Answer> waiter_;
};

}  // namespace pelko
