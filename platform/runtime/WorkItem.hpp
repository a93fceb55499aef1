// WorkItem: a piece of queued work that can be cancelled before it runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace pelko::platform {

class WorkItem {
public:
    explicit WorkItem(std::function<void()> work) : work_(std::move(work)) {}

    static std::shared_ptr<WorkItem> make(std::function<void()> work) {
        return std::make_shared<WorkItem>(std::move(work));
    }

    /// Keeps the item from running if it has not started yet; a running item is not interrupted.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

    /// Runs the work unless cancelled.
    void perform() {
        if (!isCancelled() && work_) work_();
    }

private:
    std::function<void()> work_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace pelko::platform
