// PelkoAgentManager: the menu-bar agent's registration as a login item, the user's wish to run it,
// the snapshot of the registered build, and the running agent processes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/EnumText.hpp"
#include "platform/base/Error.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/Requirement.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Task.hpp"
#include "system/management/HelperClient.hpp"
#include "system/management/PelkoAgentStorageTrust.hpp"
#include "system/management/ServiceRegistration.hpp"

namespace pelko::platform {
class ApplicationProcesses;
class CodeSigning;
class ServiceManagement;
}  // namespace pelko::platform

namespace pelko {

enum class PelkoAgentStatus { enabled, notEnabled, needsApproval, error };

std::string_view toString(PelkoAgentStatus status) noexcept;
template <>
std::optional<PelkoAgentStatus> fromString<PelkoAgentStatus>(std::string_view text);

struct PelkoAgentManagerOptions {
    platform::ServiceManagement* services = nullptr;        ///< none: ServiceManagement::shared()
    platform::ApplicationProcesses* processes = nullptr;    ///< none: ApplicationProcesses::shared()
    platform::CodeSigning* codeSigning = nullptr;           ///< none: CodeSigning::production()
    std::shared_ptr<platform::Clock> clock = platform::Clock::steady();  ///< of every wait
};

/// One running application with the agent's bundle identifier.
struct RunningAgentCandidate {
    pid_t processIdentifier = -1;
    std::optional<std::string> bundlePath;  ///< standardized; none without a bundle
    bool operator==(const RunningAgentCandidate&) const = default;
};

/// The verdict on every running agent process together: exactly one that matches, none, or anything else.
enum class PelkoAgentRuntimePopulationAssessment { ready, missing, invalid };
std::string_view toString(PelkoAgentRuntimePopulationAssessment assessment) noexcept;

/// What one running agent process turned out to be.
struct PelkoAgentRuntimeIdentitySnapshot {
    pid_t processIdentifier = -1;
    std::optional<std::string> bundlePath;  ///< standardized
    std::optional<std::string> build;       ///< its bundle's build, trimmed
    bool matchesTeamIdentifier = false;
    bool matchesDesignatedRequirement = false;
    bool matchesCodeHash = false;
    bool operator==(const PelkoAgentRuntimeIdentitySnapshot&) const = default;
};

/// Every manager of a process shares one coordination state: the latest enable or disable wins,
/// and one registration call runs at a time.
class PelkoAgentManager {
public:
    using Result = HelperClient::BoolResult;

    static constexpr const char* canonicalApplicationPath = "/Applications/Pelko.app";
    static constexpr const char* canonicalAgentPath = "/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app";
    static constexpr const char* userEnabledIntentDefaultsKey = "Pelko.Agent.UserEnabledIntent";
    static constexpr const char* updateRepairPendingKey = "Pelko.Agent.UpdateRepairPending";
    static constexpr const char* updateRepairPhaseKey = "Pelko.Agent.UpdateRepairPhase";
    static constexpr const char* registeredCodeHashKey = "Pelko.Agent.RegisteredCodeHash";
    static constexpr const char* registeredAppCodeHashKey = "Pelko.Agent.RegisteredAppCodeHash";
    static constexpr const char* registeredAppBundleIdentityKey = "Pelko.Agent.RegisteredAppBundleIdentity";

    explicit PelkoAgentManager(PelkoAgentManagerOptions options = {});

    /// not registered → notEnabled, enabled → enabled, requires approval → needsApproval, else error.
    PelkoAgentStatus status() const;
    /// Why status() is error: what keeps the agent's login item from being found. None when the
    /// status is another.
    std::optional<std::string> statusErrorReason() const;
    bool isAppInstalledInApplicationsFolder() const;
    /// None without a stored wish; false when false is stored.
    std::optional<bool> explicitUserEnabledIntent() const;
    /// The registration snapshot matches the bundles at the canonical paths.
    bool isBundledAgentRegistrationCurrent() const;
    static bool registrationSnapshotIsCurrent(const std::optional<std::string>& agentCodeHash,
                                              const std::optional<std::string>& registeredAgentCodeHash,
                                              const std::optional<std::string>& appCodeHash,
                                              const std::optional<std::string>& registeredAppCodeHash,
                                              const std::optional<std::string>& appBundleIdentity,
                                              const std::optional<std::string>& registeredAppBundleIdentity);
    static bool shouldRegisterInitialAgent(PelkoAgentStatus status, std::optional<bool> explicitUserEnabledIntent);
    void openSystemSettingsLoginItems() const;

    /// Unregisters the agent, records the wish false and asks running agents to quit, also when
    /// the unregistration fails; a later wish of another call wins over this one's waits.
    Result disable();

    /// Records the wish to run the agent and registers its login item (forced: unregistered first;
    /// a retryable failure is retried once after an unregistration and 2 s). (true, none) also when
    /// approval is pending or a later enable or disable took over. An agent already enabled is only
    /// launched (launchIfEnabled), and only with `restartIfRunning`.
    Result enable(bool forceReinstall, bool restartIfRunning);
    /// When the agent is enabled and not unwanted: makes sure the canonical agent runs (8 s, with
    /// repair); the outcome is not reported.
    void launchIfEnabled();
    /// When the agent is enabled and not unwanted: asks the running agents to quit and returns the
    /// work that goes on (up to 2 s for them to go, then a forced repair that registers the agent
    /// afresh); none when there was nothing to do.
    std::optional<platform::Task<void>> restartIfEnabled();

    // Repair after an update of the app (the phases live in the standard defaults).

    enum class UpdateRepairPhase { unregistering, registering, awaitingApproval, verifying };
    /// The pending record; false when absent.
    bool hasPendingUpdateRegistrationRepair() const;
    /// The phase record; none when absent or not one of the four names.
    std::optional<UpdateRepairPhase> updateRepairPhase() const;
    /// Whether the registration disagrees with the user's wish or with the bundles on disk.
    bool updateRegistrationRepairIsNeeded() const;
    static bool shouldRepairRegistrationAfterUpdate(PelkoAgentStatus status, bool registrationIsCurrent,
                                                    bool repairWasInterrupted);
    /// Finishes an interrupted repair, or re-registers the agent when the decision (or
    /// `forceRepair`) says so; one repair runs at a time and concurrent callers share its result.
    /// (true, none) when nothing needed doing, the repair succeeded, it waits for approval, or a
    /// later enable or disable took over.
    Result repairRegistrationAfterUpdate(bool forceRepair);
    /// Callers waiting for a repair that runs in another call (diagnostics and tests).
    static int updateRepairWaiterCount();

    // Preparing the agent so that its storage figures can be trusted.

    /// Ends wrong agent processes and waits (polling every 0.1 s, up to the clamped time-out) for
    /// the canonical one, re-registering it when `attemptRegistrationRepair`. Never starts it.
    PelkoAgentStorageTrustPreparationResult prepareCanonicalAgentForStorageTrust(double timeout,
                                                                                 bool attemptRegistrationRepair);
    /// The time-out clamped to [0.5, 30] s (not a number: 0.5 s).
    static platform::Clock::Duration storageTrustTimeout(double timeout);
    enum class EmbeddedAgentValidation { valid, missing, invalid };
    EmbeddedAgentValidation validateEmbeddedAgent() const;

    /// One registration call (blocking).
    RegistrationAttempt registerLoginItem();
    /// The registration call in flight, shared, or a new one.
    RegistrationAttempt registerLoginItemOnce();
    /// One unregistration; no such job counts as done. The snapshot is cleared on success.
    Result unregisterLoginItem();
    static std::string agentRegistrationErrorMessage(const platform::Error& error);

    struct Identity {
        std::string agentCodeHash, appCodeHash, appBundleIdentity;
    };
    /// The canonical agent's and app's code hashes and the app's file identity; none when one is missing.
    std::optional<Identity> currentAgentRegistrationIdentity() const;
    void storeRegistrationSnapshot(const Identity& identity) const;
    void clearRegistrationSnapshot() const;

    std::vector<RunningAgentCandidate> runningAgentCandidates() const;
    std::vector<pid_t> runningAgentProcessIdentifiers() const;
    /// Asks every running agent to quit (or ends it); does not wait.
    void terminateRunningAgents(bool forcefully) const;
    /// Returns once no agent runs, `until` has come on the clock, or the calling task is
    /// cancelled; looks every 0.075 s.
    void waitForAgentExit(platform::Clock::TimePoint until) const;

    // The running agent's identity.

    /// The one agent process is the canonical agent: the embedded bundle, the app's build, signed
    /// by the app's team, running exactly the embedded code.
    bool isRunning() const { return isCanonicalAgentRunning(); }
    bool isCanonicalAgentRunning() const;
    /// Exactly one agent process, from the canonical bundle path (no signature check).
    bool isCanonicalAgentProcessRunning() const;
    /// The embedded agent's raw "CFBundleVersion"; none when nothing is at its path.
    std::optional<std::string> embeddedAgentBuildVersion() const;
    /// The raw "CFBundleVersion" of the one running agent's bundle; none unless exactly one runs.
    std::optional<std::string> runningAgentBuildVersion() const;

    /// What the canonical agent process must match.
    struct ExpectedAgentIdentity {
        std::string bundlePath;
        std::string build;
        platform::Requirement teamRequirement;
        platform::Requirement designatedRequirement;
        platform::Requirement codeHashRequirement;
    };
    /// The team of the validly signed app at the canonical path; none when unsigned or without team.
    std::optional<std::string> canonicalAppTeamIdentifier() const;
    /// "CFBundleVersion" trimmed; none when absent, not a string or empty.
    static std::optional<std::string> bundleBuildVersion(const std::optional<platform::Bundle>& bundle);
    /// None when the app is not canonical, or the embedded agent is not the app's build signed by its team.
    std::optional<ExpectedAgentIdentity> expectedAgentIdentity() const;
    PelkoAgentRuntimeIdentitySnapshot runtimeIdentitySnapshot(const RunningAgentCandidate& candidate,
                                                              const ExpectedAgentIdentity& expected) const;
    PelkoAgentRuntimePopulationAssessment assessRuntimePopulation(const std::vector<RunningAgentCandidate>& candidates) const;

    /// The process-wide generation of the user's wishes (each enable and disable increments it).
    static std::uint64_t intentGeneration();
    /// The last wish expressed in this process (true until a disable).
    static bool desiredEnabled();

private:
    /// The repair wanted as the run began: same generation, still wished for, pending, not cancelled.
    bool repairIsWanted(std::uint64_t generation) const;
    /// As repairIsWanted, and an agent found not registered clears the records and answers false.
    bool updateRepairIsStillWanted(std::uint64_t generation) const;
    void writeUpdateRepairPhase(UpdateRepairPhase phase) const;
    void removeUpdateRepairRecords() const;
    /// The snapshot and both repair records go: there is nothing left to repair.
    void forgetRegistration() const;
    Result performUpdateRepair(std::uint64_t generation);
    bool verifyPendingUpdateRepair();
    void settleAfterUnregistration();
    Result confirmRegistration(const RegistrationAttempt& attempt, std::uint64_t generation);
    bool storeSnapshotAfterRegistration(const RegistrationAttempt& attempt, std::uint64_t generation);

    PelkoAgentManagerOptions options_;
};

}  // namespace pelko
