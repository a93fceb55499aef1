#include "platform/runtime/Task.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/base/Everlasting.hpp"

namespace pelko::platform {

namespace {

/// The tasks of this process not ended yet. Never destroyed: a task may end while the program does.
struct RunningTasks {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::uint64_t, CancellationToken> tokens;
    std::uint64_t lastNumber = 0;
    /// Set once endRunningTasks has begun: what starts later is cancelled at its start.
    bool ending = false;
};

RunningTasks& runningTasks() {
    static Everlasting<RunningTasks> tasks;
    return *tasks;
}

}  // namespace

std::uint64_t detail::taskStarted(const CancellationToken& token) {
    auto& tasks = runningTasks();
    bool ending = false;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(tasks.mutex);
        number = ++tasks.lastNumber;
        tasks.tokens.emplace(number, token);
        ending = tasks.ending;
    }
    if (ending) token.cancel();
    return number;
}

void detail::taskEnded(std::uint64_t task) {
    auto& tasks = runningTasks();
    std::lock_guard lock(tasks.mutex);
    tasks.tokens.erase(task);
    // Under the lock: once it is let go, the program may end at once.
    tasks.ended.notify_all();
}

bool endRunningTasks(Clock::Duration patience) {
    auto& tasks = runningTasks();
    std::vector<CancellationToken> running;
    {
        std::lock_guard lock(tasks.mutex);
        tasks.ending = true;
        for (const auto& [number, token] : tasks.tokens) running.push_back(token);
    }
    // Outside the lock: a cancellation's callbacks may start or end tasks.
    for (const auto& token : running) token.cancel();
    std::unique_lock lock(tasks.mutex);
    return tasks.ended.wait_for(lock, patience, [&] { return tasks.tokens.empty(); });
}

int endRunningTasksAndReturn(int status, Clock::Duration patience) {
    if (endRunningTasks(patience)) return status;
    endProcessAtOnce(status);
}

void endProcessAtOnce(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace pelko::platform
