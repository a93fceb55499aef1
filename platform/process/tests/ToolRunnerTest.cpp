#include "platform/process/ToolRunner.hpp"

#include "platform/fs/OpenFile.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/fs/FileSystem.hpp"
#include "testing/Eventually.hpp"
#include "testing/HeldPipeReaders.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

LaunchOptions tool(const char* path) {
    LaunchOptions launch;
    launch.executable = path;
    return launch;
}

/// A stopped tool gets the policy's requests in order, each only while it still runs, and SIGKILL
/// after the last; a tool that ends at a request gets no further signal.
TEST(ToolRunnerTest, StopRequestsGoOutInOrderUntilTheToolEnds) {
    struct Case {
        const char* name;
        const char* body;  ///< records each request it sees in its standard output
        int endedBy;       ///< the signal that ended it
        const char* seen;
    };
    const Case cases[] = {
        {"ends at the interrupt", "trap 'echo INT; exit 0' INT; trap 'echo TERM' TERM", 0, "INT\n"},
        {"ends at the terminate request", "trap 'echo INT' INT; trap 'echo TERM; exit 0' TERM", 0, "INT\nTERM\n"},
        {"ignores both", "trap 'echo INT' INT; trap 'echo TERM' TERM", SIGKILL, "INT\nTERM\n"},
    };
    const ToolOutput outputs[] = {ToolOutput::piped(), ToolOutput::captured("PelkoToolRunnerTest-")};
    testing::MacRoot root;
    // Every run waits out its time limit and the graces its tool ignores, so they all run at once.
    std::vector<std::future<ToolRunResult>> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The shell runs its traps between the short sleeps of the loop. The time limit lets it set
        // them first on a loaded machine: an early request would end it before they are set.
        const std::string path = "/usr/bin/tool" + std::to_string(i);
        root.createTool(path, std::string(cases[i].body) + "\necho ready\nwhile :; do sleep 0.02; done");
        for (const auto& output : outputs) {
            runs.push_back(std::async(std::launch::async, [path, &output] {
                return ToolRunner::run(tool(path.c_str()),
                                       {.timeout = 2s,
                                        .requests = {{SIGINT, 1s}, {SIGTERM, 1s}},
                                        .killGrace = 10s,
                                        .drainGrace = 1s},
                                       output);
            }));
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i / std::size(outputs)];
        SCOPED_TRACE(std::string(c.name) + (i % std::size(outputs) == 0 ? ", piped" : ", captured"));
        const auto run = runs[i].get();
        EXPECT_TRUE(run.didTimeOut);
        EXPECT_FALSE(run.wasCancelled);
        EXPECT_FALSE(run.exitedWithSuccess());
        ASSERT_TRUE(run.status.has_value());
        if (c.endedBy == 0) {
            EXPECT_EQ(*run.status, (platform::TerminationStatus{platform::TerminationStatus::Reason::exit, 0}));
        } else {
            EXPECT_EQ(*run.status, (platform::TerminationStatus{platform::TerminationStatus::Reason::uncaughtSignal, c.endedBy}));
        }
        EXPECT_EQ(run.standardOutput, std::string("ready\n") + c.seen);
    }
}

/// Without a time limit only the end of the tool or the task's cancellation ends the run.
TEST(ToolRunnerTest, WithoutATimeLimitTheTasksCancellationStillStopsTheTool) {
    testing::MacRoot root;
    root.createTool("/usr/bin/tool", "echo started; exec sleep 60");
    const auto token = CancellationToken::make();
    token.cancel();
    ScopedCurrentCancellation current(token);
    const auto run = ToolRunner::run(tool("/usr/bin/tool"), {.requests = {{SIGTERM, 1s}}}, ToolOutput::piped());
    EXPECT_TRUE(run.wasCancelled);
    EXPECT_FALSE(run.didTimeOut);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_EQ(run.status->reason, TerminationStatus::Reason::uncaughtSignal);
}

TEST(ToolRunnerTest, PipedOutputReachesTheHandlersAndTheResult) {
    testing::MacRoot root;
    root.createTool("/usr/bin/tool", "echo out; echo err >&2; exit 3");
    std::string live;  // both handlers run on reader threads, but only this one writes here
    const auto run = ToolRunner::run(tool("/usr/bin/tool"), {},
                                     ToolOutput::piped([&](std::string_view chunk) { live.append(chunk); }));
    EXPECT_EQ(live, "out\n");
    EXPECT_EQ(run.standardOutput, "out\n");
    EXPECT_EQ(run.standardError, "err\n");
    EXPECT_EQ(run.status, (TerminationStatus{TerminationStatus::Reason::exit, 3}));
    EXPECT_FALSE(run.exitedWithSuccess());
}

/// The grace after a tool's end only keeps a descendant that holds the pipes open from holding the
/// run: everything the tool wrote before it ended is in the result, even when the readers begin
/// only after the grace has passed, as on a busy machine.
TEST(ToolRunnerTest, WhatAToolWroteBeforeItEndedIsInTheResultHoweverLateItsReadersBegin) {
    struct Case {
        const char* name;
        bool leavesDescendant;  ///< one that keeps both pipes open long after the tool has ended
        bool readersHeld;       ///< until the runner, its grace passed, tells them to finish
    };
    const Case cases[] = {
        {"ends alone, readers on time", false, false},
        {"ends alone, readers late", false, true},
        {"leaves a descendant, readers on time", true, false},
        {"leaves a descendant, readers late", true, true},
    };
    testing::MacRoot root;
    root.createTool("/usr/bin/holder", root.recordPidLine("/tmp/holder.pid") + "exec sleep 3600");
    std::string expected;
    for (int i = 0; i < 25; ++i) expected += "/Applications/Tool.app/Contents/file" + std::to_string(i) + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)fs::remove("/tmp/holder.pid");
        const std::string body = std::string(c.leavesDescendant ? "'" + root.hostPath("/usr/bin/holder") + "' &\n" : "") +
                                 "for i in $(seq 0 24); do echo /Applications/Tool.app/Contents/file$i; done\n"
                                 "echo done >&2\nexit 0";
        root.createTool("/usr/bin/tool", body);
        testing::HeldPipeReaders observed({.holdReaders = c.readersHeld});
        auto running = std::async(std::launch::async, [] {
            return ToolRunner::run(tool("/usr/bin/tool"), {.timeout = testing::patience, .drainGrace = 50ms},
                                   ToolOutput::piped());
        });
        const bool ended = running.wait_for(testing::patience) == std::future_status::ready;
        if (c.leavesDescendant) {
            std::optional<int> holder;
            EXPECT_TRUE(testing::eventually([&] { return (holder = root.recordedPid("/tmp/holder.pid")).has_value(); }));
            if (holder) ::kill(*holder, SIGKILL);
        }
        ASSERT_TRUE(ended) << "the run waited for the descendant";
        const auto run = running.get();
        EXPECT_TRUE(run.exitedWithSuccess());
        EXPECT_EQ(run.standardOutput, expected);
        EXPECT_EQ(run.standardError, "done\n");
    }
}

/// The launch's own stream settings stay; only a stream launched as a pipe is read into the result.
TEST(ToolRunnerTest, OutputAsLaunchedKeepsTheLaunchsStreams) {
    testing::MacRoot root;
    root.createTool("/usr/bin/tool", "echo out; echo err >&2; exit 0");
    auto file = fs::OpenFile::createExclusive("/tmp/tool-output", 0600);
    ASSERT_TRUE(file);
    auto launch = tool("/usr/bin/tool");
    launch.standardOutput = StandardOutput::descriptor(file->fd());
    launch.standardError = StandardOutput::pipe();
    const auto run = ToolRunner::run(launch, ToolStopPolicy::noDeadline(), ToolOutput::asLaunched());
    EXPECT_TRUE(run.exitedWithSuccess());
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError, "err\n");
    EXPECT_EQ(file->readAll().valueOr({}), "out\n");
}

}  // namespace
}  // namespace pelko::platform
