/*
 * Tests of ChildProcess that launch real programs, mostly /bin/sh scripts, and check exit and
 * signal statuses, descriptor and environment isolation, argument passing, output redirection,
 * launch errors, waiting, stopping and reaping. Most tests build options with shell(), which pipes
 * standard output, and run them through runToEnd(), which reads that pipe to its end before
 * calling wait(). noChildLeft() checks afterwards that no child of this process remains, running
 * or zombie.
 */
#include "platform/process/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/runtime/CancellationToken.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"

#include <fstream>
#include <sstream>

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

/// A private temp folder removed at the end of the test.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp rewrites the trailing XXXXXX of this writable buffer in place and returns it, so
        // the buffer must not be a string literal.
        char buf[] = "/tmp/pelko-child-XXXXXX";
        path = ::mkdtemp(buf);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
        auto p = path + "/" + name;
        std::ofstream(p) << text;
        ::chmod(p.c_str(), mode);
        return p;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

ChildProcess launchOrFail(LaunchOptions options) {
    auto r = ChildProcess::launch(options);
    if (!r) ADD_FAILURE() << "launch failed: " << r.error().description;
    return std::move(r).value();
}

/// No child of this process is left, not even a zombie.
bool noChildLeft() {
    siginfo_t info{};
    // WNOWAIT leaves any ended child unreaped and WNOHANG keeps the call from blocking; only when
    // there is no child at all does waitid fail with ECHILD.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

LaunchOptions shell(const std::string& script) {
    LaunchOptions o;
    o.executable = "/bin/sh";
    o.arguments = {"-c", script};
    o.standardOutput = StandardOutput::pipe();
    return o;
}

struct Outcome {
    TerminationStatus status;
    std::string out;
};

Outcome runToEnd(LaunchOptions options) {
    auto child = launchOrFail(std::move(options));
    // Reading to end of file before wait() means a child that writes more than the pipe holds is
    // never left blocked on a full pipe while it is waited for.
    auto out = ChildProcess::readAll(child.standardOutputPipe());
    return {child.wait(), out};
}

TEST(ChildProcessTest, ReportsExitCodes) {
    for (int code : {0, 1, 3, 255}) {
        auto r = runToEnd(shell("exit " + std::to_string(code)));
        EXPECT_EQ(r.status, (TerminationStatus{TerminationStatus::Reason::exit, code}));
    }
}

TEST(ChildProcessTest, KilledSleepingScriptReportsTheSignalNumber) {
    TempDir dir;
    auto script = dir.write("sleeper", "#!/bin/sh\nsleep 30\n", 0755);
    for (int sig : {SIGTERM, SIGKILL}) {
        LaunchOptions o;
        o.executable = script;
        auto child = launchOrFail(o);
        EXPECT_TRUE(child.isRunning());
        // A false waitFor after 50ms shows the script is still running before the signal is sent.
        EXPECT_FALSE(child.waitFor(50ms));
        ASSERT_TRUE(child.sendSignal(sig));
        EXPECT_TRUE(child.waitFor(testing::patience));
        EXPECT_EQ(child.terminationStatus(), (TerminationStatus{TerminationStatus::Reason::uncaughtSignal, sig}));
        EXPECT_FALSE(child.sendSignal(SIGKILL)) << "a reaped child can no longer be signalled";
    }
}

TEST(ChildProcessTest, ChildSeesOnlyStandardDescriptors) {
    // Descriptors of ours without close-on-exec must not leak into the child.
    int leaky = ::open("/dev/null", O_RDONLY);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // $$ is the launched shell's own process id, so this lists its open descriptors; leaky and
    // both pipe ends are open here during the launch, yet only 0, 1 and 2 are expected.
    auto r = runToEnd(shell("ls /proc/$$/fd"));
    EXPECT_EQ(r.out, "0\n1\n2\n");
    ::close(leaky);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(ChildProcessTest, LaunchFailuresAreDescribed) {
    TempDir dir;
    auto notExecutable = dir.write("plain", "echo hi\n", 0644);
    struct Case {
        std::string executable;
        std::string mentions;
    };
    // Each description must name both the reason and the path as given; an empty path is reported
    // as not absolute, like a relative one.
    const Case cases[] = {
        {dir.path + "/missing-tool", "No such file or directory"},
        {"relative/tool", "not absolute"},
        {"", "not absolute"},
    };
    for (auto& c : cases) {
        LaunchOptions o;
        o.executable = c.executable;
        auto r = ChildProcess::launch(o);
        ASSERT_FALSE(r) << c.executable;
        EXPECT_NE(r.error().description.find(c.mentions), std::string::npos) << r.error().description;
        EXPECT_NE(r.error().description.find(c.executable), std::string::npos) << r.error().description;
    }
    // Run as root the kernel still refuses a file without any execute bit.
    LaunchOptions o;
    o.executable = notExecutable;
    auto r = ChildProcess::launch(o);
    EXPECT_FALSE(r);
    ASSERT_FALSE(r);
    // A 0644 file has no execute bit, so exec fails with EACCES.
    EXPECT_EQ(r.error().code, EACCES);
}

TEST(ChildProcessTest, EnvironmentIsInheritedOrGivenWhole) {
    ::setenv("PELKO_CHILD_TEST_VAR", "inherited", 1);
    auto inherited = runToEnd(shell("echo \"$PELKO_CHILD_TEST_VAR\""));
    EXPECT_EQ(inherited.out, "inherited\n");

    auto o = shell("env");
    // A given environment replaces the inherited one, so the variable set above must not appear.
    o.environment = std::map<std::string, std::string>{{"ONLY", "this one"}};
    auto whole = runToEnd(o);
    // The shell may add PWD and the like of its own, but nothing of ours.
    EXPECT_NE(whole.out.find("ONLY=this one\n"), std::string::npos);
    EXPECT_EQ(whole.out.find("PELKO_CHILD_TEST_VAR"), std::string::npos);
    ::unsetenv("PELKO_CHILD_TEST_VAR");

    auto bad = shell("true");
    // A name containing '=' could not be told apart from its value in a NAME=VALUE entry; launch
    // refuses it.
    bad.environment = std::map<std::string, std::string>{{"A=B", "x"}};
    EXPECT_FALSE(ChildProcess::launch(bad));
}

TEST(ChildProcessTest, ArgumentsArePassedWithoutShellProcessing) {
    // With sh -c the first argument after the script becomes $0, so argv0 is not printed; each
    // later argument is printed followed by '|', and the final empty one adds a lone '|'.
    auto o = shell("printf '%s|' \"$@\"");
    o.arguments.push_back("argv0");
    o.arguments.insert(o.arguments.end(), {"$HOME", "a b", "*", "'quoted'", ""});
    EXPECT_EQ(runToEnd(o).out, "$HOME|a b|*|'quoted'||");
}

TEST(ChildProcessTest, StandardInputIsNullDeviceByDefault) {
    // cat reads standard input; from the null device it meets end of file at once, so only done is
    // written.
    auto r = runToEnd(shell("cat; echo done"));
    EXPECT_EQ(r.out, "done\n");
}

TEST(ChildProcessTest, OutputGoesToFilesOrPipes) {
    TempDir dir;
    LaunchOptions o;
    o.executable = "/bin/sh";
    // The 300000 zero bytes go to the file; standard error is piped and read to its end before
    // wait().
    o.arguments = {"-c", "echo out; echo err >&2; head -c 300000 /dev/zero"};
    o.standardOutput = StandardOutput::file(dir.path + "/stdout");
    o.standardError = StandardOutput::pipe();
    auto child = launchOrFail(o);
    auto err = ChildProcess::readAll(child.standardErrorPipe());
    EXPECT_EQ(child.wait().status, 0);
    EXPECT_EQ(err, "err\n");
    auto out = dir.read("stdout");
    EXPECT_EQ(out.size(), 4u + 300000u);
    EXPECT_EQ(out.substr(0, 4), "out\n");

    o.standardOutput = StandardOutput::file(dir.path + "/no-such-folder/stdout");
    auto failed = ChildProcess::launch(o);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().description.find("standard output"), std::string::npos);
}

TEST(ChildProcessTest, ExecutablesAndOutputFilesAreBelowTheRoot) {
    testing::MacRoot root;
    // Under a MacRoot the executable and output file paths are resolved below the root, so the
    // tool just created runs and its output lands in the root's /tmp/run.
    root.createTool("/usr/sbin/pkgutil", "echo fake pkgutil \"$1\"\n");
    root.createDirectory("/tmp/run");
    LaunchOptions o;
    o.executable = "/usr/sbin/pkgutil";
    o.arguments = {"--pkgs"};  // arguments are passed as given, never remapped
    o.standardOutput = StandardOutput::file("/tmp/run/stdout");
    EXPECT_EQ(runToEnd(o).status.status, 0);
    EXPECT_EQ(root.readFile("/tmp/run/stdout"), "fake pkgutil --pkgs\n");

    // The host's own tools are not visible inside the root.
    o.executable = "/bin/sh";
    auto r = ChildProcess::launch(o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().description.find("“/bin/sh”"), std::string::npos) << r.error().description;
}

TEST(ChildProcessTest, ManyShortRunsLeaveNoZombie) {
    // The even-numbered children are waited for and the odd-numbered ones are dropped unwaited, so
    // both ways of reaping are covered.
    for (int i = 0; i < 1000; ++i) {
        LaunchOptions o;
        o.executable = "/bin/true";
        auto child = launchOrFail(o);
        if (i % 2 == 0) child.wait();  // the others are reaped when dropped or in the background
    }
    // The background reapers get their time; then no child of ours is left, not even a zombie.
    EXPECT_TRUE(testing::eventually(noChildLeft)) << "a child process was left behind";
}

TEST(ChildProcessTest, DroppingARunningChildReapsItWhenItEnds) {
    {
        auto child = launchOrFail(shell("sleep 0.2"));
        EXPECT_TRUE(child.isRunning());
    }
    EXPECT_TRUE(testing::eventually(noChildLeft)) << "the dropped child was never reaped";
}

TEST(ChildProcessTest, WaitUntilEndsAtTheChildsEndTheDeadlineOrCancellation) {
    using Outcome = ChildProcess::WaitOutcome;
    struct Case {
        const char* script;
        std::chrono::milliseconds deadline;
        bool cancelled;
        Outcome outcome;
    };
    // exec makes sleep replace the shell. The cancelled case cancels before waiting, so waitUntil
    // reports cancellation though its deadline is far off; the 100ms case ends at the deadline.
    const Case cases[] = {
        {"exit 3", testing::patience, false, Outcome::ended},
        {"exec sleep 30", 100ms, false, Outcome::deadlinePassed},
        {"exec sleep 30", testing::patience, true, Outcome::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto token = CancellationToken::make();
        if (c.cancelled) token.cancel();
        // Makes the token current for this thread for the rest of the iteration, which is what
        // waitUntil consults for cancellation.
        ScopedCurrentCancellation task(token);
        LaunchOptions o = shell(c.script);
        o.standardOutput = StandardOutput::nullDevice();
        auto child = launchOrFail(o);
        EXPECT_EQ(child.waitUntil(std::chrono::steady_clock::now() + c.deadline, 10ms), c.outcome);
        EXPECT_EQ(child.isRunning(), c.outcome != Outcome::ended) << "giving up leaves the child running";
        EXPECT_TRUE(child.stop({{SIGKILL, testing::patience}}));
    }
}

TEST(ChildProcessTest, StopEscalatesOnlyWhileTheChildRuns) {
    // The first step's signal is ignored, so the second one ends the child.
    auto stubborn = launchOrFail(shell("trap '' TERM; echo ready; exec sleep 30"));
    char ready[6] = {};
    // The six bytes are ready and its newline; the read blocks until the script echoes them, which
    // happens only after the trap is set.
    ASSERT_EQ(::read(stubborn.standardOutputPipe(), ready, sizeof ready), 6) << "the trap is set before the first signal";
    EXPECT_TRUE(stubborn.stop({{SIGTERM, 100ms}, {SIGKILL, testing::patience}}));
    EXPECT_EQ(stubborn.terminationStatus(), (TerminationStatus{TerminationStatus::Reason::uncaughtSignal, SIGKILL}));

    // A child that ends at the first signal gets no second one.
    auto polite = launchOrFail(shell("exec sleep 30"));
    // Because of exec, SIGTERM reaches sleep, which does not ignore it, so a status of SIGTERM
    // shows that SIGKILL was never sent.
    EXPECT_TRUE(polite.stop({{SIGTERM, testing::patience}, {SIGKILL, testing::patience}}));
    EXPECT_EQ(polite.terminationStatus(), (TerminationStatus{TerminationStatus::Reason::uncaughtSignal, SIGTERM}));

    // A child that has already ended is left as it is.
    auto done = launchOrFail(shell("exit 0"));
    done.wait();
    // stop on a child already waited for returns true and keeps the recorded exit status.
    EXPECT_TRUE(done.stop({{SIGKILL, testing::patience}}));
    EXPECT_EQ(done.terminationStatus(), (TerminationStatus{TerminationStatus::Reason::exit, 0}));
}

}  // namespace
}  // namespace pelko::platform
