// The agent's repair after an update of the app (members of PelkoAgentManager): its records in the
// standard defaults, the decision, and the one repair run that re-registers the agent.
#include "system/management/PelkoAgentManager.hpp"

#include <array>
#include <atomic>

#include "platform/defaults/UserDefaults.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/Localized.hpp"
#include "system/management/detail/AgentCoordination.hpp"

namespace pelko {

using namespace std::chrono_literals;
using Phase = PelkoAgentManager::UpdateRepairPhase;

namespace {

// writeUpdateRepairPhase indexes this by the Phase value and updateRepairPhase matches by name, so
// the order must follow the enum. A stored text not in this list reads back as no phase.
constexpr std::array<std::string_view, 4> phaseNames{"unregistering", "registering", "awaitingApproval", "verifying"};

std::string notResponding() { return text::localized("PelkoAgent isn\u2019t responding. Please repair it."); }

// Counts callers blocked on a repair that another caller started. Only those waiters change it.
std::atomic<int> updateRepairWaiters{0};

/// A repair that lost to an enable, a disable, cancellation or a removed record ends quietly.
PelkoAgentManager::Result giveWay() { return {true, std::nullopt}; }

}  // namespace

int PelkoAgentManager::updateRepairWaiterCount() { return updateRepairWaiters.load(); }

// An absent key counts as no pending repair, the same as a stored false.
bool PelkoAgentManager::hasPendingUpdateRegistrationRepair() const {
    auto defaults = platform::UserDefaults::standard();
    return defaults.contains(updateRepairPendingKey) && defaults.boolForKey(updateRepairPendingKey);
}

std::optional<Phase> PelkoAgentManager::updateRepairPhase() const {
    auto text = platform::UserDefaults::standard().string(updateRepairPhaseKey);
    if (!text) return std::nullopt;
    return caseNamed<Phase>(phaseNames, *text);
}

// Every phase write also sets the pending flag, so recording a phase is enough to make
// hasPendingUpdateRegistrationRepair true.
void PelkoAgentManager::writeUpdateRepairPhase(Phase phase) const {
    auto defaults = platform::UserDefaults::standard();
    (void)defaults.set(updateRepairPendingKey, plist::Value(true));
    (void)defaults.set(updateRepairPhaseKey, plist::Value(std::string(phaseNames[static_cast<std::size_t>(phase)])));
}

void PelkoAgentManager::removeUpdateRepairRecords() const {
    auto defaults = platform::UserDefaults::standard();
    (void)defaults.remove(updateRepairPendingKey);
    (void)defaults.remove(updateRepairPhaseKey);
}

void PelkoAgentManager::forgetRegistration() const {
    clearRegistrationSnapshot();
    removeUpdateRepairRecords();
}

// An enabled status with a stale registration, or an error status, always repairs. Otherwise only
// an interrupted repair reruns, and only from enabled or notEnabled, so needsApproval alone never
// does.
bool PelkoAgentManager::shouldRepairRegistrationAfterUpdate(PelkoAgentStatus status, bool registrationIsCurrent,
                                                            bool repairWasInterrupted) {
    if (status == PelkoAgentStatus::enabled && !registrationIsCurrent) return true;
    if (status == PelkoAgentStatus::error) return true;
    if (!repairWasInterrupted) return false;
    return status == PelkoAgentStatus::enabled || status == PelkoAgentStatus::notEnabled;
}

// With an explicit disable, a repair is needed while anything is left: a status other than
// notEnabled, a pending record or a running agent. Otherwise it is needed for a pending record, an
// explicit enable not yet in effect, a stale enabled registration or an error. An unset intent
// with notEnabled and nothing pending needs none.
bool PelkoAgentManager::updateRegistrationRepairIsNeeded() const {
    const auto current = status();
    const auto intent = explicitUserEnabledIntent();
    const bool pending = hasPendingUpdateRegistrationRepair();
    if (intent == false) {
        return current != PelkoAgentStatus::notEnabled || pending || !runningAgentProcessIdentifiers().empty();
    }
    if (pending || (current == PelkoAgentStatus::notEnabled && intent == true)) return true;
    return (current == PelkoAgentStatus::enabled && !isBundledAgentRegistrationCurrent()) ||
           current == PelkoAgentStatus::error;
}

// Fails when the generation moved, enabling is no longer desired, the task was cancelled or the
// pending record is gone. The last case means any forgetRegistration call stops a running repair
// at its next check.
bool PelkoAgentManager::repairIsWanted(std::uint64_t generation) const {
    const auto& shared = detail::agentCoordination();
    return shared.generation.load() == generation && shared.desiredEnabled.load() &&
           !platform::isCurrentTaskCancelled() && hasPendingUpdateRegistrationRepair();
}

// Side effect: a notEnabled status clears the snapshot and both repair records before returning
// false.
bool PelkoAgentManager::updateRepairIsStillWanted(std::uint64_t generation) const {
    if (status() == PelkoAgentStatus::notEnabled) {
        forgetRegistration();
        return false;
    }
    return repairIsWanted(generation);
}

PelkoAgentManager::Result PelkoAgentManager::repairRegistrationAfterUpdate(bool forceRepair) {
    if (!isAppInstalledInApplicationsFolder()) {
        return {false, text::localized("Pelko must be installed in /Applications to register PelkoAgent.")};
    }
    const auto intent = explicitUserEnabledIntent();
    const auto current = status();
    // An explicit disable wins. If any trace of the agent remains, disable() cleans up; otherwise
    // only the records are dropped.
    if (intent == false) {
        if (current != PelkoAgentStatus::notEnabled || hasPendingUpdateRegistrationRepair() ||
            !runningAgentProcessIdentifiers().empty()) {
            return disable();
        }
        forgetRegistration();
        return {true, std::nullopt};
    }
    if (!desiredEnabled()) return {true, std::nullopt};
    const bool pending = hasPendingUpdateRegistrationRepair();
    // Nothing is pending here, so an explicit enable is carried out and an unset intent just drops
    // stale records.
    if (current == PelkoAgentStatus::notEnabled && !pending) {
        if (intent == true) return enable(false, false);
        forgetRegistration();
        return {true, std::nullopt};
    }
    const auto phase = updateRepairPhase();
    bool run = true;
    // A pending record resumes by phase. With enabled status past unregistering, the method first
    // verifies; a failed verification while awaiting approval reports not responding. With
    // notEnabled status it continues only from unregistering or registering, and any other phase,
    // including none, is forgotten. With needsApproval it only records awaitingApproval.
    if (pending) {
        switch (current) {
            case PelkoAgentStatus::enabled:
                if (phase && phase != Phase::unregistering) {
                    if (verifyPendingUpdateRepair()) return {true, std::nullopt};
                    if (phase == Phase::awaitingApproval) return {false, notResponding()};
                }
                break;
            case PelkoAgentStatus::notEnabled:
                if (phase != Phase::unregistering && phase != Phase::registering) {
                    forgetRegistration();
                    return {true, std::nullopt};
                }
                break;
            case PelkoAgentStatus::needsApproval:
                writeUpdateRepairPhase(Phase::awaitingApproval);
                return {true, std::nullopt};
            case PelkoAgentStatus::error:
                break;
        }
    } else if (current == PelkoAgentStatus::needsApproval) {
        return {true, std::nullopt};
    }
    // forceRepair skips the decision. Otherwise the pending flag is passed as the
    // interrupted-repair argument.
    if (!forceRepair) {
        run = shouldRepairRegistrationAfterUpdate(current, isBundledAgentRegistrationCurrent(), pending);
    }
    if (!run) return {true, std::nullopt};

    // One repair at a time: a caller that finds one running shares its result.
    auto& shared = detail::agentCoordination();
    std::unique_lock lock(shared.mutex);
    // The task handle is copied before unlocking, so the waiter blocks on value() without holding
    // the mutex. The counter covers only that wait.
    if (shared.updateRepair) {
        auto running = *shared.updateRepair;
        lock.unlock();
        ++updateRepairWaiters;
        auto result = running.value();
        --updateRepairWaiters;
        return result;
    }
    const auto generation = shared.generation.load();
    // The lambda captures a copy of the manager by value. performUpdateRepair compares the
    // captured generation, so a later enable or disable makes the task give way.
    auto task = platform::Task<Result>::detached([manager = *this, generation]() mutable {
        // Published before it does anything, so an enable or disable always finds it to cancel.
        { std::lock_guard published(detail::agentCoordination().mutex); }
        return manager.performUpdateRepair(generation);
    });
    shared.updateRepair = task;
    lock.unlock();
    // The starter waits without the lock, then clears the slot under it so the next call starts a
    // new repair.
    auto result = task.value();
    lock.lock();
    shared.updateRepair.reset();
    return result;
}

PelkoAgentManager::Result PelkoAgentManager::performUpdateRepair(std::uint64_t generation) {
    const auto& shared = detail::agentCoordination();
    const auto current = status();
    // Only enabled, error, or notEnabled with a pending record go ahead. Every other case gives
    // way without touching the records.
    if (current != PelkoAgentStatus::enabled && current != PelkoAgentStatus::error &&
        !(current == PelkoAgentStatus::notEnabled && hasPendingUpdateRegistrationRepair())) {
        return giveWay();
    }
    if (!shared.desiredEnabled.load() || shared.generation.load() != generation || platform::isCurrentTaskCancelled()) {
        return giveWay();
    }
    writeUpdateRepairPhase(Phase::unregistering);
    std::string lastMessage = notResponding();
    bool retryLeft = true;
    // The retry rule: one more full attempt for a retryable failure while the repair is wanted.
    auto retryOrFail = [&](const std::string& message) -> std::optional<Result> {
        if (!retryLeft) return Result{false, message};
        retryLeft = false;
        lastMessage = message;
        if (!repairIsWanted(generation)) return giveWay();
        return std::nullopt;
    };
    for (;;) {
        // The agent is not registered while this runs: "wanted" here leaves the status aside.
        if (!repairIsWanted(generation)) return giveWay();
        writeUpdateRepairPhase(Phase::unregistering);
        const auto unregistered = unregisterLoginItem();
        // Writing registering right after a successful unregister lets a later call that sees
        // notEnabled resume the repair instead of forgetting it.
        if (unregistered.success) writeUpdateRepairPhase(Phase::registering);
        if (!repairIsWanted(generation)) return giveWay();
        // An unregister failure ends the repair at once, with no retry.
        if (!unregistered.success) return {false, unregistered.message.value_or(lastMessage)};

        settleAfterUnregistration();
        if (!repairIsWanted(generation)) return giveWay();
        writeUpdateRepairPhase(Phase::registering);
        const auto attempt = registerLoginItemOnce();
        if (attempt.kind == RegistrationAttempt::Kind::registered) writeUpdateRepairPhase(Phase::verifying);
        if (attempt.kind == RegistrationAttempt::Kind::requiresApproval) writeUpdateRepairPhase(Phase::awaitingApproval);
        if (!repairIsWanted(generation)) return giveWay();
        // A first retryable failure uses the single retry, and the loop starts again from
        // unregistering. A second one returns failure with that attempt's message.
        if (attempt.kind == RegistrationAttempt::Kind::failed) {
            if (!attempt.retryable) return {false, attempt.message};
            if (auto answer = retryOrFail(attempt.message)) return *answer;
            continue;
        }
        if (status() == PelkoAgentStatus::notEnabled) {
            forgetRegistration();
            return giveWay();
        }
        if (attempt.kind == RegistrationAttempt::Kind::registered) writeUpdateRepairPhase(Phase::verifying);

        const auto confirmed = confirmRegistration(attempt, generation);
        if (status() == PelkoAgentStatus::notEnabled) {
            forgetRegistration();
            return giveWay();
        }
        if (!repairIsWanted(generation)) return giveWay();
        std::string message = confirmed.message.value_or(lastMessage);
        if (confirmed.success) {
            const bool stored = storeSnapshotAfterRegistration(attempt, generation);
            if (status() == PelkoAgentStatus::notEnabled) {
                forgetRegistration();
                return giveWay();
            }
            if (!repairIsWanted(generation)) return giveWay();
            if (stored) {
                removeUpdateRepairRecords();
                return {true, std::nullopt};
            }
            // A confirmed registration whose snapshot could not be stored counts as a retryable
            // failure. It carries the last recorded message, which is the not-responding text
            // until a retry replaces it.
            message = lastMessage;
        }
        if (auto answer = retryOrFail(message)) return *answer;
    }
}

// Ends running agents with the flag false and waits at most 1.5 s for them to exit. It then pauses
// 2 s before the next registration.
void PelkoAgentManager::settleAfterUnregistration() {
    writeUpdateRepairPhase(Phase::registering);
    terminateRunningAgents(false);
    waitForAgentExit(options_.clock->now() + 1500ms);
    (void)options_.clock->sleepFor(2s);  // a cancelled pause ends early
}

PelkoAgentManager::Result PelkoAgentManager::confirmRegistration(const RegistrationAttempt& attempt,
                                                                 std::uint64_t generation) {
    if (attempt.kind == RegistrationAttempt::Kind::failed) {
        return {false, text::localized("Internal error while registering PelkoAgent.")};
    }
    switch (status()) {
        case PelkoAgentStatus::enabled: {
            // Passes false so the trust check never starts a registration repair of its own inside
            // this one. The 8 s timeout bounds the wait for the new agent.
            const auto prepared = prepareCanonicalAgentForStorageTrust(8, false);
            if (!updateRepairIsStillWanted(generation)) return {false, std::nullopt};
            const auto now = status();
            // Needing approval after the check counts as success, because the repair cannot go
            // further until approval.
            if (now == PelkoAgentStatus::needsApproval) return {true, std::nullopt};
            if (now == PelkoAgentStatus::enabled && isReady(prepared)) return {true, std::nullopt};
            return {false, notResponding()};
        }
        case PelkoAgentStatus::needsApproval:
            return {true, std::nullopt};
        // Returns failure without a message. performUpdateRepair then reads the status again and
        // gives way if it is still notEnabled.
        case PelkoAgentStatus::notEnabled:
            forgetRegistration();
            return {false, std::nullopt};
        case PelkoAgentStatus::error:
            break;
    }
    return {false, notResponding()};
}

// Stores a snapshot only for an enabled status with a ready agent population, or for
// needsApproval. It checks that the repair is still wanted after each step, and a missing identity
// clears any old snapshot.
bool PelkoAgentManager::storeSnapshotAfterRegistration(const RegistrationAttempt& attempt, std::uint64_t generation) {
    if (attempt.kind == RegistrationAttempt::Kind::failed || !updateRepairIsStillWanted(generation)) return false;
    switch (status()) {
        case PelkoAgentStatus::enabled:
            if (assessRuntimePopulation(runningAgentCandidates()) != PelkoAgentRuntimePopulationAssessment::ready ||
                !updateRepairIsStillWanted(generation)) {
                return false;
            }
            break;
        case PelkoAgentStatus::needsApproval:
            if (!updateRepairIsStillWanted(generation)) return false;
            break;
        default:
            return false;
    }
    auto identity = currentAgentRegistrationIdentity();
    if (identity && updateRepairIsStillWanted(generation)) {
        storeRegistrationSnapshot(*identity);
        return true;
    }
    clearRegistrationSnapshot();
    return false;
}

// An awaitingApproval phase is left as it is, so that on failure repairRegistrationAfterUpdate can
// still report not responding. Success stores the identity and removes both records.
bool PelkoAgentManager::verifyPendingUpdateRepair() {
    const auto generation = intentGeneration();
    if (updateRepairPhase() != Phase::awaitingApproval) writeUpdateRepairPhase(Phase::verifying);
    if (!updateRepairIsStillWanted(generation)) return false;
    if (!isReady(prepareCanonicalAgentForStorageTrust(8, false))) return false;
    if (!updateRepairIsStillWanted(generation)) return false;
    auto identity = currentAgentRegistrationIdentity();
    if (!identity || !updateRepairIsStillWanted(generation)) return false;
    storeRegistrationSnapshot(*identity);
    removeUpdateRepairRecords();
    return true;
}

}  // namespace pelko
