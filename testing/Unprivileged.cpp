/*
 * Runs a test body in a forked child whose setup first changes its identity or limits, and brings
 * the child's failures back as the parent's. The child sends each message through a pipe as
 * NUL-terminated text: a setup error, each failed assertion by way of a gtest listener, or an
 * uncaught exception. The parent reads until the pipe closes, reaps the child, then reports each
 * message, a crash, or a nonzero exit that came with no message. startAsUser instead execs a host
 * program under a new identity, and KilledAtEnd kills and reaps such a child.
 */
#include "testing/Unprivileged.hpp"

#include "testing/QuietThreads.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelko::testing {

namespace {

void writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    // The NUL is written too, so the parent can split consecutive messages.
    std::size_t left = text.size() + 1;  // with the NUL separator
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // Interrupted writes are retried; any other error drops the rest of the message.
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

/// Sends each failed assertion of the child to the parent.
class PipeReporter : public ::testing::EmptyTestEventListener {
public:
    explicit PipeReporter(int fd) : fd_(fd) {}
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
        // Only failed parts travel; successes are not sent.
        if (!r.failed()) return;
        std::string text = std::string(r.file_name() ? r.file_name() : "?") + ":" + std::to_string(r.line_number()) +
                           ": " + r.message();
        writeAll(fd_, text);
    }

private:
    int fd_;
};

/// Prepares the child; returns an error text, empty on success.
using ChildSetup = std::function<std::string()>;

[[noreturn]] void child(int fd, const ChildSetup& setup, const std::function<void()>& body) {
    // A setup failure exits with status 2 before the body runs, and its message alone tells why.
    if (std::string failed = setup(); !failed.empty()) {
        writeAll(fd, failed);
        ::_exit(2);
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new PipeReporter(fd));
    // Exceptions end as a message and then the same _exit(0), so no exception unwinds out of the
    // child.
    try {
        body();
    } catch (const std::exception& e) {
        writeAll(fd, std::string("exception: ") + e.what());
    } catch (...) {
        writeAll(fd, "unknown exception");
    }
    ::_exit(0);
}

/// Forks; the child runs setup and then the body, and its failures come back as this test's.
void runInChild(const ChildSetup& setup, const std::function<void()>& body) {
    int fds[2];
    // O_CLOEXEC keeps the pipe out of any program the body execs.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
    // The child runs the body, allocating as it goes.
    waitForQuietThreads();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        ::close(fds[0]);
        child(fds[1], setup, body);
    }
    ::close(fds[1]);
    std::string received;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error other than EINTR stops the loop.
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // Reaped only after the pipe is drained, so a child blocked on a full pipe cannot stall the
    // wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::size_t start = 0;
    // received "a.cpp:3: x\0b\0" gives two failures, "a.cpp:3: x" and "b"; a last piece without a
    // NUL is still reported.
    while (start < received.size()) {
        std::size_t end = received.find('\0', start);
        if (end == std::string::npos) end = received.size();
        ADD_FAILURE() << "in child: " << received.substr(start, end - start);
        start = end + 1;
    }
    // A nonzero exit is reported only when no message came, since a message already explains the
    // failure.
    if (WIFSIGNALED(status)) ADD_FAILURE() << "child crashed with signal " << WTERMSIG(status);
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && received.empty())
        ADD_FAILURE() << "child exited with status " << WEXITSTATUS(status);
}

}  // namespace

void runUnprivileged(const std::function<void()>& body) {
    runInChild(
        [] {
            // Not root: nothing to drop, and the body runs as the current user.
            if (::geteuid() != 0) return std::string();
            // Groups first and the uid last, since after setuid the process can no longer change
            // its groups or gid.
            if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedGid) != 0 || ::setuid(unprivilegedUid) != 0)
                return std::string("could not drop privileges: ") + std::strerror(errno);
            return std::string();
        },
        body);
}

int becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    // Returns errno of the first call that fails, 0 when all three succeed.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return errno;
    return 0;
}

void runAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<void()>& body) {
    runInChild(
        [&] {
            if (const int error = becomeUser(uid, gid, groups))
                return std::string("could not become user ") + std::to_string(uid) + ": " + std::strerror(error);
            return std::string();
        },
        body);
}

void runWithOpenFileLimit(rlim_t limit, const std::function<void()>& body) {
    runInChild(
        [limit] {
            // Soft and hard limits are both lowered, so the body cannot raise its limit back.
            const rlimit lowered{limit, limit};
            if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
                return std::string("could not lower the open-file limit: ") + std::strerror(errno);
            return std::string();
        },
        body);
}

pid_t startAsUser(uid_t uid, gid_t gid, const std::string& hostProgram, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment) {
    // Everything the child needs is made before the fork: after it, only calls that are safe in
    // the child of a threaded process.
    std::vector<std::string> texts{hostProgram};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& t : texts) argv.push_back(t.data());
    for (auto& v : variables) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    // In the child, descriptors from 3 up are closed so the program inherits only the standard
    // ones; a failed identity change or exec exits 127.
    if (child == 0) {
        ::close_range(3, ~0u, 0);
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
            ::execve(hostProgram.c_str(), argv.data(), envp.data());
        }
        ::_exit(127);
    }
    // The parent gets the child's pid, or -1 when fork failed.
    return child;
}

KilledAtEnd::~KilledAtEnd() {
    // A pid of 0 or below names no child, so nothing is killed.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Reaped after SIGKILL, retrying on EINTR, so no zombie is left.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace pelko::testing
