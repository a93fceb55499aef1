/*
 * Makes a uniquely named folder under the pids controller, then works on the group only through
 * the controller's files inside it: cgroup.procs to move a process in, pids.max to cap it, and
 * pids.current to count its tasks. The destructor removes the folder, retrying while the kernel
 * still counts tasks in it. A moved-from object holds an empty path and removes nothing.
 */
#include "testing/PidsCgroup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace pelko::testing {

namespace {

constexpr const char* controller = "/sys/fs/cgroup/pids";

// True only when the whole text goes out in one write; a failed open or a short write both give
// false, and the descriptor is closed either way.
bool writeText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

}  // namespace

std::optional<PidsCgroup> PidsCgroup::make() {
    // The process id and a steady-clock count keep names apart between test programs running at
    // once and between groups one program makes in turn.
    const std::string path = std::string(controller) + "/pelko-test-" + std::to_string(::getpid()) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    if (::mkdir(path.c_str(), 0755) != 0) return std::nullopt;
    return PidsCgroup(path);
}

// Clearing the source's path keeps its destructor from removing the group the new object now
// holds.
PidsCgroup::PidsCgroup(PidsCgroup&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PidsCgroup::~PidsCgroup() {
    if (path_.empty()) return;
    // A process killed just before leaves the group once it is reaped and gone.
    for (int attempt = 0; attempt < 500 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool PidsCgroup::add(pid_t pid) const { return writeText(path_ + "/cgroup.procs", std::to_string(pid)); }

std::optional<long> PidsCgroup::current() const {
    const int fd = ::open((path_ + "/pids.current").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[32] = {};
    // At most 31 bytes are read, so the zeroed buffer stays terminated; strtol stops at the
    // trailing newline.
    const auto n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return std::strtol(buffer, nullptr, 10);
}

bool PidsCgroup::setMaximum(long tasks) const { return writeText(path_ + "/pids.max", std::to_string(tasks)); }

}  // namespace pelko::testing
