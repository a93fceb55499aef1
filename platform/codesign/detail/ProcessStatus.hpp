// What a process's status file (/proc/<pid>/status) says of its tracer, state, user and groups;
// readable whether the process is dumpable or not.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pelko::platform::codesign_detail {

struct ProcessStatus {
    /// The tracing process, 0 for none; none when the status could not be read.
    std::optional<pid_t> tracer;
    /// The state letter: 'R' running, 'S' sleeping, 'T' stopped, 't' stopped by its tracer, …
    char state = '?';
    /// Its real, effective, saved and file user, when they are one.
    std::optional<uid_t> user;
    /// Its saved group ID: what a set-group-ID start raised it to, kept after the effective one
    /// was given up.
    std::optional<gid_t> savedGroup;

    /// Whether anything traces it (or it could not be told): code could be slipped in.
    bool traced() const { return tracer != 0; }
    /// Whether it is stopped: something may be working on it.
    bool stopped() const { return state == 'T' || state == 't'; }
};

ProcessStatus processStatus(pid_t pid);

/// A small file of the process file system read whole (status, auxv): none when it cannot be read
/// or holds more than 64 KiB.
std::optional<std::string> readProcessFile(pid_t pid, const char* entry);

}  // namespace pelko::platform::codesign_detail
