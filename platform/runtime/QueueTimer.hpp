// QueueTimer: the handle of a timer scheduled on a serial queue.
#pragma once

#include <atomic>

namespace pelko::platform {

/// A repeating (or one-shot) timer scheduled on a queue; cancel() stops it for good.
class QueueTimer {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace pelko::platform
