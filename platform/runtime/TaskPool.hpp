// TaskPool: runs a batch of jobs on worker threads, at most a fixed number at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace pelko::platform {

class TaskPool {
public:
    /// `maxConcurrent` of 0 counts as 1.
    explicit TaskPool(std::size_t maxConcurrent);

    std::size_t maxConcurrent() const { return maxConcurrent_; }

    /// Runs job(0) ... job(count - 1), at most maxConcurrent at once, and returns when all have
    /// ended. Jobs see the caller's cancellation token as theirs. Jobs not yet started when the
    /// caller's task is cancelled still run (and see the cancellation). When jobs throw, the first
    /// exception (by job index) is rethrown after all have ended.
    void run(std::size_t count, const std::function<void(std::size_t index)>& job) const;

    /// Applies `transform` to every element, at most maxConcurrent at once; results keep the
    /// input order.
    template <class In, class Out>
    std::vector<Out> map(const std::vector<In>& inputs, const std::function<Out(const In&)>& transform) const {
        std::vector<std::optional<Out>> slots(inputs.size());
        run(inputs.size(), [&](std::size_t i) { slots[i].emplace(transform(inputs[i])); });
        std::vector<Out> out;
        out.reserve(slots.size());
        for (auto& s : slots) out.push_back(std::move(*s));
        return out;
    }

private:
    std::size_t maxConcurrent_;
};

}  // namespace pelko::platform
