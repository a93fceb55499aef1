/*
 * Tests ProcApplicationProcesses against real processes, copies of /bin/sleep placed in app
 * bundles inside temporary Mac roots: they are found by identifier, signalled, and no longer found
 * once they end. Further cases cover a non-dumpable process of an unprivileged user, arguments
 * passed without a shell, a missing bundle, and the recording double reached through the shared
 * override. eventually polls wherever a start or an end takes time.
 */
#include "platform/workspace/RunningApplication.hpp"

#include <gtest/gtest.h>

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/HostFiles.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko::platform {
namespace {

using testing::eventually;

/// An app whose executable is a copy of a real program (a script would run as its interpreter).
std::string makeSleepingApp(const testing::MacRoot& root, const std::string& path, const std::string& identifier) {
    auto bundle = testing::makeApp(root, {.path = path, .bundleIdentifier = identifier, .executable = "Sleeper"});
    // The executable's bytes are those of /bin/sleep, mode 0755, so the process's exe link points
    // into the bundle.
    root.createFile(bundle + "/Contents/MacOS/Sleeper", fs::readHostFile("/bin/sleep").value(), 0755);
    return bundle;
}

TEST(RunningApplicationTest, AppStartedFromATempRootIsFoundTerminatedAndGone) {
    testing::MacRoot root;
    auto bundle = makeSleepingApp(root, "/Applications/Sleeper.app", "com.example.sleeper");
    // A second app with another identifier checks that runningApplications filters by identifier.
    makeSleepingApp(root, "/Applications/Other.app", "com.example.other");
    ProcApplicationProcesses processes;

    // "600" keeps sleep running far longer than the test; the test ends both processes itself.
    auto pid = processes.openApplication(URL::fileURLWithPath(bundle, true), {"600"});
    ASSERT_TRUE(pid) << pid.error().description;
    auto other = processes.openApplication(URL::fileURLWithPath("/Applications/Other.app", true), {"600"});
    ASSERT_TRUE(other);

    std::vector<RunningApplication> found;
    ASSERT_TRUE(eventually([&] {
        found = processes.runningApplications("com.example.sleeper");
        return !found.empty();
    }));
    ASSERT_EQ(found.size(), 1u) << "only the app with that identifier";
    EXPECT_EQ(found[0].processIdentifier, *pid);
    EXPECT_EQ(found[0].bundleURL->path(), bundle);
    EXPECT_EQ(found[0].executableURL->path(), bundle + "/Contents/MacOS/Sleeper");
    EXPECT_TRUE(processes.isRunning(found[0]));

    EXPECT_TRUE(processes.terminate(found[0]));
    // After SIGTERM the child may linger as a zombie until it is reaped, and isRunning already
    // treats that state as ended.
    EXPECT_TRUE(eventually([&] { return !processes.isRunning(found[0]); }));
    EXPECT_TRUE(eventually([&] { return processes.runningApplications("com.example.sleeper").empty(); }));
    // terminate checks isRunning first, so a process that has ended gets false.
    EXPECT_FALSE(processes.terminate(found[0])) << "an ended app takes no more requests";

    auto others = processes.runningApplications("com.example.other");
    ASSERT_EQ(others.size(), 1u);
    // SIGKILL ends the second app, and it then drops out of the scan as well.
    EXPECT_TRUE(processes.forceTerminate(others[0]));
    EXPECT_TRUE(eventually([&] { return processes.runningApplications("com.example.other").empty(); }));
}

TEST(RunningApplicationTest, ANonDumpableAppOfTheUserIsFoundAllTheSame) {
    testing::MacRoot root({.traversable = true});
    auto bundle = makeSleepingApp(root, "/Applications/Sleeper.app", "com.example.sleeper");
    // A program its user may run but not read runs non-dumpable, as our own programs make
    // themselves: its executable link is then closed to the user's other processes.
    root.setMode(bundle + "/Contents/MacOS/Sleeper", 0711);
    // Run unprivileged, readlink on the exe link fails with EACCES and the start-path fallback has
    // to find the process.
    testing::runUnprivileged([&] {
        ProcApplicationProcesses processes;
        auto pid = processes.openApplication(URL::fileURLWithPath(bundle, true), {"600"});
        ASSERT_TRUE(pid) << pid.error().description;
        std::vector<RunningApplication> found;
        EXPECT_TRUE(eventually([&] {
            found = processes.runningApplications("com.example.sleeper");
            return !found.empty();
        }));
        // The processes are killed before the asserts, so a failing assert does not leave a
        // sleeper running for 600 seconds.
        for (const auto& app : found) processes.forceTerminate(app);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].processIdentifier, *pid);
        EXPECT_EQ(found[0].executableURL->path(), bundle + "/Contents/MacOS/Sleeper");
    });
}

TEST(RunningApplicationTest, AppOutsideTheRootOrWithoutABundleIsNotFound) {
    testing::MacRoot root;
    ProcApplicationProcesses processes;
    // This test process runs outside any app bundle of the root.
    EXPECT_TRUE(processes.runningApplications("").empty());
    // No bundle exists at this path, so no executable is found and an error comes back.
    auto missing = processes.openApplication(URL::fileURLWithPath("/Applications/None.app", true), {});
    EXPECT_FALSE(missing);
}

TEST(RunningApplicationTest, ArgumentsReachTheAppAsTheyAre) {
    testing::MacRoot root;
    auto bundle = testing::makeApp(root, {.path = "/Applications/Echo.app", .bundleIdentifier = "com.example.echo",
                                          .executable = "Echo"});
    // Each argument on its own line; a shell would have split or expanded them.
    root.createTool(bundle + "/Contents/MacOS/Echo",
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + root.hostPath("/out") + "\"\n");
    ProcApplicationProcesses processes;
    // A space, a command substitution and quotes would each be changed by a shell; they must
    // arrive unchanged.
    auto pid = processes.openApplication(URL::fileURLWithPath(bundle, true), {"a b", "$(touch x)", "'q'"});
    ASSERT_TRUE(pid);
    // 19 bytes is the complete output: "a b\n" (4) plus "$(touch x)\n" (11) plus "'q'\n" (4), so
    // the file is read only after the tool has finished writing.
    ASSERT_TRUE(eventually([&] { return fs::hostIsRegularFile(root.hostPath("/out")) && root.readFile("/out").size() == 19; }));
    EXPECT_EQ(root.readFile("/out"), "a b\n$(touch x)\n'q'\n");
}

TEST(RecordingApplicationProcessesTest, RecordsRequestsAndDropsQuitApps) {
    RecordingApplicationProcesses fake;
    fake.addRunning({.processIdentifier = 7, .bundleIdentifier = "io.munvo.pelko.agent"});
    fake.addRunning({.processIdentifier = 8, .bundleIdentifier = "io.munvo.pelko.agent"});
    // Until the end of scope, shared() returns the fake.
    ScopedApplicationProcesses scoped(fake);
    auto& shared = ApplicationProcesses::shared();
    auto agents = shared.runningApplications("io.munvo.pelko.agent");
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_TRUE(shared.terminate(agents[0]));
    EXPECT_TRUE(shared.forceTerminate(agents[1]));
    // quitOnTerminate is true by default, so terminate removed pid 7 and forceTerminate removed
    // pid 8.
    EXPECT_TRUE(shared.runningApplications("io.munvo.pelko.agent").empty());
    EXPECT_TRUE(shared.openApplication(URL::fileURLWithPath("/Applications/Pelko.app", true), {"--x"}));
    // The calls are kept in the order made, and the open call records the path followed by its
    // arguments.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"terminate 7", "forceTerminate 8", "open /Applications/Pelko.app --x"}));
}

}  // namespace
}  // namespace pelko::platform
