// The agent's update repair, the storage-trust preparation, and launching and restarting it.
#include "system/management/PelkoAgentManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <thread>

#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/TestClock.hpp"
#include "platform/services/ServiceRegistry.hpp"
#include "platform/workspace/RunningApplication.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/ClockDriver.hpp"
#include "testing/MacRoot.hpp"
#include "testing/SignedPelkoInstall.hpp"

namespace pelko::pelkoAgentLaunchTest {
namespace {

using namespace std::chrono_literals;
using platform::AppServiceError;
using platform::AppServiceStatus;
using testing::drive;
using Trust = PelkoAgentStorageTrustPreparationResult;
using Result = PelkoAgentManager::Result;

// The login item's identifier: scripts, running processes and call counts are all keyed by it.
constexpr const char* agentID = "io.munvo.pelko.agent";
constexpr const char* app = "/Applications/Pelko.app";
const Result ok{true, std::nullopt};

// The fixture pairs real signed bundles on the fake disk with a recording code-signing service, so
// the manager compares the same code identities the files carry, per path and per running process.
class PelkoAgentLaunchTest : public ::testing::Test {
protected:
    testing::MacRoot root;
    testing::SignedPelkoInstall signedPelko{root};
    platform::RecordingServiceManagement services;
    platform::RecordingApplicationProcesses processes;
    platform::RecordingCodeSigning signing;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    PelkoAgentManager manager{{.services = &services, .processes = &processes, .codeSigning = &signing, .clock = clock}};
    /// The app's standard defaults (their domain is known once the app is built).
    static platform::UserDefaults defaults() { return platform::UserDefaults::standard(); }

    void SetUp() override {
        makeSigned(app, "io.munvo.pelko", "Pelko", "48");
        // The canonical agent is built as 48, the same build as the app; the tests rebuild it to
        // change that.
        makeSigned(PelkoAgentManager::canonicalAgentPath, agentID, "PelkoAgent", "48");
        // Every test starts with the agent enabled and wished for (the wish is process-wide).
        scriptAgent({.status = AppServiceStatus::enabled});
        // Also records the user's wish to have the agent enabled, which later tests set to false
        // or remove.
        ASSERT_EQ(manager.enable(false, false), ok);
    }

    void makeSigned(const std::string& path, const std::string& identifier, const std::string& executable,
                    const std::string& build) {
        signedPelko.makeSignedApp(path, identifier, executable, build);
        // Registers the on-disk static code for the path, so the recording service reports what
        // the signature on disk says.
        signing.setStaticCode(path, platform::OnDiskCodeSigning().staticCode(path));
    }
    void scriptAgent(platform::RecordingServiceManagement::Script script) { services.scriptLoginItem(agentID, std::move(script)); }
    /// A running agent process from `bundle`, running that bundle's code.
    void runAgent(pid_t pid, const std::string& bundle = PelkoAgentManager::canonicalAgentPath) {
        // The process claims the agent identifier whatever bundle it runs from; a bundle outside
        // the canonical path makes it a wrong copy.
        processes.addRunning({.processIdentifier = pid, .bundleIdentifier = agentID,
                              .bundleURL = URL::fileURLWithPath(bundle, true)});
        // The running code of the pid is the code of its bundle, so a copy signed with the same
        // build still differs by location.
        signing.setGuestCode(pid, platform::OnDiskCodeSigning().staticCode(bundle));
    }
    /// Registering the agent starts it, as the system does for a login item.
    platform::RecordingServiceManagement::Script startsOnRegistration(AppServiceStatus status = AppServiceStatus::enabled) {
        // Pid 500 from the canonical bundle appears during registration, which is what the tests
        // expect to be left running after a repair.
        return {.status = status, .duringRegistration = [this] { runAgent(500); }};
    }
    // Writes both records as an interrupted update repair leaves them, with the given phase name.
    void pendingRepair(const char* phase) {
        EXPECT_TRUE(defaults().set(PelkoAgentManager::updateRepairPendingKey, plist::Value(true)));
        EXPECT_TRUE(defaults().set(PelkoAgentManager::updateRepairPhaseKey, plist::Value(std::string(phase))));
    }
    bool hasRepairRecords() {
        // Either key alone counts as leftover repair state.
        return defaults().contains(PelkoAgentManager::updateRepairPendingKey) ||
               defaults().contains(PelkoAgentManager::updateRepairPhaseKey);
    }
    void recordSnapshot() {
        auto identity = manager.currentAgentRegistrationIdentity();
        ASSERT_TRUE(identity);
        // Stores the live identity as the registration snapshot, making the registration current
        // for the build on disk.
        manager.storeRegistrationSnapshot(*identity);
    }
    int count(const std::vector<std::string>& calls, const std::string& call) {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    int unregistrations() { return count(services.calls(), std::string("unregister loginItem ") + agentID); }
    int registrations() { return services.registrationCount("loginItem", agentID); }
};

// The preparation's results, each in the scenario that gives it.

TEST_F(PelkoAgentLaunchTest, TheTimeOutIsClampedToHalfASecondAndThirtySeconds) {
    const std::pair<double, platform::Clock::Duration> cases[] = {
        {0, 500ms}, {-3, 500ms}, {std::nan(""), 500ms}, {8, 8s}, {100, 30s}};
    for (auto [timeout, expected] : cases) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(PelkoAgentManager::storageTrustTimeout(timeout), expected);
        // No agent ever starts: the preparation gives up exactly at the deadline.
        const auto start = clock->now();
        // With no agent and no repair allowed, the preparation waits until the clamped deadline
        // and then times out.
        EXPECT_EQ(drive(*clock, [&] { return manager.prepareCanonicalAgentForStorageTrust(timeout, false); }),
                  Trust::launchTimedOut);
        // The elapsed time equals the deadline exactly, not one polling step past it.
        EXPECT_EQ(clock->now() - start, expected);
    }
}

TEST_F(PelkoAgentLaunchTest, ACanonicalAgentAloneIsReadyAtOnce) {
    runAgent(7);
    const auto start = clock->now();
    // A lone canonical agent is ready at once: the clock does not move and no process is asked to
    // quit.
    EXPECT_EQ(manager.prepareCanonicalAgentForStorageTrust(8, true), Trust::ready);
    EXPECT_EQ(clock->now(), start);
    EXPECT_TRUE(processes.calls().empty());
}

TEST_F(PelkoAgentLaunchTest, AnAppOrAgentThatCannotBeTrustedIsNamed) {
    {
        platform::ScopedMainBundleOverride elsewhere{URL::fileURLWithPath("/Users/tester/Pelko.app", true)};
        // An app running outside /Applications is refused before the agent is examined.
        EXPECT_EQ(manager.prepareCanonicalAgentForStorageTrust(8, true), Trust::appNotCanonical);
    }
    makeSigned(PelkoAgentManager::canonicalAgentPath, agentID, "PelkoAgent", "47");
    // An agent with a build other than the app's is invalid, even though it is validly signed.
    EXPECT_EQ(manager.prepareCanonicalAgentForStorageTrust(8, true), Trust::embeddedAgentInvalid) << "another build";
    ASSERT_TRUE(fs::removeAll(PelkoAgentManager::canonicalAgentPath));
    EXPECT_EQ(manager.prepareCanonicalAgentForStorageTrust(8, true), Trust::embeddedAgentMissing);
    // None of these results leads to a registration.
    EXPECT_EQ(services.registrationCount("loginItem", agentID), 0);
}

TEST_F(PelkoAgentLaunchTest, AnAgentNotWantedOrNotEnabledIsNotTrustedEvenWhenItRuns) {
    runAgent(7);
    // A running agent still needs an enabled registration; requiresApproval is not enough.
    scriptAgent({.status = AppServiceStatus::requiresApproval});
    EXPECT_EQ(manager.prepareCanonicalAgentForStorageTrust(8, true), Trust::agentNotEnabled);
    scriptAgent({.status = AppServiceStatus::enabled});
    // An explicit false wish also blocks trust, even with an enabled registration.
    EXPECT_TRUE(defaults().set(PelkoAgentManager::userEnabledIntentDefaultsKey, plist::Value(false)));
    EXPECT_EQ(manager.prepareCanonicalAgentForStorageTrust(8, true), Trust::agentNotEnabled);
    EXPECT_TRUE(defaults().remove(PelkoAgentManager::userEnabledIntentDefaultsKey));
    EXPECT_EQ(manager.prepareCanonicalAgentForStorageTrust(8, true), Trust::ready) << "no wish is not a wish against it";
}

TEST_F(PelkoAgentLaunchTest, WrongAgentsAreEndedAndWithoutRepairTheResultIsRepairFailed) {
    runAgent(7);
    runAgent(8);  // even two copies of the canonical agent are one too many
    // Processes ignore the polite terminate, so the manager must fall back to force.
    processes.quitOnTerminate = false;
    const auto start = clock->now();
    // Without repair allowed, ending the wrong agents cannot be followed by a registration, so the
    // result is repairFailed.
    EXPECT_EQ(drive(*clock, [&] { return manager.prepareCanonicalAgentForStorageTrust(8, false); }), Trust::repairFailed);
    // Both processes get a terminate first, and a force only after the grace period has passed.
    EXPECT_EQ(processes.calls(),
              (std::vector<std::string>{"terminate 7", "terminate 8", "forceTerminate 7", "forceTerminate 8"}));
    EXPECT_LE(clock->now() - start, 2500ms) << "1.5 s for them to quit, then the force";
    EXPECT_EQ(registrations(), 0);
}

TEST_F(PelkoAgentLaunchTest, WrongAgentsWithRepairReRegisterTheAgent) {
    runAgent(7, "/Users/tester/Copies/PelkoAgent.app");
    // The copy carries the same build, so only its location makes it a wrong agent.
    makeSigned("/Users/tester/Copies/PelkoAgent.app", agentID, "PelkoAgent", "48");
    scriptAgent(startsOnRegistration());
    // Terminate, unregister and register again; the new registration starts pid 500 from the
    // canonical bundle, which is then ready.
    EXPECT_EQ(drive(*clock, [&] { return manager.prepareCanonicalAgentForStorageTrust(8, true); }), Trust::ready);
    EXPECT_EQ(processes.calls().front(), "terminate 7");
    EXPECT_EQ(unregistrations(), 1);
    EXPECT_EQ(registrations(), 1);
    EXPECT_TRUE(manager.isBundledAgentRegistrationCurrent());
    EXPECT_FALSE(hasRepairRecords());
}

TEST_F(PelkoAgentLaunchTest, AnAgentThatStartsLaterIsReadyAtTheNextLook) {
    const auto start = clock->now();
    // Driven by hand instead of by drive() so the agent can be started partway through the waits.
    auto preparing = std::async(std::launch::async, [&] { return manager.prepareCanonicalAgentForStorageTrust(8, false); });
    bool started = false;
    while (preparing.wait_for(0s) != std::future_status::ready) {
        auto next = clock->nextWaiterDeadline();
        // No waiter yet means the preparation has not reached its first wait; advancing the clock
        // now would do nothing.
        if (!next) {
            std::this_thread::yield();
            continue;
        }
        // The agent is started before the clock passes the 3 s mark, so the look that follows
        // finds it.
        if (!started && clock->now() - start >= 3s) {
            runAgent(7);
            started = true;
        }
        clock->advanceTo(*next);
    }
    EXPECT_EQ(preparing.get(), Trust::ready);
    EXPECT_GE(clock->now() - start, 3s);
    // Ready within 100 ms of the agent starting, so the preparation looks again at least that
    // often.
    EXPECT_LE(clock->now() - start, 3100ms);
}

TEST_F(PelkoAgentLaunchTest, ADisableWhileWaitingEndsThePreparation) {
    auto preparing = std::async(std::launch::async, [&] { return manager.prepareCanonicalAgentForStorageTrust(8, true); });
    while (!clock->nextWaiterDeadline()) std::this_thread::yield();
    // The disable runs while the preparation is blocked on the clock; advancing the clock wakes it
    // to look again.
    EXPECT_EQ(manager.disable(), ok);
    clock->advanceTo(*clock->nextWaiterDeadline());
    // The withdrawn wish ends the preparation as not enabled, even with repair allowed.
    EXPECT_EQ(preparing.get(), Trust::agentNotEnabled);
    EXPECT_EQ(registrations(), 0) << "the repair is not tried for an agent no longer wanted";
}

TEST_F(PelkoAgentLaunchTest, ResultsHaveTheirNames) {
    for (auto r : {Trust::ready, Trust::appNotCanonical, Trust::agentNotEnabled, Trust::embeddedAgentMissing,
                   Trust::embeddedAgentInvalid, Trust::repairFailed, Trust::launchTimedOut}) {
        EXPECT_EQ(fromString<Trust>(toString(r)), r);
        // isReady is true for ready alone.
        EXPECT_EQ(isReady(r), r == Trust::ready);
    }
    EXPECT_EQ(toString(Trust::embeddedAgentMissing), "embeddedAgentMissing");
    EXPECT_FALSE(fromString<Trust>("Ready"));
}

// The update repair.

TEST_F(PelkoAgentLaunchTest, TheRepairDecision) {
    using S = PelkoAgentStatus;
    struct Case {
        S status;
        bool current, interrupted, expected;
    };
    // Read as status, registration current, repair interrupted: enabled but not current repairs;
    // error repairs even when current; an interrupted repair resumes unless approval is pending;
    // notEnabled with nothing interrupted is left alone.
    const Case cases[] = {
        {S::enabled, false, false, true},      {S::enabled, true, false, false},   {S::error, true, false, true},
        {S::notEnabled, true, true, true},     {S::needsApproval, true, true, false}, {S::enabled, true, true, true},
        {S::notEnabled, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PelkoAgentManager::shouldRepairRegistrationAfterUpdate(c.status, c.current, c.interrupted), c.expected)
            << toString(c.status) << " " << c.current << " " << c.interrupted;
    }
}

TEST_F(PelkoAgentLaunchTest, ACurrentRegistrationNeedsNoRepair) {
    recordSnapshot();
    runAgent(7);
    // A current snapshot plus the canonical agent running means nothing to repair.
    EXPECT_FALSE(manager.updateRegistrationRepairIsNeeded());
    const auto before = services.calls().size();
    EXPECT_EQ(manager.repairRegistrationAfterUpdate(false), ok);
    EXPECT_EQ(unregistrations() + registrations(), 0);
    // The repair still reads the status, but neither unregisters nor registers.
    EXPECT_GT(services.calls().size(), before) << "only the status was read";

    // A registration recorded for another build is stale.
    EXPECT_TRUE(defaults().set(PelkoAgentManager::registeredAppCodeHashKey, plist::Value(std::string("00"))));
    EXPECT_TRUE(manager.updateRegistrationRepairIsNeeded());
}

TEST_F(PelkoAgentLaunchTest, AnInterruptedRepairIsFinishedOrForgottenByItsPhase) {
    // Approval pending: the phase says so and the call ends.
    pendingRepair("registering");
    scriptAgent({.status = AppServiceStatus::requiresApproval});
    // The repair ends at once, rewriting the phase as awaitingApproval and keeping the pending
    // flag.
    EXPECT_EQ(manager.repairRegistrationAfterUpdate(false), ok);
    EXPECT_EQ(manager.updateRepairPhase(), PelkoAgentManager::UpdateRepairPhase::awaitingApproval);
    EXPECT_TRUE(manager.hasPendingUpdateRegistrationRepair());

    // Not registered any more while verifying: nothing is left to repair.
    recordSnapshot();
    // The snapshot is recorded first so its removal below shows a vanished registration clears it.
    pendingRepair("verifying");
    scriptAgent({.status = AppServiceStatus::notRegistered});
    EXPECT_EQ(manager.repairRegistrationAfterUpdate(false), ok);
    EXPECT_FALSE(hasRepairRecords());
    // Both the repair records and the registration snapshot are gone.
    EXPECT_FALSE(defaults().contains(PelkoAgentManager::registeredCodeHashKey));

    // Enabled and the canonical agent runs: verifying records the snapshot without registering.
    pendingRepair("verifying");
    scriptAgent({.status = AppServiceStatus::enabled});
    runAgent(7);
    // Enabled with the canonical agent running finishes verification by storing the snapshot, with
    // no unregister or register.
    EXPECT_EQ(drive(*clock, [&] { return manager.repairRegistrationAfterUpdate(false); }), ok);
    EXPECT_FALSE(hasRepairRecords());
    EXPECT_TRUE(manager.isBundledAgentRegistrationCurrent());
    EXPECT_EQ(unregistrations() + registrations(), 0);

    // A phase that is none of the four reads as none.
    pendingRepair("sleeping");
    // An unknown phase name is read as no phase at all.
    EXPECT_EQ(manager.updateRepairPhase(), std::nullopt);
}

TEST_F(PelkoAgentLaunchTest, AnUnwantedAgentThatStillRunsIsDisabled) {
    EXPECT_TRUE(defaults().set(PelkoAgentManager::userEnabledIntentDefaultsKey, plist::Value(false)));
    // The registration is already gone, yet the running copy still counts as something to repair.
    scriptAgent({.status = AppServiceStatus::notRegistered});
    runAgent(7);
    EXPECT_TRUE(manager.updateRegistrationRepairIsNeeded());
    // The repair ends the process and unregisters anyway, and it leaves the wish against the agent
    // in place.
    EXPECT_EQ(manager.repairRegistrationAfterUpdate(false), ok);
    EXPECT_EQ(processes.calls(), (std::vector<std::string>{"terminate 7"}));
    EXPECT_EQ(unregistrations(), 1);
    EXPECT_FALSE(PelkoAgentManager::desiredEnabled());
}

TEST_F(PelkoAgentLaunchTest, AForcedRepairWalksThroughItsPhases) {
    runAgent(7);
    std::vector<std::string> phases;  // as the registration sees them
    auto script = startsOnRegistration();
    // Replaces the hook to capture the phase stored at the moment of registration, then starts the
    // new agent.
    script.duringRegistration = [&] {
        phases.push_back(defaults().string(PelkoAgentManager::updateRepairPhaseKey).value_or("none"));
        runAgent(500);
    };
    scriptAgent(script);
    const auto start = clock->now();
    EXPECT_EQ(drive(*clock, [&] { return manager.repairRegistrationAfterUpdate(true); }), ok);
    EXPECT_EQ(phases, (std::vector<std::string>{"registering"}));
    EXPECT_EQ(processes.calls().front(), "terminate 7") << "the old agent is let go";
    // Exactly 2 s: the old agent quit on the first terminate, so only the fixed pause elapsed.
    EXPECT_EQ(clock->now() - start, 2s) << "the old agent quit at once; then the 2 s pause";
    EXPECT_EQ(unregistrations(), 1);
    EXPECT_EQ(registrations(), 1);
    EXPECT_FALSE(hasRepairRecords());
    EXPECT_TRUE(manager.isBundledAgentRegistrationCurrent());
}

TEST_F(PelkoAgentLaunchTest, ARetryableFailureIsRetriedOnceFromTheUnregistration) {
    struct Case {
        const char* name;
        std::deque<fs::Result<void>> results;
        Result result;
        int attempts;
    };
    const Case cases[] = {
        {"internal failure, then fine", {AppServiceError::make(2, "x")}, ok, 2},
        {"internal failure twice", {AppServiceError::make(2, "x"), AppServiceError::make(2, "x")},
         {false, "Internal error while registering PelkoAgent."}, 2},
        {"invalid signature", {AppServiceError::make(3, "x")},
         {false, "Invalid signature. PelkoAgent needs a valid Developer ID signature and a notarized app bundle."}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears repair state from the last case so the pending check reflects this case only.
        EXPECT_TRUE(defaults().remove(PelkoAgentManager::updateRepairPendingKey));
        EXPECT_TRUE(defaults().remove(PelkoAgentManager::updateRepairPhaseKey));
        platform::RecordingServiceManagement fresh;
        // After a failed register the status reads notRegistered, as if the attempt had left
        // nothing behind.
        fresh.scriptLoginItem(agentID, {.status = AppServiceStatus::enabled,
                                        .registerResults = c.results,
                                        .statusAfterFailure = AppServiceStatus::notRegistered,
                                        .duringRegistration = [this] { runAgent(500); }});
        PelkoAgentManager m({.services = &fresh, .processes = &processes, .codeSigning = &signing, .clock = clock});
        EXPECT_EQ(drive(*clock, [&] { return m.repairRegistrationAfterUpdate(true); }), c.result);
        EXPECT_EQ(fresh.registrationCount("loginItem", agentID), c.attempts);
        // Unregister calls equal attempts, showing each retry begins again with the
        // unregistration.
        EXPECT_EQ(count(fresh.calls(), std::string("unregister loginItem ") + agentID), c.attempts);
        // A failed repair stays pending, so it can be finished later.
        EXPECT_EQ(m.hasPendingUpdateRegistrationRepair(), !c.result.success) << "a failed repair stays pending";
    }
}

TEST_F(PelkoAgentLaunchTest, ADisableDuringThePauseWins) {
    runAgent(7);
    auto repairing = std::async(std::launch::async, [&] { return manager.repairRegistrationAfterUpdate(true); });
    // The old agent quits at once; the next wait is the 2 s pause.
    while (!(clock->nextWaiterDeadline() && unregistrations() == 1)) std::this_thread::yield();
    // The disable arrives while the repair sits in its 2 s pause after unregistering.
    EXPECT_EQ(manager.disable(), ok);
    // The repair gives way and still reports success: nothing is registered, its records are
    // cleared and the explicit wish is now false.
    EXPECT_EQ(repairing.get(), ok);
    EXPECT_EQ(registrations(), 0);
    EXPECT_FALSE(hasRepairRecords());
    EXPECT_EQ(manager.explicitUserEnabledIntent(), false);
}

TEST_F(PelkoAgentLaunchTest, ConcurrentRepairsShareOneRun) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> registering{false};
    // The first repair blocks inside registration until released, which holds the run open while a
    // second repair arrives.
    scriptAgent({.status = AppServiceStatus::enabled, .duringRegistration = [&, released] {
                     registering = true;
                     released.wait();
                     runAgent(500);
                 }});
    auto first = std::async(std::launch::async, [&] { return manager.repairRegistrationAfterUpdate(true); });
    // Moves the clock past the first repair's waits until it reaches registration.
    while (!registering) {
        if (auto next = clock->nextWaiterDeadline()) clock->advanceTo(*next);
        std::this_thread::yield();
    }
    auto second = std::async(std::launch::async, [&] { return manager.repairRegistrationAfterUpdate(true); });
    while (PelkoAgentManager::updateRepairWaiterCount() == 0) std::this_thread::yield();
    release.set_value();
    // drive() lets any waits left in the first run elapse; the second shares its result.
    EXPECT_EQ(drive(*clock, [&] { return first.get(); }), ok);
    EXPECT_EQ(second.get(), ok);
    // One run in all: a single unregister and a single register.
    EXPECT_EQ(registrations(), 1);
    EXPECT_EQ(unregistrations(), 1);
}

// Launching and restarting.

TEST_F(PelkoAgentLaunchTest, LaunchMakesTheCanonicalAgentRunOnlyWhenEnabledAndWanted) {
    runAgent(7, "/Users/tester/Copies/PelkoAgent.app");
    makeSigned("/Users/tester/Copies/PelkoAgent.app", agentID, "PelkoAgent", "48");
    // With the wish set to false, launching does nothing, not even ending the copy.
    EXPECT_TRUE(defaults().set(PelkoAgentManager::userEnabledIntentDefaultsKey, plist::Value(false)));
    manager.launchIfEnabled();
    EXPECT_TRUE(processes.calls().empty());

    EXPECT_TRUE(defaults().remove(PelkoAgentManager::userEnabledIntentDefaultsKey));
    scriptAgent(startsOnRegistration());
    // drive() needs a value to pass back, so the lambda returns a placeholder.
    drive(*clock, [&] {
        manager.launchIfEnabled();
        return 0;
    });
    EXPECT_EQ(processes.calls().front(), "terminate 7");
    // Only the canonical agent started by the new registration remains; the copy was ended.
    EXPECT_EQ(manager.runningAgentCandidates(),
              (std::vector<RunningAgentCandidate>{{500, std::string(PelkoAgentManager::canonicalAgentPath)}}));
}

TEST_F(PelkoAgentLaunchTest, EnableWithRestartLaunchesAnEnabledAgent) {
    runAgent(7, "/Users/tester/Copies/PelkoAgent.app");
    makeSigned("/Users/tester/Copies/PelkoAgent.app", agentID, "PelkoAgent", "48");
    scriptAgent(startsOnRegistration());
    // Enable without restart leaves the running copy alone.
    EXPECT_EQ(drive(*clock, [&] { return manager.enable(false, false); }), ok);
    EXPECT_TRUE(processes.calls().empty()) << "without restartIfRunning nothing is launched";
    // With restart, the copy is ended and the agent is registered again, leaving pid 500 from the
    // canonical bundle.
    EXPECT_EQ(drive(*clock, [&] { return manager.enable(false, true); }), ok);
    EXPECT_EQ(processes.calls().front(), "terminate 7");
    EXPECT_EQ(manager.runningAgentProcessIdentifiers(), (std::vector<pid_t>{500}));
}

TEST_F(PelkoAgentLaunchTest, RestartEndsTheAgentAndRegistersItAfresh) {
    scriptAgent({.status = AppServiceStatus::notRegistered});
    // With no registration there is nothing to restart, so no pending restart is returned.
    EXPECT_FALSE(manager.restartIfEnabled()) << "nothing to restart";

    runAgent(7);
    scriptAgent(startsOnRegistration());
    // The terminate is sent before the call returns; unregistering and registering again happen
    // when the returned result is waited on.
    auto restart = manager.restartIfEnabled();
    ASSERT_TRUE(restart);
    EXPECT_EQ(processes.calls(), (std::vector<std::string>{"terminate 7"})) << "asked before the call returns";
    drive(*clock, [&] {
        // Waiting on the result blocks until the restart is done; drive() lets its clock waits
        // elapse meanwhile.
        restart->value();
        return 0;
    });
    EXPECT_EQ(unregistrations(), 1);
    EXPECT_EQ(registrations(), 1);
    EXPECT_EQ(manager.runningAgentProcessIdentifiers(), (std::vector<pid_t>{500}));
}

}  // namespace
}  // namespace pelko::pelkoAgentLaunchTest
