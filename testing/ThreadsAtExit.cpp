#include "testing/ThreadsAtExit.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "testing/Eventually.hpp"

namespace pelko::testing {

namespace {

/// The threads' progress. Made before main, so the ending destroys it after everything made while
/// the program ran, and after the clean-up that libraries registered meanwhile: only then does
/// it wait for more steps.
struct Progress {
    std::atomic<bool> ending{false};
    std::atomic<int> threads{0};
    std::atomic<int> started{0};
    std::atomic<std::uint64_t> steps{0};

    ~Progress() {
        if (!ending.load()) return;
        const std::uint64_t seen = steps.load();
        const auto wanted = seen + 2 * static_cast<std::uint64_t>(threads.load());
        (void)eventually([&] { return steps.load() >= wanted; }, patience, std::chrono::milliseconds(1));
    }
};

Progress progress;

}  // namespace

void exitWhileThreadsRun(int threads, std::function<void()> step) {
    const auto shared = std::make_shared<const std::function<void()>>(std::move(step));
    progress.threads = threads;
    for (int i = 0; i < threads; ++i) {
        std::thread([shared] {
            (*shared)();
            ++progress.started;
            for (;;) {
                (*shared)();
                ++progress.steps;
            }
        }).detach();
    }
    (void)eventually([threads] { return progress.started.load() >= threads; });
    progress.ending = true;
    std::exit(0);
}

}  // namespace pelko::testing
