/*
 * Launches a program with posix_spawn after checking its path, arguments and environment,
 * resolving the executable below the file-system root and wiring its standard streams, then tracks
 * the child through a pidfd. launch() hands the pid, pidfd and any pipe read ends to a
 * ChildProcess. reap() is the one place that collects the exit status; it shares a mutex with
 * sendSignal and terminationStatus, and isRunning, waitFor, wait, waitUntil and stop all build on
 * it. Waits poll the pidfd rather than block in waitid with the lock held. Destruction closes the
 * pipes and, if the child still runs, gives the pidfd to a detached thread that reaps it.
 */
#include "platform/process/ChildProcess.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/runtime/CancellationToken.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// The child gets this environment when the options give none.
extern char** environ;

namespace pelko::platform {

namespace {

// Direct system calls: this glibc's <sys/pidfd.h> lacks C linkage for C++.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// Passes no siginfo and flags 0, so it acts like kill but on the process the descriptor names.
int pidfdSendSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// Resets the descriptor to -1, so closing twice is harmless.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Uses `what` when given, else the errno text; for example ENOENT gives "Could not launch “/x”: No
// such file or directory."
Error launchError(const std::string& executable, int err, const std::string& what = {}) {
    std::string text = "Could not launch “" + executable + "”: " + (what.empty() ? std::strerror(err) : what) + ".";
    return Error::posix(err, text);
}

/// Descriptors the parent opened for one launch; closed on every path out of launch().
struct LaunchFds {
    int stdoutChild = -1, stderrChild = -1;  // what the child gets as 1 and 2
    int stdoutRead = -1, stderrRead = -1;    // our ends of pipes
    // Kind descriptor borrows the caller's descriptor, which must not be closed here, so each
    // child-side end records whether it is owned.
    bool ownsStdoutChild = false, ownsStderrChild = false;
    // Runs on every return from launch(). After a spawn the parent's copy of a pipe's write end is
    // closed here, so the reader sees end of file once the child exits; read ends handed to the
    // child object were set to -1 first.
    ~LaunchFds() {
        if (ownsStdoutChild) closeFd(stdoutChild);
        if (ownsStderrChild) closeFd(stderrChild);
        closeFd(stdoutRead);
        closeFd(stderrRead);
    }
};

/// Prepares the descriptor the child receives for one output stream; returns errno or 0.
int prepareOutput(const StandardOutput& out, int& childFd, bool& owns, int& readEnd) {
    // Kind inherit leaves childFd at -1, so launch() adds no dup2 and the child keeps this
    // process's stream.
    switch (out.kind) {
        case StandardOutput::Kind::inherit:
            return 0;
        case StandardOutput::Kind::nullDevice:
            // O_CLOEXEC keeps the descriptor out of the child; only the dup2 copy on 1 or 2, which
            // has no close-on-exec flag, reaches it.
            childFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            owns = true;
            return childFd < 0 ? errno : 0;
        case StandardOutput::Kind::file: {
            auto host = fs::hostPath(out.path);
            int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (out.append ? O_APPEND : O_TRUNC);
            childFd = ::open(host.c_str(), flags, 0644);
            owns = true;
            return childFd < 0 ? errno : 0;
        }
        case StandardOutput::Kind::pipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
            readEnd = fds[0];
            childFd = fds[1];
            owns = true;
            return 0;
        }
        case StandardOutput::Kind::descriptor:
            childFd = out.fd;
            owns = false;
            // A negative caller descriptor is reported as EBADF rather than dup2'd.
            return out.fd < 0 ? EBADF : 0;
    }
    // Reached only for a kind value outside the enum.
    return EINVAL;
}

// A std::string can hold NUL bytes, which the C strings passed to posix_spawn would silently cut
// short.
bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Owns the spawn file actions and attributes, so every early return destroys them.
struct SpawnAttributes {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnAttributes() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

Result<ChildProcess> ChildProcess::launch(const LaunchOptions& options) {
    const auto& exe = options.executable;
    if (exe.empty() || exe.front() != '/') return launchError(exe, EINVAL, "the path is not absolute");
    if (hasNul(exe)) return launchError(exe, EINVAL, "the path contains a NUL character");
    for (auto& a : options.arguments)
        if (hasNul(a)) return launchError(exe, EINVAL, "an argument contains a NUL character");

    std::vector<std::string> envStrings;
    if (options.environment) {
        for (auto& [key, value] : *options.environment) {
            // An empty name, or one containing '=', would not read back as the same NAME=value
            // pair.
            if (key.empty() || key.find('=') != std::string::npos || hasNul(key) || hasNul(value))
                return launchError(exe, EINVAL, "invalid environment variable name “" + key + "”");
            envStrings.push_back(key + "=" + value);
        }
    }

    // Links at the tool path resolve inside the root: an absolute target means a Mac path.
    auto resolved = fs::resolvedHostPath(exe);
    // Falls back to EIO so the error always carries a nonzero code.
    if (!resolved) return launchError(exe, resolved.errorCode() ? resolved.errorCode() : EIO);
    const std::string& host = *resolved;

    LaunchFds fds;
    if (int err = prepareOutput(options.standardOutput, fds.stdoutChild, fds.ownsStdoutChild, fds.stdoutRead))
        return launchError(exe, err, std::string("standard output: ") + std::strerror(err));
    // If standard error fails, LaunchFds still closes what standard output already opened.
    if (int err = prepareOutput(options.standardError, fds.stderrChild, fds.ownsStderrChild, fds.stderrRead))
        return launchError(exe, err, std::string("standard error: ") + std::strerror(err));

    SpawnAttributes sa;
    if (options.standardInput == StandardInput::nullDevice)
        posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (fds.stdoutChild >= 0) posix_spawn_file_actions_adddup2(&sa.actions, fds.stdoutChild, 1);
    if (fds.stderrChild >= 0) posix_spawn_file_actions_adddup2(&sa.actions, fds.stderrChild, 2);
    // Nothing of ours beyond the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);

    // Every signal goes back to its default handling and nothing stays blocked, so the child does
    // not inherit this process's ignored or masked signals.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    // argv[0] is the host path; the caller's arguments follow it.
    argv.push_back(const_cast<char*>(host.c_str()));
    for (auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment) {
        // Pointers into envStrings, which outlives the spawn call.
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    int err = ::posix_spawn(&pid, host.c_str(), &sa.actions, &sa.attr, argv.data(),
                            options.environment ? envp.data() : environ);
    if (err != 0) return launchError(exe, err);

    // The pid cannot be recycled before we reap it, so opening the pidfd now is safe.
    int pidfd = pidfdOpen(pid);
    // Without a pidfd the child could not be tracked, so it is killed and reaped here rather than
    // left running.
    if (pidfd < 0) {
        int openErr = errno;
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return launchError(exe, openErr, std::string("pidfd_open: ") + std::strerror(openErr));
    }

    ChildProcess child(pid, pidfd, fds.stdoutRead, fds.stderrRead);
    fds.stdoutRead = fds.stderrRead = -1;  // now owned by the child object
    return child;
}

ChildProcess::ChildProcess(pid_t pid, int pidfd, int stdoutPipe, int stderrPipe)
    : pid_(pid), pidfd_(pidfd), stdoutPipe_(stdoutPipe), stderrPipe_(stderrPipe) {}

// The moved-from object gets a fresh mutex and no descriptors, so its destructor and later calls
// stay valid.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      stdoutPipe_(other.stdoutPipe_),
      stderrPipe_(other.stderrPipe_),
      status_(other.status_),
      mutex_(std::move(other.mutex_)) {
    other.pid_ = -1;
    other.pidfd_ = other.stdoutPipe_ = other.stderrPipe_ = -1;
    other.mutex_ = std::make_unique<std::mutex>();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Ends tracking of this object's own child before taking over the other one.
        release();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        stdoutPipe_ = other.stdoutPipe_;
        stderrPipe_ = other.stderrPipe_;
        status_ = other.status_;
        std::swap(mutex_, other.mutex_);
        other.pid_ = -1;
        other.pidfd_ = other.stdoutPipe_ = other.stderrPipe_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
    closeFd(stdoutPipe_);
    closeFd(stderrPipe_);
    if (pidfd_ < 0) return;
    // A nonblocking reap: true if the child already ended, so the pidfd can simply be closed.
    if (!reap(false)) {
        // Still running: a waiter thread reaps it when it ends. The thread makes system calls on
        // the descriptor alone, so it may outlive the program's ending without touching anything
        // the ending destroys.
        int fd = pidfd_;
        pidfd_ = -1;
        try {
            std::thread([fd] {
                siginfo_t info{};
                while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED) < 0 &&
                       errno == EINTR) {
                }
                ::close(fd);
            }).detach();
        } catch (...) {
            ::close(fd);  // cannot wait; the child stays a zombie until we exit
        }
        return;
    }
    closeFd(pidfd_);
}

bool ChildProcess::reap(bool block) {
    std::lock_guard lock(*mutex_);
    // A kept status means reaped already, so repeat calls make no system call.
    if (status_) return true;
    if (pidfd_ < 0) return false;
    siginfo_t info{};
    int flags = WEXITED | (block ? 0 : WNOHANG);
    for (;;) {
        int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, flags);
        if (rc == 0) break;
        if (errno == EINTR) continue;
        // ECHILD means the child can no longer be waited for; it is recorded as ended with exit
        // code -1.
        if (errno == ECHILD) {
            // Someone else reaped it (a foreign waitpid(-1)): it has ended, status unknown.
            status_ = TerminationStatus{TerminationStatus::Reason::exit, -1};
            return true;
        }
        return false;
    }
    // With WNOHANG, waitid succeeds but leaves si_pid 0 while the child still runs.
    if (info.si_pid == 0) return false;  // WNOHANG and still running
    TerminationStatus s;
    // Any code other than a normal exit, such as killed or dumped, is recorded as ending by a
    // signal.
    if (info.si_code == CLD_EXITED) {
        s.reason = TerminationStatus::Reason::exit;
    } else {
        s.reason = TerminationStatus::Reason::uncaughtSignal;
    }
    s.status = info.si_status;
    status_ = s;
    return true;
}

bool ChildProcess::isRunning() { return !reap(false); }

bool ChildProcess::waitFor(Clock::Duration timeout) {
    if (reap(false)) return true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Rounds up by one millisecond so poll does not wake just before the deadline, and caps
        // each poll at a minute; 2.5 s left gives 2501 ms.
        int ms = left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
        pollfd p{pidfd_, POLLIN, 0};
        int rc = ::poll(&p, 1, ms);
        // A readable pidfd means the child has ended, so the blocking reap returns at once.
        if (rc > 0) return reap(true);
        if (rc < 0 && errno != EINTR) return reap(false);
        if (std::chrono::steady_clock::now() >= deadline) return reap(false);
    }
}

TerminationStatus ChildProcess::wait() {
    // Poll the pidfd rather than block in waitid under the lock, so sendSignal stays usable.
    while (pidfd_ >= 0 && !waitFor(std::chrono::hours(1))) {
    }
    std::lock_guard lock(*mutex_);
    return status_ ? *status_ : TerminationStatus{TerminationStatus::Reason::exit, -1};
}

std::optional<TerminationStatus> ChildProcess::terminationStatus() const {
    std::lock_guard lock(*mutex_);
    return status_;
}

bool ChildProcess::sendSignal(int signal) {
    std::lock_guard lock(*mutex_);
    // After reaping the pid may be reused, so no signal is sent.
    if (status_ || pidfd_ < 0) return false;
    return pidfdSendSignal(pidfd_, signal) == 0;
}

ChildProcess::WaitOutcome ChildProcess::waitUntil(std::chrono::steady_clock::time_point deadline,
                                                  Clock::Duration pollInterval) {
    // Each waitFor returns as soon as the child ends, so pollInterval only spaces out the deadline
    // and cancellation checks.
    while (isRunning()) {
        if (isCurrentTaskCancelled()) return WaitOutcome::cancelled;
        if (std::chrono::steady_clock::now() >= deadline) return WaitOutcome::deadlinePassed;
        waitFor(pollInterval);
    }
    return WaitOutcome::ended;
}

// For example {{SIGTERM, 5 s}, {SIGKILL, 1 s}} sends SIGTERM, waits up to 5 s, then sends SIGKILL
// only if the child still runs.
bool ChildProcess::stop(std::initializer_list<StopStep> steps) {
    for (const auto& step : steps) {
        if (!isRunning()) return true;
        sendSignal(step.signal);
        if (waitFor(step.grace)) return true;
    }
    return !isRunning();
}

void ChildProcess::closeStandardOutputPipe() { closeFd(stdoutPipe_); }
void ChildProcess::closeStandardErrorPipe() { closeFd(stderrPipe_); }

// Blocks until end of file; for a pipe that needs every write end closed, including the child's.
std::string ChildProcess::readAll(int fd) {
    std::string out;
    if (fd < 0) return out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return out;
}

}  // namespace pelko::platform
