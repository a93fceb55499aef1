// ManualRunner: a background runner that tests drive by hand, so the order in which background
// results come back is theirs to choose.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/ui/View.hpp"

namespace pelko::ui {

class ManualRunner {
public:
    /// The runner to hand to a host; jobs wait in order until the test runs them.
    BackgroundRunner runner() {
        auto jobs = jobs_;
        return [jobs](std::function<void()> job) {
            std::lock_guard lock(jobs->mutex);
            jobs->queue.push_back(std::move(job));
        };
    }

    std::size_t pending() const {
        std::lock_guard lock(jobs_->mutex);
        return jobs_->queue.size();
    }

    /// Runs the job at `index` in waiting order (0: the oldest) on this thread; false when none.
    bool run(std::size_t index = 0) {
        std::function<void()> job;
        {
            std::lock_guard lock(jobs_->mutex);
            if (index >= jobs_->queue.size()) return false;
            job = std::move(jobs_->queue[index]);
            jobs_->queue.erase(jobs_->queue.begin() + static_cast<std::ptrdiff_t>(index));
        }
        job();
        return true;
    }

    void runAll() {
        while (run()) {
        }
    }

private:
    struct Jobs {
        mutable std::mutex mutex;
        std::deque<std::function<void()>> queue;
    };
    std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
};

}  // namespace pelko::ui
