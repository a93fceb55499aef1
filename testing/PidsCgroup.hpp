// testing::PidsCgroup: a pids control group of the test's own, where a process may start only so
// many processes and threads.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pelko::testing {

/// A group below the pids controller (cgroup v1, /sys/fs/cgroup/pids), removed with it once the
/// processes moved into it have ended. Making one needs root.
class PidsCgroup {
public:
    /// A new group; none where there is no pids controller or it cannot be made.
    static std::optional<PidsCgroup> make();
    PidsCgroup(PidsCgroup&& other) noexcept;
    PidsCgroup& operator=(PidsCgroup&&) = delete;
    PidsCgroup(const PidsCgroup&) = delete;
    PidsCgroup& operator=(const PidsCgroup&) = delete;
    /// Removes the group, waiting (a little) for the processes in it to be gone.
    ~PidsCgroup();

    /// Moves the process, with all its threads, into the group.
    bool add(pid_t pid) const;
    /// How many processes and threads the group holds now.
    std::optional<long> current() const;
    /// At most this many processes and threads in the group from now on.
    bool setMaximum(long tasks) const;

private:
    explicit PidsCgroup(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace pelko::testing
