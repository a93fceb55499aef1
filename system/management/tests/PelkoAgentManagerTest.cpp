/*
 * Tests PelkoAgentManager against recording fakes for service management and running processes,
 * plus a hand-driven TestClock, so every register, unregister and terminate call can be counted
 * and every timed wait can be stepped. The fixture builds a signed install whose app and agent
 * bundle sit at the canonical path. Each test scripts the login item's answers, calls enable,
 * disable, status or a wait, and then checks the returned Result, the recorded calls, the stored
 * intent and whether the registration snapshot is current. Waits inside the manager sleep on the
 * test clock, so any call that waits runs on another thread or under drive while the clock is
 * advanced. intentGeneration and desiredEnabled are static, so tests compare them before and after
 * a call rather than against fixed values.
 */
#include "system/management/PelkoAgentManager.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/runtime/TestClock.hpp"
#include "platform/services/ServiceRegistry.hpp"
#include "platform/workspace/RunningApplication.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/ClockDriver.hpp"
#include "testing/MacRoot.hpp"
#include "testing/SignedPelkoInstall.hpp"
#include "testing/Patience.hpp"

namespace pelko::pelkoAgentManagerTest {
namespace {

using namespace std::chrono_literals;
using platform::AppServiceError;
using platform::AppServiceStatus;
using testing::drive;

// The fakes key running processes and login-item scripts by this identifier, so scripted answers
// reach the manager only under this exact string.
constexpr const char* agentID = "io.munvo.pelko.agent";

class PelkoAgentManagerTest : public ::testing::Test {
protected:
    testing::MacRoot root;
    // Built from root, which is declared before it and so is constructed first.
    testing::SignedPelkoInstall signedPelko{root};
    platform::RecordingServiceManagement services;
    platform::RecordingApplicationProcesses processes;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    // Holds pointers to the fixture's fakes and clock; it is declared after them so they exist
    // before the manager is built.
    PelkoAgentManager manager{{.services = &services, .processes = &processes, .clock = clock}};

    void SetUp() override {
        // Neither bundle has a build number.
        signedPelko.makeApp("");
        signedPelko.makeAgent(PelkoAgentManager::canonicalAgentPath, "");
    }

    // Adds a process under agentID at the given bundle path, which defaults to the canonical one;
    // other paths model copies run from elsewhere.
    void addAgent(pid_t pid, std::string bundle = PelkoAgentManager::canonicalAgentPath) {
        processes.addRunning({.processIdentifier = pid,
                              .bundleIdentifier = agentID,
                              .bundleURL = URL::fileURLWithPath(bundle, true)});
    }
};

TEST_F(PelkoAgentManagerTest, StatusMapsTheLoginItem) {
    // notFound is the only service status in this table that maps to error.
    const std::pair<AppServiceStatus, PelkoAgentStatus> cases[] = {
        {AppServiceStatus::notRegistered, PelkoAgentStatus::notEnabled},
        {AppServiceStatus::enabled, PelkoAgentStatus::enabled},
        {AppServiceStatus::requiresApproval, PelkoAgentStatus::needsApproval},
        {AppServiceStatus::notFound, PelkoAgentStatus::error},
    };
    for (auto [service, expected] : cases) {
        services.scriptLoginItem(agentID, {.status = service});
        EXPECT_EQ(manager.status(), expected);
    }
    // Each status must survive a round trip through toString and fromString.
    for (auto s : {PelkoAgentStatus::enabled, PelkoAgentStatus::notEnabled, PelkoAgentStatus::needsApproval,
                   PelkoAgentStatus::error}) {
        EXPECT_EQ(fromString<PelkoAgentStatus>(toString(s)), s);
    }
}

TEST_F(PelkoAgentManagerTest, DisableQuitsRunningAgentsAndForgetsTheRegistration) {
    addAgent(7);
    addAgent(8, "/Users/tester/Copies/PelkoAgent.app");
    // A current snapshot is stored first, so the later false result proves that disable cleared
    // it.
    auto identity = manager.currentAgentRegistrationIdentity();
    ASSERT_TRUE(identity);
    manager.storeRegistrationSnapshot(*identity);
    ASSERT_TRUE(manager.isBundledAgentRegistrationCurrent());
    auto before = PelkoAgentManager::intentGeneration();

    EXPECT_EQ(manager.disable(), (PelkoAgentManager::Result{true, std::nullopt}));
    // Both agents are terminated, in the order they were added, including the copy outside the
    // canonical path.
    EXPECT_EQ(processes.calls(), (std::vector<std::string>{"terminate 7", "terminate 8"}));
    EXPECT_TRUE(manager.runningAgentCandidates().empty());
    // disable stores false rather than clearing the value, so later logic can tell an explicit
    // refusal from no choice at all.
    EXPECT_EQ(manager.explicitUserEnabledIntent(), false) << "a stored false is a wish, not none";
    EXPECT_FALSE(manager.isBundledAgentRegistrationCurrent());
    // Each disable raises the generation by exactly one.
    EXPECT_EQ(PelkoAgentManager::intentGeneration(), before + 1);
    EXPECT_FALSE(PelkoAgentManager::desiredEnabled());
}

TEST_F(PelkoAgentManagerTest, DisableStopsTheAgentEvenWhenUnregistrationFails) {
    struct Case {
        const char* name;
        platform::Error error;
        PelkoAgentManager::Result result;
    };
    // Only the "never registered" error still counts as success; the other two return their own
    // messages. In every case the agent is stopped.
    const Case cases[] = {
        {"never registered", AppServiceError::make(6, "no such job"), {true, std::nullopt}},
        {"refused", AppServiceError::make(4, "x"), {false, "Permission required. Allow it in System Settings and try again."}},
        {"not permitted", platform::Error::posix(EPERM),
         {false, "Operation not permitted. Check: app in /Applications, notarized, permission in Login Items."}},
    };
    for (const auto& c : cases) {
        // Re-added on each pass, because the previous pass's disable terminated it.
        addAgent(9);
        services.scriptLoginItem(agentID, {.status = AppServiceStatus::enabled, .unregisterResults = {c.error}});
        EXPECT_EQ(manager.disable(), c.result) << c.name;
        EXPECT_TRUE(manager.runningAgentProcessIdentifiers().empty()) << c.name;
    }
}

TEST_F(PelkoAgentManagerTest, RegistrationOutcomes) {
    struct Case {
        const char* name;
        std::optional<platform::Error> error;
        std::optional<AppServiceStatus> statusAfter;
        RegistrationAttempt attempt;
    };
    using Kind = RegistrationAttempt::Kind;
    // When the status after a failure is requiresApproval, even a denial returns requiresApproval
    // instead of failed. The trailing flag is true for the already-registered, internal and
    // unavailable errors, the three that the enable test below retries.
    const Case cases[] = {
        {"registered", std::nullopt, std::nullopt, {Kind::registered}},
        {"awaiting approval", std::nullopt, AppServiceStatus::requiresApproval, {Kind::requiresApproval}},
        {"denied while awaiting approval", AppServiceError::make(11, "x"), AppServiceStatus::requiresApproval,
         {Kind::requiresApproval}},
        {"denied", AppServiceError::make(11, "x"), std::nullopt,
         {Kind::failed, "PelkoAgent was denied in System Settings. Allow it and try again.", false}},
        {"already registered", AppServiceError::make(12, "x"), std::nullopt,
         {Kind::failed, "PelkoAgent is already registered.", true}},
        {"internal", AppServiceError::make(2, "x"), std::nullopt, {Kind::failed, "Internal error while registering PelkoAgent.", true}},
        {"unavailable", AppServiceError::make(7, "x"), std::nullopt, {Kind::failed, "ServiceManagement is currently unavailable.", true}},
        {"invalid signature", AppServiceError::make(3, "x"), std::nullopt,
         {Kind::failed, "Invalid signature. PelkoAgent needs a valid Developer ID signature and a notarized app bundle.", false}},
    };
    for (const auto& c : cases) {
        platform::RecordingServiceManagement::Script script;
        if (c.error) script.registerResults.push_back(*c.error);
        // Both status fields are set, so the same status is read after a successful call and after
        // a failing one.
        if (c.statusAfter) {
            script.statusAfterRegistration = *c.statusAfter;
            script.statusAfterFailure = *c.statusAfter;
        }
        services.scriptLoginItem(agentID, script);
        // A single attempt: at most one register call, with no retry or wait, so no clock driving
        // is needed.
        EXPECT_EQ(manager.registerLoginItemOnce(), c.attempt) << c.name;
    }
}

TEST_F(PelkoAgentManagerTest, WaitForAgentExitPollsUntilTheAgentsGoOrTheDeadline) {
    // A deadline in the past returns at once.
    addAgent(7);
    // Runs on the test thread. If it waited on the clock, nothing would advance it and the test
    // would hang.
    manager.waitForAgentExit(clock->now() - 1s);

    // Agents that stay: the wait ends at the deadline, in steps of 0.075 s.
    const auto start = clock->now();
    // Runs on its own thread so this thread can advance the clock to each poll time.
    auto waiting = std::async(std::launch::async, [&] { manager.waitForAgentExit(start + 1500ms); });
    while (waiting.wait_for(0s) != std::future_status::ready) {
        if (auto next = clock->nextWaiterDeadline()) {
            // Each wake time is a whole number of 75 ms steps from the start, which proves a fixed
            // poll interval.
            EXPECT_EQ((*next - start) % 75ms, 0ms);
            clock->advanceTo(*next);
        } else {
            std::this_thread::yield();
        }
    }
    // 1500 ms is exactly 20 steps of 75 ms. The upper bound allows at most one step past the
    // deadline.
    EXPECT_GE(clock->now() - start, 1500ms);
    EXPECT_LT(clock->now() - start, 1575ms);

    // An agent that quits ends the wait at the next look.
    auto quitting = std::async(std::launch::async, [&] { manager.waitForAgentExit(clock->now() + 10s); });
    while (!clock->nextWaiterDeadline()) std::this_thread::yield();
    // Removes the fake processes, so the poll at the pending wake time finds no agents and
    // returns.
    manager.terminateRunningAgents(true);
    clock->advanceTo(*clock->nextWaiterDeadline());
    // patience bounds the real time allowed for the thread to finish.
    EXPECT_EQ(quitting.wait_for(testing::patience), std::future_status::ready);
}

TEST_F(PelkoAgentManagerTest, EnableRegistersOnceAndRecordsTheSnapshot) {
    const PelkoAgentManager::Result ok{true, std::nullopt};
    // drive wraps enable because enable may wait on the clock.
    EXPECT_EQ(drive(*clock, [&] { return manager.enable(false, false); }), ok);
    EXPECT_EQ(services.registrationCount("loginItem", agentID), 1);
    EXPECT_EQ(manager.explicitUserEnabledIntent(), true);
    EXPECT_TRUE(manager.isBundledAgentRegistrationCurrent());
    EXPECT_TRUE(PelkoAgentManager::desiredEnabled());

    // Already enabled: nothing registers again. Approval pending: even a forced enable waits for it.
    EXPECT_EQ(drive(*clock, [&] { return manager.enable(false, false); }), ok);
    EXPECT_EQ(services.registrationCount("loginItem", agentID), 1);
    services.scriptLoginItem(agentID, {.status = AppServiceStatus::requiresApproval});
    EXPECT_EQ(drive(*clock, [&] { return manager.enable(true, false); }), ok);
    // The last recorded call is a status query, so the forced enable neither unregistered nor
    // registered.
    EXPECT_EQ(services.calls().back(), "status loginItem io.munvo.pelko.agent") << "no unregistration";
}

TEST_F(PelkoAgentManagerTest, EnableRetriesRetryableErrorsOnceAndReportsOthers) {
    struct Case {
        const char* name;
        std::deque<fs::Result<void>> results;
        std::optional<AppServiceStatus> statusAfterFailure;
        PelkoAgentManager::Result result;
        int registrations;
    };
    // Each retryable error followed by a success registers twice and succeeds. Two unavailable
    // errors in a row make enable give up after two attempts. An invalid signature fails after one
    // attempt. A denial while approval is pending counts as success.
    const Case cases[] = {
        {"internal failure", {AppServiceError::make(2, "x")}, std::nullopt, {true, std::nullopt}, 2},
        {"unavailable", {AppServiceError::make(7, "x")}, std::nullopt, {true, std::nullopt}, 2},
        {"already registered", {AppServiceError::make(12, "x")}, std::nullopt, {true, std::nullopt}, 2},
        {"unavailable twice",
         {AppServiceError::make(7, "x"), AppServiceError::make(7, "x")},
         std::nullopt,
         {false, "ServiceManagement is currently unavailable."},
         2},
        {"invalid signature",
         {AppServiceError::make(3, "x")},
         std::nullopt,
         {false, "Invalid signature. PelkoAgent needs a valid Developer ID signature and a notarized app bundle."},
         1},
        {"denied while approval is pending", {AppServiceError::make(11, "x")}, AppServiceStatus::requiresApproval,
         {true, std::nullopt}, 1},
    };
    for (const auto& c : cases) {
        // Each case gets its own service fake and manager, so registration counts do not carry
        // over between cases.
        platform::RecordingServiceManagement fresh;
        fresh.scriptLoginItem(agentID, {.registerResults = c.results, .statusAfterFailure = c.statusAfterFailure});
        PelkoAgentManager m({.services = &fresh, .processes = &processes, .clock = clock});
        // Starts each case without a stored snapshot, so the currency check afterward reflects
        // only this case's enable.
        m.clearRegistrationSnapshot();
        EXPECT_EQ(drive(*clock, [&] { return m.enable(false, false); }), c.result) << c.name;
        EXPECT_EQ(fresh.registrationCount("loginItem", agentID), c.registrations) << c.name;
        // The snapshot is current exactly when enable reports success.
        EXPECT_EQ(m.isBundledAgentRegistrationCurrent(), c.result.success) << c.name;
    }
}

TEST_F(PelkoAgentManagerTest, EnableOutsideApplicationsRecordsTheWishAndTouchesNothing) {
    // Makes the running app appear to live under the user's home folder instead of /Applications.
    platform::ScopedMainBundleOverride elsewhere{URL::fileURLWithPath("/Users/tester/Applications/Pelko.app", true)};
    testing::makeApp(root, {.path = "/Users/tester/Applications/Pelko.app", .bundleIdentifier = "io.munvo.pelko",
                            .executable = "Pelko"});
    EXPECT_EQ(manager.enable(false, false),
              (PelkoAgentManager::Result{false, "Pelko must be installed in /Applications to register PelkoAgent."}));
    // The user's wish is stored even though the call refuses, and no service call of any kind is
    // made.
    EXPECT_EQ(manager.explicitUserEnabledIntent(), true);
    EXPECT_TRUE(services.calls().empty());
}

TEST_F(PelkoAgentManagerTest, DisableDuringAnEnablesWaitWins) {
    // One unavailable error makes enable wait before retrying.
    services.scriptLoginItem(agentID, {.registerResults = {AppServiceError::make(7, "x")}});
    auto enabling = std::async(std::launch::async, [&] { return manager.enable(false, false); });
    while (!clock->nextWaiterDeadline()) std::this_thread::yield();  // enable waits 2 s before retrying
    EXPECT_EQ(manager.disable(), (PelkoAgentManager::Result{true, std::nullopt}));
    // Releases the wait that enable started before the disable.
    clock->advanceTo(*clock->nextWaiterDeadline());
    // The superseded enable returns success, makes no second registration, and leaves the state
    // that disable set.
    EXPECT_EQ(enabling.get(), (PelkoAgentManager::Result{true, std::nullopt})) << "a superseded enable is no failure";
    EXPECT_EQ(services.registrationCount("loginItem", agentID), 1) << "no retry after the disable";
    EXPECT_EQ(manager.status(), PelkoAgentStatus::notEnabled);
    EXPECT_EQ(manager.explicitUserEnabledIntent(), false);
}

TEST(PelkoAgentManagerRulesTest, PredicatesAndSnapshotComparison) {
    // Initial registration happens only when the status is notEnabled and the stored intent is
    // true. No stored intent, a stored false, or needsApproval each rule it out.
    EXPECT_FALSE(PelkoAgentManager::shouldRegisterInitialAgent(PelkoAgentStatus::notEnabled, std::nullopt));
    EXPECT_TRUE(PelkoAgentManager::shouldRegisterInitialAgent(PelkoAgentStatus::notEnabled, true));
    EXPECT_FALSE(PelkoAgentManager::shouldRegisterInitialAgent(PelkoAgentStatus::notEnabled, false));
    EXPECT_FALSE(PelkoAgentManager::shouldRegisterInitialAgent(PelkoAgentStatus::needsApproval, true));
    EXPECT_FALSE(PelkoAgentManager::registrationSnapshotIsCurrent("", "", "", "", "", ""));
    // The three pairs are compared while ignoring surrounding white space and letter case. A
    // difference in any pair, such as 1:2 against 1:3, means not current, and all-empty values do
    // not count as a match.
    EXPECT_TRUE(PelkoAgentManager::registrationSnapshotIsCurrent("AB\n", " ab", "Cd", "cD", "1:2", " 1:2 "));
    EXPECT_FALSE(PelkoAgentManager::registrationSnapshotIsCurrent("ab", "ab", "cd", "cd", "1:2", "1:3"));
}

}  // namespace
}  // namespace pelko::pelkoAgentManagerTest
