// ChildProcess: starts a program as a child process (posix_spawn, never a shell) and waits for
// or signals it through a pidfd.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Error.hpp"
#include "platform/base/Result.hpp"
#include "platform/runtime/Clock.hpp"

namespace pelko::platform {

enum class StandardInput {
    nullDevice,  ///< the child reads end of input at once
    inherit,
};

/// Where the child's standard output or standard error goes.
struct StandardOutput {
    enum class Kind { inherit, nullDevice, file, pipe, descriptor };
    Kind kind = Kind::nullDevice;
    std::string path;     ///< Mac path of the file (kind file), mapped below the file-system root
    bool append = false;  ///< kind file: append instead of truncating
    int fd = -1;          ///< kind descriptor: an open descriptor of the caller, duplicated into the child

    static StandardOutput inherit() { return {Kind::inherit, {}, false, -1}; }
    static StandardOutput nullDevice() { return {Kind::nullDevice, {}, false, -1}; }
    static StandardOutput file(std::string macPath, bool append = false) {
        return {Kind::file, std::move(macPath), append, -1};
    }
    static StandardOutput pipe() { return {Kind::pipe, {}, false, -1}; }
    static StandardOutput descriptor(int fd) { return {Kind::descriptor, {}, false, fd}; }
};

/// How a child ended: its exit code, or the number of the signal that ended it.
struct TerminationStatus {
    enum class Reason { exit, uncaughtSignal };
    Reason reason = Reason::exit;
    int status = 0;  ///< exit code (reason exit) or signal number (reason uncaughtSignal)

    bool operator==(const TerminationStatus&) const = default;
};

struct LaunchOptions {
    std::string executable;               ///< absolute Mac path, looked up below the file-system root
    std::vector<std::string> arguments;   ///< handed over as given, without argv[0]
    /// The child's whole environment; when absent the child inherits this process's environment.
    std::optional<std::map<std::string, std::string>> environment;
    StandardInput standardInput = StandardInput::nullDevice;
    StandardOutput standardOutput = StandardOutput::nullDevice();
    StandardOutput standardError = StandardOutput::nullDevice();
};

class ChildProcess {
public:
    /// Starts the child. The child has only descriptors 0-2 open and default signal handling.
    /// A failure (missing executable, unopenable output file, ...) gives an error whose
    /// description names the executable and the reason.
    static Result<ChildProcess> launch(const LaunchOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// Closes the pipes. A child still running is reaped in the background when it ends, so no
    /// zombie is left behind.
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    /// False once the child has ended (it is then reaped and its status kept).
    bool isRunning();
    /// Waits up to `timeout` of real time; true when the child has ended.
    bool waitFor(Clock::Duration timeout);
    /// Waits until the child has ended.
    TerminationStatus wait();
    /// The status, once the child has ended and been reaped.
    std::optional<TerminationStatus> terminationStatus() const;

    /// Sends a signal through the pidfd (never to a recycled pid); false when the child has
    /// already been reaped or the signal could not be sent.
    bool sendSignal(int signal);

    /// Why waitUntil returned.
    enum class WaitOutcome { ended, deadlinePassed, cancelled };
    /// Waits until the child ends, `deadline` passes or the calling task is cancelled, whichever
    /// comes first. The wait wakes as soon as the child ends; `pollInterval` only paces the checks
    /// of the deadline and of the task. The child is left running when the wait gives up.
    WaitOutcome waitUntil(std::chrono::steady_clock::time_point deadline, Clock::Duration pollInterval);

    /// One step of stopping a child: a signal, then how long to wait for the child to end.
    struct StopStep {
        int signal;
        Clock::Duration grace;
    };
    /// Sends the steps' signals in order while the child still runs, each followed by a wait of up
    /// to its grace; true once the child has ended.
    bool stop(std::initializer_list<StopStep> steps);

    /// Read ends of the output pipes (kind pipe), or -1. Owned by this object.
    int standardOutputPipe() const { return stdoutPipe_; }
    int standardErrorPipe() const { return stderrPipe_; }
    void closeStandardOutputPipe();
    void closeStandardErrorPipe();
    /// Hands a read end over to the caller, who must close it (for readers that outlive this object).
    int releaseStandardOutputPipe() { return std::exchange(stdoutPipe_, -1); }
    int releaseStandardErrorPipe() { return std::exchange(stderrPipe_, -1); }

    /// Reads a descriptor to its end (retrying interrupted reads); stops at the first error.
    static std::string readAll(int fd);

private:
    ChildProcess(pid_t pid, int pidfd, int stdoutPipe, int stderrPipe);
    /// Reaps without blocking when `block` is false; true once reaped.
    bool reap(bool block);
    void release();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdoutPipe_ = -1;
    int stderrPipe_ = -1;
    std::optional<TerminationStatus> status_;
    mutable std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
};

}  // namespace pelko::platform
