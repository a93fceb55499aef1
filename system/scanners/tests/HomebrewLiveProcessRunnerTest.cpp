/*
 * Checks HomebrewLiveProcessRunner, which runs a brew executable with a given environment,
 * collects standard output and standard error, and hands each chunk read to an optional handler as
 * it arrives. Each test installs a fake brew script under a MacRoot and runs it through runBrew.
 * The limits give read-only commands a short timeout and a first-argument uninstall a long one,
 * followed by grace periods when the tool overruns or the task is cancelled. Results carry
 * success, exit code or signal, both outputs and whether the limit was hit.
 */
#include "system/scanners/HomebrewLiveProcessRunner.hpp"

#include "platform/runtime/CancellationToken.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>

namespace pelko {
namespace {

/// Collects the pieces handed to the output handler, from whichever reader thread.
struct Pieces {
    std::mutex mutex;
    std::vector<std::string> all;
    HomebrewOutputHandler handler() {
        return [this](const std::string& piece) {
            std::lock_guard lock(mutex);
            all.push_back(piece);
        };
    }
    // Joins in arrival order, so pieces of the two streams may interleave.
    std::string joined() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& p : all) out += p;
        return out;
    }
};

HomebrewCommandResult runBrew(const HomebrewLiveProcessRunner& runner, std::vector<std::string> arguments,
                              const HomebrewOutputHandler& onOutput = {}) {
    // Passes only a PATH entry, enough for the scripts to find standard tools.
    return runner.run(URL("/opt/homebrew/bin/brew", false), arguments, {{"PATH", "/usr/bin:/bin"}}, onOutput);
}

TEST(HomebrewLiveProcessRunnerTest, DefaultLimits) {
    const HomebrewLiveProcessRunner runner;
    const auto& limits = runner.limits();
    // Mutations get five times the read-only limit; the grace periods are at most one second.
    EXPECT_EQ(limits.readOnlyTimeout, 60.0);
    EXPECT_EQ(limits.mutationTimeout, 300.0);
    EXPECT_EQ(limits.terminationGrace, 0.35);
    EXPECT_EQ(limits.forceKillGrace, 1.0);
    EXPECT_EQ(limits.drainGrace, 1.0);
}

TEST(HomebrewLiveProcessRunnerTest, FailingToolReportsItsOwnOutputWithoutANote) {
    testing::MacRoot root;
    root.createTool("/opt/homebrew/bin/brew", "printf 'Error: no such keg' >&2; exit 1");
    const auto result = runBrew(HomebrewLiveProcessRunner(), {"uninstall", "x"});
    // An ordinary non-zero exit keeps stderr exactly as written, with no runner note and
    // didTimeOut false.
    EXPECT_EQ(result, (HomebrewCommandResult{false, 1, "", "Error: no such keg", false}));
}

TEST(HomebrewLiveProcessRunnerTest, OutputHandlerSeesEverythingAsItIsRead) {
    testing::MacRoot root;
    // 2000 lines force many reads, and the output ends with é written as two bytes and no newline.
    root.createTool("/opt/homebrew/bin/brew", "i=0; while [ $i -lt 2000 ]; do echo \"line $i\"; i=$((i+1)); done; "
                                              "echo warn >&2; printf 'caf\\303\\251'");
    Pieces pieces;
    const auto result = runBrew(HomebrewLiveProcessRunner(), {"list"}, pieces.handler());
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.stderr, "warn\n");
    EXPECT_EQ(result.stdout.substr(result.stdout.size() - 5), "café");
    // The two streams interleave; each stream's pieces keep their order.
    const std::string all = pieces.joined();
    // By size, no byte of either stream is dropped or repeated on the way to the handler.
    EXPECT_EQ(all.size(), result.stdout.size() + result.stderr.size());
    EXPECT_NE(all.find("line 1999\n"), std::string::npos);
}

TEST(HomebrewLiveProcessRunnerTest, SplitCharacterIsWholeInTheResult) {
    testing::MacRoot root;
    // "é" split across two writes: the second waits until the handler has had the first, so the
    // reader sees two chunks however late it runs.
    const std::string gate = root.hostPath("/tmp/first-piece-handled");
    root.createTool("/opt/homebrew/bin/brew",
                    "printf 'caf\\303'; while [ ! -e '" + gate + "' ]; do sleep 0.01; done; printf '\\251'");
    Pieces pieces;
    const auto handler = pieces.handler();
    const auto result = runBrew(HomebrewLiveProcessRunner(), {"list"}, [&](const std::string& piece) {
        handler(piece);
        root.createFile("/tmp/first-piece-handled");
    });
    // The stored output holds the character whole even though it arrived in two reads.
    EXPECT_EQ(result.stdout, "café");
    // The handler's view differs: each half was handed over on its own, so the joined pieces do
    // not reproduce é.
    EXPECT_EQ(pieces.joined(), "caf\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HomebrewLiveProcessRunnerTest, TimedOutToolIsStoppedWithANote) {
    testing::MacRoot root;
    root.createTool("/opt/homebrew/bin/quiet", "exec sleep 30");
    root.createTool("/opt/homebrew/bin/brew", "trap '' TERM; echo partial; echo oops >&2; exec sleep 30");
    HomebrewLiveProcessRunner::Limits limits;
    limits.readOnlyTimeout = 0.2;
    const HomebrewLiveProcessRunner runner(limits);

    const auto quiet = runner.run(URL("/opt/homebrew/bin/quiet", false), {"--prefix"}, {}, {});
    // A tool that ends on SIGTERM reports that signal as its exit code and only the timeout note
    // as stderr.
    EXPECT_EQ(quiet, (HomebrewCommandResult{false, SIGTERM, "", "Command timed out.", true}));

    // Ignoring SIGTERM earns SIGKILL. The limit lets the shell set its trap first on a loaded machine.
    limits.readOnlyTimeout = 2;
    const auto stubborn = runBrew(HomebrewLiveProcessRunner(limits), {"list"});
    // Partial output is kept, the note follows the tool's own stderr after a blank line, and the
    // exit code is SIGKILL since SIGTERM was ignored.
    EXPECT_EQ(stubborn, (HomebrewCommandResult{false, SIGKILL, "partial\n", "oops\n\nCommand timed out.", true}));
}

TEST(HomebrewLiveProcessRunnerTest, OnlyAFirstArgumentUninstallGetsTheLongLimit) {
    testing::MacRoot root;
    root.createTool("/opt/homebrew/bin/brew", "exec sleep 0.5");
    HomebrewLiveProcessRunner::Limits limits;
    limits.readOnlyTimeout = 0.1;
    limits.mutationTimeout = 30;
    const HomebrewLiveProcessRunner runner(limits);
    struct Case {
        std::vector<std::string> arguments;
        bool timesOut;
    };
    // brew sleeps 0.5 s against a 0.1 s read-only limit, so only a run whose first argument is
    // uninstall, with its 30 s limit, finishes; uninstall later in the list, no arguments, or
    // --prefix all time out.
    const Case cases[] = {
        {{"uninstall", "x"}, false}, {{"list", "uninstall"}, true}, {{}, true}, {{"--prefix"}, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(runBrew(runner, c.arguments).didTimeOut, c.timesOut) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
}

TEST(HomebrewLiveProcessRunnerTest, CancelledTaskStopsTheTool) {
    testing::MacRoot root;
    root.createTool("/opt/homebrew/bin/brew", "exec sleep 30");
    auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation task(token);
    const auto result = runBrew(HomebrewLiveProcessRunner(), {"uninstall", "x"});
    // Cancellation ends the tool with SIGTERM even under the long uninstall limit, and didTimeOut
    // stays false so it is told apart from a time-out.
    EXPECT_EQ(result, (HomebrewCommandResult{false, SIGTERM, "", "Command cancelled.", false}));
}

TEST(HomebrewLiveProcessRunnerTest, MissingToolIsDescribedAndNothingIsStreamed) {
    testing::MacRoot root;
    Pieces pieces;
    // No brew exists in this root, so the launch fails with exit code -1, a description in stderr,
    // and no handler call.
    const auto result = runBrew(HomebrewLiveProcessRunner(), {"list"}, pieces.handler());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_TRUE(result.stdout.empty());
    EXPECT_FALSE(result.stderr.empty());
    EXPECT_FALSE(result.didTimeOut);
    EXPECT_TRUE(pieces.all.empty());
}

TEST(HomebrewLiveProcessRunnerTest, DescendantHoldingThePipeDoesNotHoldTheRun) {
    testing::MacRoot root;
    // The background sleeper inherits standard output and keeps the pipe open after brew ends.
    root.createTool("/opt/homebrew/bin/brew", "sleep 5 & echo done");
    HomebrewLiveProcessRunner::Limits limits;
    limits.drainGrace = 0.2;
    // With a 0.2 s drain grace the run returns brew's own output instead of waiting 5 s for the
    // sleeper to close the pipe.
    const auto result = runBrew(HomebrewLiveProcessRunner(limits), {"list"});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.stdout, "done\n");
}

}  // namespace
}  // namespace pelko
