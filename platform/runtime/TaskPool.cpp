/*
 * Runs `job` for each index below `count` on at most maxConcurrent_ threads, the caller among
 * them. Each worker claims the next index from a shared atomic counter, all under the caller's
 * cancellation token, and after every thread is joined the exception of the lowest failing index
 * is rethrown.
 */
#include "platform/runtime/TaskPool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/runtime/CancellationToken.hpp"

namespace pelko::platform {

TaskPool::TaskPool(std::size_t maxConcurrent) : maxConcurrent_(std::max<std::size_t>(maxConcurrent, 1)) {}

void TaskPool::run(std::size_t count, const std::function<void(std::size_t)>& job) const {
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    std::mutex errorMutex;
    std::size_t errorIndex = count;
    std::exception_ptr error;
    auto token = currentCancellationToken();

    auto worker = [&] {
        ScopedCurrentCancellation scope(token);
        for (;;) {
            auto i = next.fetch_add(1);
            if (i >= count) return;
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(errorMutex);
                // The lowest index wins, so which error comes out does not depend on thread
                // timing.
                if (i < errorIndex) {
                    errorIndex = i;
                    error = std::current_exception();
                }
            }
        }
    };

    // For example, 4 allowed and count 2 give 2 workers: one new thread plus the caller.
    auto workers = std::min(maxConcurrent_, count);
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // out of threads: the ones we have share the jobs
        }
    }
    worker();  // the calling thread is one of the workers
    for (auto& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace pelko::platform
