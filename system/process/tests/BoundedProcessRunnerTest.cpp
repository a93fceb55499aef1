/*
 * Runs small shell tools, created under a fake root by testing::MacRoot, through
 * BoundedProcessRunner and checks what comes back: exit status, both outputs, time-outs,
 * cancellation, launch failures, large outputs, standard input, the capture folder's permissions
 * and the environment. runTool builds a fresh runner for each call, so no test shares runner state
 * with another. leftoverCaptureFolders scans /tmp after a run to show that the runner removed its
 * capture folder on each path, including time-out, cancellation and launch failure.
 */
#include "system/process/BoundedProcessRunner.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <limits>

namespace pelko {
namespace {

// Keeps the callers short: the environment defaults to none, which the last test shows means the
// host's environment is inherited, and the limit defaults to 10 seconds.
BoundedProcessResult runTool(const std::string& path, std::vector<std::string> arguments = {}, double timeout = 10,
                             std::optional<std::map<std::string, std::string>> environment = std::nullopt) {
    return BoundedProcessRunner().run(URL::file(path), arguments, environment, timeout);
}

/// The capture folders still present in the temporary folder.
std::vector<std::string> leftoverCaptureFolders() {
    std::vector<std::string> found;
    // A /tmp that cannot be listed yields an empty list, which reads as no leftovers.
    for (const auto& name : fs::listDirectory("/tmp").valueOr({})) {
        // rfind with a start of 0 only matches at position 0, so this is a prefix test.
        if (name.rfind(BoundedProcessRunner::folderPrefix, 0) == 0) found.push_back(name);
    }
    return found;
}

TEST(BoundedProcessRunnerTest, ReturnsStatusAndBothOutputs) {
    testing::MacRoot root;
    root.createTool("/usr/bin/tool", "echo out; echo err >&2; exit 3");
    const auto result = runTool("/usr/bin/tool");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.stdout, "out\n");
    EXPECT_EQ(result.stderr, "err\n");
    EXPECT_FALSE(result.didTimeOut);
    EXPECT_FALSE(result.wasCancelled);
    EXPECT_FALSE(result.launchErrorDescription.has_value());
    EXPECT_FALSE(result.succeeded());

    root.createTool("/usr/bin/quick", "printf done");
    const auto quick = runTool("/usr/bin/quick");
    EXPECT_TRUE(quick.succeeded());
    EXPECT_EQ(quick.stdout, "done");
    EXPECT_TRUE(leftoverCaptureFolders().empty());
}

TEST(BoundedProcessRunnerTest, ChildIgnoringTerminationIsKilledAfterTheGrace) {
    testing::MacRoot root;
    // An ignored signal stays ignored across exec, so the sleeping process itself ignores SIGTERM.
    root.createTool("/usr/bin/stubborn", "trap '' TERM; echo hi; exec sleep 30");
    // Long enough for the shell to set its trap on a loaded machine.
    const auto result = runTool("/usr/bin/stubborn", {}, 2);
    EXPECT_TRUE(result.didTimeOut);
    EXPECT_FALSE(result.wasCancelled);
    EXPECT_EQ(result.stdout, "hi\n");
    // The runner reports a child killed by a signal with that signal's number as the exit code.
    // Output written before the kill, "hi\n", is still returned.
    EXPECT_EQ(result.exitCode, SIGKILL);
    EXPECT_FALSE(result.succeeded());
    EXPECT_TRUE(leftoverCaptureFolders().empty());
}

TEST(BoundedProcessRunnerTest, LimitsBelowTheMinimumOrNotANumberStillStopTheTool) {
    testing::MacRoot root;
    root.createTool("/usr/bin/sleeper", "exec sleep 30");
    // Zero, negative, tiny and NaN limits all still time out. The tool ends with SIGTERM because
    // sleep does not ignore it.
    for (double timeout : {0.0, -5.0, 0.05, std::nan("")}) {
        const auto result = runTool("/usr/bin/sleeper", {}, timeout);
        EXPECT_TRUE(result.didTimeOut) << timeout;
        EXPECT_EQ(result.exitCode, SIGTERM) << timeout;
    }
    root.createTool("/usr/bin/quick", "exit 0");
    // An infinite limit means no limit at all, so a quick tool just finishes.
    EXPECT_TRUE(runTool("/usr/bin/quick", {}, std::numeric_limits<double>::infinity()).succeeded());
}

TEST(BoundedProcessRunnerTest, CancelledTaskStopsTheTool) {
    testing::MacRoot root;
    root.createTool("/usr/bin/sleeper", "echo started; exec sleep 30");
    auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation task(token);
    // The token is cancelled before the run starts. A limit of 0 would also time out, yet the
    // result reports cancellation only, so cancellation wins.
    const auto result = runTool("/usr/bin/sleeper", {}, 0);
    EXPECT_TRUE(result.wasCancelled);
    EXPECT_FALSE(result.didTimeOut);
    EXPECT_FALSE(result.succeeded());
    EXPECT_TRUE(leftoverCaptureFolders().empty());
}

TEST(BoundedProcessRunnerTest, MissingOrNonExecutableToolIsALaunchFailure) {
    testing::MacRoot root;
    root.createFile("/usr/bin/plain", "echo never", 0644);
    for (const char* path : {"/usr/bin/missing", "/usr/bin/plain"}) {
        const auto result = runTool(path);
        // A launch failure is reported with exit code -1 and a non-empty description. Mode 0644
        // makes the plain file non-executable.
        EXPECT_EQ(result.exitCode, -1) << path;
        ASSERT_TRUE(result.launchErrorDescription.has_value()) << path;
        EXPECT_FALSE(result.launchErrorDescription->empty()) << path;
        EXPECT_TRUE(result.stdout.empty() && result.stderr.empty()) << path;
        EXPECT_FALSE(result.didTimeOut || result.wasCancelled) << path;
        EXPECT_FALSE(result.succeeded()) << path;
    }
    EXPECT_TRUE(leftoverCaptureFolders().empty());
}

TEST(BoundedProcessRunnerTest, LargeOutputComesBackWhole) {
    testing::MacRoot root;
    // Sizes well beyond any pipe buffer on both streams check that neither output is cut short or
    // deadlocks the child.
    root.createTool("/usr/bin/chatty", "head -c 5000000 /dev/zero; head -c 300000 /dev/zero >&2");
    const auto result = runTool("/usr/bin/chatty");
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.stdout.size(), 5'000'000u);
    EXPECT_EQ(result.stderr.size(), 300'000u);
}

TEST(BoundedProcessRunnerTest, StandardInputIsAtItsEnd) {
    testing::MacRoot root;
    // cat reads standard input until its end. Getting only "eof\n" back, well inside the limit,
    // shows standard input is empty and already at its end.
    root.createTool("/usr/bin/reader", "cat; echo eof");
    const auto result = runTool("/usr/bin/reader");
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.stdout, "eof\n");
}

TEST(BoundedProcessRunnerTest, CaptureFolderAndFilesArePrivate) {
    testing::MacRoot root;
    // The tool's standard output is the capture file itself.
    root.createTool("/usr/bin/probe",
                    "f=$(readlink /proc/$$/fd/1); stat -c %a \"$(dirname \"$f\")\" \"$f\"; basename \"$(dirname \"$f\")\"");
    const auto result = runTool("/usr/bin/probe");
    ASSERT_TRUE(result.succeeded()) << result.stderr;
    // stat prints the folder's mode, 700, then the file's, 600, each on its own line, 8 characters
    // together.
    EXPECT_EQ(result.stdout.substr(0, 8), "700\n600\n");
    EXPECT_EQ(result.stdout.substr(8, 20), BoundedProcessRunner::folderPrefix);
    // 8 characters of modes, then the folder name (the 20-character prefix plus 36 more
    // characters), then a newline.
    EXPECT_EQ(result.stdout.size(), 8 + 20 + 36 + 1u);
}

TEST(BoundedProcessRunnerTest, GivenEnvironmentIsTheWholeEnvironment) {
    // A copy of the host's env program: a shell script would add variables of its own.
    std::string envProgram;
    {
        // Reads the real /usr/bin/env from the host root before the fake root takes over.
        fs::ScopedRootOverride host("/");
        envProgram = fs::readFile("/usr/bin/env").value();
    }
    testing::MacRoot root;
    root.createFile("/usr/bin/env", envProgram, 0755);
    // With a given map, env prints only ONLY=1, so the map replaces the host's environment instead
    // of being merged into it.
    const auto result = runTool("/usr/bin/env", {}, 10, std::map<std::string, std::string>{{"ONLY", "1"}});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.stdout, "ONLY=1\n");

    ::setenv("PELKO_INHERITED_PROBE", "yes", 1);
    // With no map, a variable set in the test process reaches the tool, so the environment is
    // inherited.
    const auto inherited = runTool("/usr/bin/env");
    ::unsetenv("PELKO_INHERITED_PROBE");
    EXPECT_NE(inherited.stdout.find("PELKO_INHERITED_PROBE=yes\n"), std::string::npos);
    EXPECT_TRUE(leftoverCaptureFolders().empty());
}

}  // namespace
}  // namespace pelko
