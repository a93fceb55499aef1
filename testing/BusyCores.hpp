// BusyCores: a thread that never rests on every processor this process may run on, for as long as
// the object lives: the busy machine that tests of timing-sensitive work must pass on.
#pragma once

#include "testing/QuietThreads.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace pelko::testing {

class BusyCores {
public:
    /// Returns once every thread runs its loop: a thread still starting may hold a lock of the
    /// allocator (the sanitizers' takes one as a thread starts), which a process forked then would
    /// wait on for ever.
    BusyCores() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int processors = std::max(::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1, 1);
        for (int i = 0; i < processors; ++i) {
            threads_.emplace_back([this] {
                const SpinningThread spinning;
                ++running_;
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
        while (running_ < processors) std::this_thread::yield();
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<int> running_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace pelko::testing
