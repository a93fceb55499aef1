/*
 * Registers, unregisters and inspects the agent's login item through injected service, process,
 * code-signing and clock interfaces. All instances share one process-wide coordination state. Each
 * enable and disable bumps its generation and sets the wish, so a call overtaken by a later one
 * returns success quietly. Callers of registerLoginItemOnce share the registration already in
 * flight. Enable stores the wish in the standard defaults, registers (retrying once), then saves a
 * snapshot of code hashes and the app's identity for later comparison with the bundles on disk.
 * Disable waits for the running repair and registration, then unregisters, asks agents to quit and
 * clears the records.
 */
#include "system/management/PelkoAgentManager.hpp"

#include <array>
#include <future>
#include <mutex>

#include "models/PelkoIdentifiers.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/fs/Path.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/services/AppService.hpp"
#include "platform/text/Localized.hpp"
#include "platform/workspace/RunningApplication.hpp"
#include "system/management/HelperManager.hpp"
#include "system/management/RegistrationIdentity.hpp"
#include "system/management/detail/AgentCoordination.hpp"

namespace pelko {

using namespace std::chrono_literals;
using platform::AppServiceError;
using platform::AppServiceStatus;

namespace {

// Ordered exactly like PelkoAgentStatus, because toString indexes this array by the enum's value.
constexpr std::array<std::string_view, 4> agentStatusNames{"enabled", "notEnabled", "needsApproval", "error"};

std::string agentID() { return std::string(PelkoIdentifiers::agentIdentifier); }

}  // namespace

// A function-local static is built on first use, and C++ makes that initialization thread-safe.
// Every manager, and every copy of one, reaches this same generation, wish, registration and
// repair.
detail::AgentCoordination& detail::agentCoordination() {
    static platform::Everlasting<AgentCoordination> state;
    return *state;
}

std::string_view toString(PelkoAgentStatus status) noexcept { return agentStatusNames[static_cast<std::size_t>(status)]; }

template <>
std::optional<PelkoAgentStatus> fromString<PelkoAgentStatus>(std::string_view text) {
    return caseNamed<PelkoAgentStatus>(agentStatusNames, text);
}

// A null option falls back to the shared production object, so a caller only sets the interfaces
// it wants to replace.
PelkoAgentManager::PelkoAgentManager(PelkoAgentManagerOptions options) : options_(std::move(options)) {
    if (!options_.services) options_.services = &platform::ServiceManagement::shared();
    if (!options_.processes) options_.processes = &platform::ApplicationProcesses::shared();
    if (!options_.codeSigning) options_.codeSigning = &platform::CodeSigning::production();
    if (!options_.clock) options_.clock = platform::Clock::steady();
}

// Both statics read the shared state through load() without taking its mutex.
std::uint64_t PelkoAgentManager::intentGeneration() { return detail::agentCoordination().generation.load(); }
bool PelkoAgentManager::desiredEnabled() { return detail::agentCoordination().desiredEnabled.load(); }

PelkoAgentStatus PelkoAgentManager::status() const {
    // The service is asked afresh on every call. Any status besides the three named ones, notFound
    // included, becomes error.
    switch (options_.services->loginItemService(agentID())->status()) {
        case AppServiceStatus::notRegistered:
            return PelkoAgentStatus::notEnabled;
        case AppServiceStatus::enabled:
            return PelkoAgentStatus::enabled;
        case AppServiceStatus::requiresApproval:
            return PelkoAgentStatus::needsApproval;
        default:
            return PelkoAgentStatus::error;
    }
}

// Only notFound gets a reason. Other states that status() reports as error yield none here. The
// service's lookup error description is preferred over the fixed fallback text.
std::optional<std::string> PelkoAgentManager::statusErrorReason() const {
    auto service = options_.services->loginItemService(agentID());
    if (service->status() != AppServiceStatus::notFound) return std::nullopt;
    auto error = service->lookupError();
    return error ? error->description : "The agent's login item cannot be found.";
}

bool PelkoAgentManager::isAppInstalledInApplicationsFolder() const {
    auto bundle = platform::Bundle::main();
    // Without a main bundle the answer is false. Otherwise both sides are standardized before
    // comparison, so differently spelled forms of the same path can still match.
    return bundle && fs::standardizePath(bundle->bundleURL().path()) == fs::standardizePath(canonicalApplicationPath);
}

// contains() is checked first because boolForKey alone could not tell a stored false from a
// missing key.
std::optional<bool> PelkoAgentManager::explicitUserEnabledIntent() const {
    auto defaults = platform::UserDefaults::standard();
    if (!defaults.contains(userEnabledIntentDefaultsKey)) return std::nullopt;
    return defaults.boolForKey(userEnabledIntentDefaultsKey);
}

bool PelkoAgentManager::registrationSnapshotIsCurrent(const std::optional<std::string>& agentCodeHash,
                                                      const std::optional<std::string>& registeredAgentCodeHash,
                                                      const std::optional<std::string>& appCodeHash,
                                                      const std::optional<std::string>& registeredAppCodeHash,
                                                      const std::optional<std::string>& appBundleIdentity,
                                                      const std::optional<std::string>& registeredAppBundleIdentity) {
    // All three pairs must pass registrationMatches. One mismatched pair makes the whole snapshot
    // stale.
    return HelperManager::registrationMatches(agentCodeHash, registeredAgentCodeHash) &&
           HelperManager::registrationMatches(appCodeHash, registeredAppCodeHash) &&
           HelperManager::registrationMatches(appBundleIdentity, registeredAppBundleIdentity);
}

bool PelkoAgentManager::isBundledAgentRegistrationCurrent() const {
    auto defaults = platform::UserDefaults::standard();
    auto identity = currentAgentRegistrationIdentity();
    // If any canonical bundle cannot be hashed or identified, the snapshot cannot be confirmed and
    // counts as stale.
    if (!identity) return false;
    return registrationSnapshotIsCurrent(identity->agentCodeHash, defaults.string(registeredCodeHashKey),
                                         identity->appCodeHash, defaults.string(registeredAppCodeHashKey),
                                         identity->appBundleIdentity, defaults.string(registeredAppBundleIdentityKey));
}

bool PelkoAgentManager::shouldRegisterInitialAgent(PelkoAgentStatus status, std::optional<bool> explicitUserEnabledIntent) {
    // Comparing the optional with true rejects both none and false. So notEnabled with no stored
    // wish gives false, notEnabled with true gives true, and needsApproval with true gives false.
    return status == PelkoAgentStatus::notEnabled && explicitUserEnabledIntent == true;
}

void PelkoAgentManager::openSystemSettingsLoginItems() const { options_.services->openSystemSettingsLoginItems(); }

RegistrationAttempt PelkoAgentManager::registerLoginItem() {
    return attemptRegistration(*options_.services->loginItemService(agentID()), agentRegistrationErrorMessage);
}

// The first caller publishes a shared future under the mutex, then runs the blocking registration
// without holding the lock. Later callers wait on that same future and receive its result.
RegistrationAttempt PelkoAgentManager::registerLoginItemOnce() {
    auto& shared = detail::agentCoordination();
    std::promise<RegistrationAttempt> promise;
    {
        std::unique_lock lock(shared.mutex);
        if (shared.registration) {
            // The future is copied before unlocking. The owner's later reset() then cannot take
            // away the object being waited on.
            auto running = *shared.registration;
            lock.unlock();
            return running.get();
        }
        shared.registration = promise.get_future().share();
    }
    auto attempt = registerLoginItem();
    // The value is set before the future is cleared, so every waiter holding a copy is released. A
    // caller arriving after the reset starts a new registration.
    promise.set_value(attempt);
    std::lock_guard lock(shared.mutex);
    shared.registration.reset();
    return attempt;
}

PelkoAgentManager::Result PelkoAgentManager::unregisterLoginItem() {
    auto error = unregisterAndWait(*options_.services->loginItemService(agentID()));
    // A missing job means the agent is already unregistered, so it counts as success and the stale
    // snapshot is cleared.
    if (!error || isAppServiceError(*error, {AppServiceError::jobNotFound})) {
        clearRegistrationSnapshot();
        return {true, std::nullopt};
    }
    return {false, agentRegistrationErrorMessage(*error)};
}

// Known app-service codes get localized guidance, and unknown codes in that domain fall back to
// the error's own description. A POSIX EPERM gets a checklist. Anything else also passes its
// description through.
std::string PelkoAgentManager::agentRegistrationErrorMessage(const platform::Error& error) {
    if (error.domain == platform::appServiceErrorDomain) {
        switch (error.code) {
            case AppServiceError::internalFailure:
                return text::localized("Internal error while registering PelkoAgent.");
            case AppServiceError::invalidSignature:
                return text::localized(
                    "Invalid signature. PelkoAgent needs a valid Developer ID signature and a notarized app bundle.");
            case AppServiceError::authorizationFailure:
                return text::localized("Permission required. Allow it in System Settings and try again.");
            case AppServiceError::toolNotValid:
                return text::localized("Login item binary is missing or invalid.");
            case AppServiceError::serviceUnavailable:
                return text::localized("ServiceManagement is currently unavailable.");
            case AppServiceError::jobPlistNotFound:
                return text::localized("Login item not found. Please rebuild the app.");
            case AppServiceError::invalidPlist:
                return text::localized("Login item plist is invalid.");
            case AppServiceError::launchDeniedByUser:
                return text::localized("PelkoAgent was denied in System Settings. Allow it and try again.");
            case AppServiceError::alreadyRegistered:
                return text::localized("PelkoAgent is already registered.");
            default:
                return error.description;
        }
    }
    if (error.isPosix(EPERM)) {
        return text::localized("Operation not permitted. Check: app in /Applications, notarized, permission in Login Items.");
    }
    return error.description;
}

// The agent hash, app hash and bundle identity are gathered in that order. The first one missing
// ends the call with none.
std::optional<PelkoAgentManager::Identity> PelkoAgentManager::currentAgentRegistrationIdentity() const {
    auto agent = codeHash(URL::folder(canonicalAgentPath), *options_.codeSigning);
    if (!agent) return std::nullopt;
    const auto app = URL::folder(canonicalApplicationPath);
    auto appHash = codeHash(app, *options_.codeSigning);
    if (!appHash) return std::nullopt;
    auto identity = bundleIdentity(app);
    if (!identity) return std::nullopt;
    return Identity{*agent, *appHash, *identity};
}

void PelkoAgentManager::storeRegistrationSnapshot(const Identity& identity) const {
    // The write results are discarded. A failed write is not reported to the caller.
    auto defaults = platform::UserDefaults::standard();
    (void)defaults.set(registeredCodeHashKey, plist::Value(identity.agentCodeHash));
    (void)defaults.set(registeredAppCodeHashKey, plist::Value(identity.appCodeHash));
    (void)defaults.set(registeredAppBundleIdentityKey, plist::Value(identity.appBundleIdentity));
}

void PelkoAgentManager::clearRegistrationSnapshot() const {
    auto defaults = platform::UserDefaults::standard();
    (void)defaults.remove(registeredCodeHashKey);
    (void)defaults.remove(registeredAppCodeHashKey);
    (void)defaults.remove(registeredAppBundleIdentityKey);
}

// Paths are standardized so they compare equal to the standardized canonical agent path. An app
// without a bundle URL keeps bundlePath empty.
std::vector<RunningAgentCandidate> PelkoAgentManager::runningAgentCandidates() const {
    std::vector<RunningAgentCandidate> candidates;
    for (const auto& app : options_.processes->runningApplications(agentID())) {
        RunningAgentCandidate c;
        c.processIdentifier = app.processIdentifier;
        if (app.bundleURL) c.bundlePath = fs::standardizePath(app.bundleURL->path());
        candidates.push_back(std::move(c));
    }
    return candidates;
}

std::vector<pid_t> PelkoAgentManager::runningAgentProcessIdentifiers() const {
    std::vector<pid_t> pids;
    for (const auto& app : options_.processes->runningApplications(agentID())) pids.push_back(app.processIdentifier);
    return pids;
}

// Each terminate or forceTerminate result is discarded. Callers that need the processes gone
// follow this with waitForAgentExit.
void PelkoAgentManager::terminateRunningAgents(bool forcefully) const {
    for (const auto& app : options_.processes->runningApplications(agentID())) {
        if (forcefully) {
            (void)options_.processes->forceTerminate(app);
        } else {
            (void)options_.processes->terminate(app);
        }
    }
}

// Exit and the deadline are checked before each 75 ms sleep, so a deadline 2 s away allows about
// 27 polls. A failed sleep or a cancelled task ends the wait early.
void PelkoAgentManager::waitForAgentExit(platform::Clock::TimePoint until) const {
    for (;;) {
        if (options_.processes->runningApplications(agentID()).empty() || options_.clock->now() >= until) return;
        if (!options_.clock->sleepFor(75ms) || platform::isCurrentTaskCancelled()) return;
    }
}

PelkoAgentManager::Result PelkoAgentManager::enable(bool forceReinstall, bool restartIfRunning) {
    auto& shared = detail::agentCoordination();
    // The repair is read before the generation moves. The repair running now is the one cancelled
    // and awaited below.
    auto repair = shared.currentUpdateRepair();
    // mine is this call's generation. superseded() compares against it after every long step.
    const auto mine = ++shared.generation;
    shared.desiredEnabled = true;
    if (repair) repair->cancel();
    (void)platform::UserDefaults::standard().set(userEnabledIntentDefaultsKey, plist::Value(true));
    // The cancelled repair is awaited, so it finishes before this call registers anything.
    if (repair) (void)repair->value();
    // A later enable or disable has taken over: this one ends quietly.
    auto superseded = [&] { return shared.generation.load() != mine || !shared.desiredEnabled.load(); };
    if (superseded()) return {true, std::nullopt};
    // Registration is refused outside /Applications, because the snapshot and identity checks use
    // the canonical paths.
    if (!isAppInstalledInApplicationsFolder()) {
        return {false, text::localized("Pelko must be installed in /Applications to register PelkoAgent.")};
    }
    auto service = options_.services->loginItemService(agentID());
    const auto current = service->status();
    // Approval pending counts as success, since only the user can finish it in System Settings.
    if (current == AppServiceStatus::requiresApproval) return {true, std::nullopt};
    if (forceReinstall && current == AppServiceStatus::enabled) {
        // The forced path reports every unregistration error, no such job included.
        if (auto error = unregisterAndWait(*service)) return {false, agentRegistrationErrorMessage(*error)};
        // The old snapshot describes a registration that no longer exists. The 2 s pause then
        // follows before registering again.
        clearRegistrationSnapshot();
        (void)options_.clock->sleepFor(2s);
    } else if (!forceReinstall && current == AppServiceStatus::enabled) {
        // An enabled agent without forceReinstall is left registered, and its snapshot is not
        // refreshed.
        if (restartIfRunning) launchIfEnabled();
        return {true, std::nullopt};
    }
    // Checked again because the unregistration and the 2 s sleep may have let a newer enable or
    // disable in.
    if (superseded()) return {true, std::nullopt};
    const auto notResponding = text::localized("PelkoAgent isn\u2019t responding. Please repair it.");
    auto attempt = registerLoginItemOnce();
    // Only a retryable failure gets one more attempt, after a full unregistration and 2 s. A
    // second failure is reported as it stands.
    if (attempt.kind == RegistrationAttempt::Kind::failed && attempt.retryable) {
        auto unregistered = unregisterLoginItem();
        if (!unregistered.success) return {false, unregistered.message.value_or(notResponding)};
        (void)options_.clock->sleepFor(2s);
        if (superseded()) return {true, std::nullopt};
        attempt = registerLoginItemOnce();
    }
    if (superseded()) return {true, std::nullopt};
    if (attempt.kind == RegistrationAttempt::Kind::failed) return {false, attempt.message};
    const auto after = options_.services->loginItemService(agentID())->status();
    // A successful call is still checked against the service. Any status other than enabled or
    // awaiting approval is reported as not responding.
    if (after != AppServiceStatus::enabled && after != AppServiceStatus::requiresApproval) return {false, notResponding};
    auto identity = currentAgentRegistrationIdentity();
    // If the identity cannot be read, any snapshot that may remain is removed, so it cannot vouch
    // for this registration.
    if (!identity) {
        clearRegistrationSnapshot();
        return {false, text::localized("Internal error while registering PelkoAgent.")};
    }
    // A snapshot is written only while this call still leads, so a later disable's cleared records
    // are not rewritten. The fresh registration also ends any pending update repair.
    if (!superseded()) {
        storeRegistrationSnapshot(*identity);
        removeUpdateRepairRecords();
    }
    return {true, std::nullopt};
}

void PelkoAgentManager::launchIfEnabled() {
    // Only a stored false blocks the launch; no stored wish lets it go ahead. The 8 s
    // preparation's result is discarded.
    if (status() != PelkoAgentStatus::enabled || explicitUserEnabledIntent() == false) return;
    (void)prepareCanonicalAgentForStorageTrust(8, true);
}

std::optional<platform::Task<void>> PelkoAgentManager::restartIfEnabled() {
    // Same gate as launchIfEnabled. The graceful quit request is sent before the task starts.
    if (status() != PelkoAgentStatus::enabled || explicitUserEnabledIntent() == false) return std::nullopt;
    terminateRunningAgents(false);
    // The task captures a copy of the manager rather than this. The detached work then does not
    // rely on the caller's object, while the copied options still point at the same interfaces.
    return platform::Task<void>::detached([manager = *this]() mutable {
        manager.waitForAgentExit(manager.options_.clock->now() + 2s);
        // Registering afresh is what starts the agent again.
        if (manager.status() == PelkoAgentStatus::enabled) (void)manager.repairRegistrationAfterUpdate(true);
    });
}

PelkoAgentManager::Result PelkoAgentManager::disable() {
    auto& shared = detail::agentCoordination();
    std::optional<std::shared_future<RegistrationAttempt>> registration;
    std::optional<platform::Task<Result>> repair;
    {
        std::lock_guard lock(shared.mutex);
        registration = shared.registration;
        repair = shared.updateRepair;
    }
    // Bumping the generation and clearing the wish makes any running enable see itself superseded
    // at its next check.
    ++shared.generation;
    shared.desiredEnabled = false;
    if (repair) repair->cancel();
    (void)platform::UserDefaults::standard().set(userEnabledIntentDefaultsKey, plist::Value(false));
    removeUpdateRepairRecords();
    // Both waits come before the unregistration, so no registration still running can complete
    // after it.
    if (repair) (void)repair->value();
    if (registration) registration->wait();
    // The records are removed again after each wait, so none written while the repair or
    // registration was ending remain.
    removeUpdateRepairRecords();
    auto error = unregisterAndWait(*options_.services->loginItemService(agentID()));
    // Whatever the unregistration said, the agent is asked to quit and its records go.
    terminateRunningAgents(false);
    clearRegistrationSnapshot();
    removeUpdateRepairRecords();
    // As in unregisterLoginItem, a missing job counts as success.
    if (!error || isAppServiceError(*error, {AppServiceError::jobNotFound})) return {true, std::nullopt};
    return {false, agentRegistrationErrorMessage(*error)};
}

}  // namespace pelko
