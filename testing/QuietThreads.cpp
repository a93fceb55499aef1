/*
 * Decides whether this process's other threads are at rest by reading each one's state from
 * procfs, skipping the calling thread and those a SpinningThread has registered. The registry is a
 * mutex-guarded list of thread ids held by platform::Everlasting. waitForQuietThreads polls this
 * check every 200 microseconds for up to five seconds.
 */
#include "testing/QuietThreads.hpp"

#include "platform/base/Everlasting.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelko::testing {

char threadState(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '?';
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return '?';
    const std::string_view stat(buffer, static_cast<std::size_t>(n));
    // "pid (name) S ...": the name may hold anything, so the state follows its last ')'.
    const auto close = stat.rfind(')');
    // For "12 (a) b) S 1", rfind finds the ')' before " S", and close + 2 is the 'S'; text ending
    // before that place gives '?'.
    return close == std::string_view::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

namespace {

struct Spinners {
    std::mutex mutex;
    std::vector<pid_t> threads;
};

Spinners& spinners() {
    static platform::Everlasting<Spinners> all;
    return *all;
}

bool othersAreQuiet() {
    const pid_t self = ::gettid();
    std::vector<pid_t> spinning;
    {
        std::lock_guard lock(spinners().mutex);
        // The list is copied under the lock, so the procfs walk reads its files with no lock held.
        spinning = spinners().threads;
    }
    DIR* tasks = ::opendir("/proc/self/task");
    // Without a task list there is nothing to wait for, so the process counts as quiet.
    if (!tasks) return true;
    bool quiet = true;
    while (const dirent* entry = ::readdir(tasks)) {
        // atoi gives 0 for the "." and ".." entries, which the test below skips.
        const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
        if (thread <= 0 || thread == self) continue;
        if (std::find(spinning.begin(), spinning.end(), thread) != spinning.end()) continue;
        const char state = threadState(thread);
        // Only running or uninterruptible threads count; a thread that has ended reads as '?' and
        // counts as quiet.
        if (state == 'R' || state == 'D') {
            quiet = false;
            break;
        }
    }
    ::closedir(tasks);
    return quiet;
}

}  // namespace

void waitForQuietThreads() {
    // A thread that works on for longer (a test's own load) only makes the fork take that chance.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends at the first quiet check or after five seconds, whichever comes first; the caller goes
    // on either way.
    while (!othersAreQuiet() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The id is taken from the constructing thread, so the object marks the thread that makes it.
SpinningThread::SpinningThread() : thread_(::gettid()) {
    std::lock_guard lock(spinners().mutex);
    spinners().threads.push_back(thread_);
}

SpinningThread::~SpinningThread() {
    std::lock_guard lock(spinners().mutex);
    // std::erase removes every entry with this id.
    std::erase(spinners().threads, thread_);
}

}  // namespace pelko::testing
