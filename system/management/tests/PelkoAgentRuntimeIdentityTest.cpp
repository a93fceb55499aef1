/*
 * Tests how PelkoAgentManager judges running agent processes: when exactly one counts as the ready
 * agent, what makes the population invalid, and which build versions it reports. A code-signing
 * fake checks bundles on disk for real but answers for a running pid from a map the test fills.
 * This lets a process appear to run code other than its bundle, or to have exited. The fixture
 * signs the app and the agent at the canonical path, both with build 48. run records a process and
 * its running code together.
 */
#include "system/management/PelkoAgentManager.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/services/ServiceRegistry.hpp"
#include "platform/workspace/RunningApplication.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"
#include "testing/SignedPelkoInstall.hpp"

namespace pelko::pelkoAgentRuntimeIdentityTest {
namespace {

constexpr const char* agentID = "io.munvo.pelko.agent";
using A = PelkoAgentRuntimePopulationAssessment;

/// Code on disk is checked for real; a running process runs what the test says.
class RunningCodeSigning final : public platform::CodeSigning {
public:
    fs::Result<platform::SigningInformation> staticCode(std::string_view path) override { return disk.staticCode(path); }
    // The int argument is ignored. A pid missing from the map fails with ESRCH, as if the process
    // had exited.
    fs::Result<platform::SigningInformation> guestCode(pid_t pid, int) override {
        auto it = running.find(pid);
        if (it == running.end()) return platform::Error::posix(ESRCH);
        return disk.staticCode(it->second);
    }
    platform::OnDiskCodeSigning disk;
    std::map<pid_t, std::string> running;  ///< pid → the code (Mac path) it runs
};

class PelkoAgentRuntimeIdentityTest : public ::testing::Test {
protected:
    testing::MacRoot root;
    testing::SignedPelkoInstall signedPelko{root};
    platform::RecordingServiceManagement services;
    platform::RecordingApplicationProcesses processes;
    RunningCodeSigning signing;
    // No clock is supplied, because these checks do not wait.
    PelkoAgentManager manager{{.services = &services, .processes = &processes, .codeSigning = &signing}};

    void SetUp() override {
        signedPelko.makeApp("48");
        signedPelko.makeAgent(PelkoAgentManager::canonicalAgentPath, "48");
    }
    // Keeps the process list and the signing map in step. Cases that need a mismatch set them
    // separately.
    void run(pid_t pid, const std::string& bundle) {
        processes.addRunning({.processIdentifier = pid, .bundleIdentifier = agentID,
                              .bundleURL = URL::fileURLWithPath(bundle, true)});
        signing.running[pid] = bundle;
    }
};

TEST_F(PelkoAgentRuntimeIdentityTest, OnlyOneCanonicalMatchingAgentIsReady) {
    // With no process the population is missing, not invalid.
    EXPECT_EQ(manager.assessRuntimePopulation(manager.runningAgentCandidates()), A::missing);
    EXPECT_FALSE(manager.isRunning());

    run(10, PelkoAgentManager::canonicalAgentPath);
    EXPECT_EQ(manager.assessRuntimePopulation(manager.runningAgentCandidates()), A::ready);
    EXPECT_TRUE(manager.isRunning());
    EXPECT_TRUE(manager.isCanonicalAgentProcessRunning());
    // Read from the running process's code, which here is the canonical bundle at build 48.
    EXPECT_EQ(manager.runningAgentBuildVersion(), "48");

    run(11, PelkoAgentManager::canonicalAgentPath);
    // A second canonical process makes the whole population invalid, not just the extra one.
    EXPECT_EQ(manager.assessRuntimePopulation(manager.runningAgentCandidates()), A::invalid) << "two instances";
    EXPECT_FALSE(manager.isCanonicalAgentProcessRunning());
}

TEST_F(PelkoAgentRuntimeIdentityTest, WrongAgentsAreInvalid) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"a copy outside the app",
         [&] {
             signedPelko.makeAgent("/Users/tester/PelkoAgent.app", "48");
             run(20, "/Users/tester/PelkoAgent.app");
         }},
        {"a process that has exited",
         [&] {
             run(21, PelkoAgentManager::canonicalAgentPath);
             // The process is still listed, but its code lookup now fails.
             signing.running.erase(21);
         }},
        {"the canonical bundle running another build's code",
         [&] {
             // The process claims the canonical bundle URL, but its code maps to this copy, whose
             // executable is rewritten and signed again, so it differs from the canonical code.
             signedPelko.makeAgent("/Users/tester/Old/PelkoAgent.app", "48");
             processes.addRunning({.processIdentifier = 22, .bundleIdentifier = agentID,
                                   .bundleURL = URL::fileURLWithPath(PelkoAgentManager::canonicalAgentPath, true)});
             root.createFile("/Users/tester/Old/PelkoAgent.app/Contents/MacOS/PelkoAgent", "#!/bin/sh\nold\n", 0755);
             signedPelko.sign("/Users/tester/Old/PelkoAgent.app", agentID);
             signing.running[22] = "/Users/tester/Old/PelkoAgent.app";
         }},
        {"the app replaced by a newer build",
         [&] {
             // The app moves to build 49 while the agent stays at 48.
             signedPelko.makeApp("49");
             run(23, PelkoAgentManager::canonicalAgentPath);
         }},
        {"an app build of white space only",
         [&] {
             signedPelko.makeApp(" \n");
             run(24, PelkoAgentManager::canonicalAgentPath);
         }},
        {"an agent signed by another team",
         [&] {
             signedPelko.makeAgent(PelkoAgentManager::canonicalAgentPath, "48", "OTHERTEAM1");
             run(25, PelkoAgentManager::canonicalAgentPath);
         }},
    };
    // Resets before each case: removes the bundles, terminates the fake processes, clears the code
    // map and rebuilds the 48/48 install, so cases cannot affect each other.
    for (const auto& c : cases) {
        (void)fs::removeAll("/Applications");
        (void)fs::removeAll("/Users/tester/Old");
        manager.terminateRunningAgents(true);
        signing.running.clear();
        SetUp();
        c.setUp();
        EXPECT_EQ(manager.assessRuntimePopulation(manager.runningAgentCandidates()), A::invalid) << c.name;
        EXPECT_FALSE(manager.isRunning()) << c.name;
    }
}

TEST_F(PelkoAgentRuntimeIdentityTest, BuildVersions) {
    EXPECT_EQ(manager.embeddedAgentBuildVersion(), "48");
    EXPECT_FALSE(manager.runningAgentBuildVersion()) << "no agent runs";
    signedPelko.makeAgent(PelkoAgentManager::canonicalAgentPath, " 48 ");
    // embeddedAgentBuildVersion returns the stored value untrimmed, while bundleBuildVersion trims
    // it to 48.
    EXPECT_EQ(manager.embeddedAgentBuildVersion(), " 48 ") << "the raw value";
    EXPECT_EQ(PelkoAgentManager::bundleBuildVersion(platform::Bundle::open(
                  URL::fileURLWithPath(PelkoAgentManager::canonicalAgentPath, true))),
              "48");
    (void)fs::removeAll(PelkoAgentManager::canonicalAgentPath);
    // With the agent bundle removed there is no embedded version.
    EXPECT_FALSE(manager.embeddedAgentBuildVersion());
}

}  // namespace
}  // namespace pelko::pelkoAgentRuntimeIdentityTest
