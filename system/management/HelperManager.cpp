/*
 * Registers the privileged helper as a launch daemon through the services object, checks that it
 * answers with the app's own build through a fresh HelperClient, repairs it by unregistering,
 * waiting and registering again, and records the helper's and app's code hashes and the bundle
 * identity in the standard user defaults. A process-wide InFlight record lets concurrent
 * installHelper calls share one running install and its result. Control runs installHelper →
 * install → registerOnce, verify or repair, and each success or failure then stores or clears the
 * records.
 */
#include "system/management/HelperManager.hpp"

#include <atomic>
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
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Localized.hpp"
#include "system/management/RegistrationIdentity.hpp"
#include "system/management/ServiceRegistration.hpp"

namespace pelko {

using namespace std::chrono_literals;
using platform::AppServiceError;
using platform::AppServiceStatus;

namespace {

// The answer repair gives once its second round has also failed.
std::string couldNotRepair() {
    return text::localized(
        "PelkoHelper could not be repaired automatically. Restart your Mac, then install Pelko again from the signed "
        "package in /Applications. If this keeps happening, uninstall Pelko and install the latest package.");
}

/// The install that runs now, shared by every caller that arrives meanwhile.
struct InFlight {
    // Guards install. waiters is atomic and is read and changed outside the lock.
    std::mutex mutex;
    // Present only while an install runs; reset right after its promise is fulfilled.
    std::optional<std::shared_future<HelperManager::Result>> install;
    std::atomic<int> waiters{0};
};

/// Reached by every installing thread, so never destroyed.
InFlight& inFlight() {
    // A function-local static is initialised once, even when the first calls come from several
    // threads.
    static platform::Everlasting<InFlight> state;
    return *state;
}

// A missing value becomes "", e.g. " ABC\n" → "abc", so registrationMatches can reject an empty
// record.
std::string normalized(const std::optional<std::string>& value) { return text::lowercased(text::trimmed(value.value_or(""))); }

// None when there is no main bundle; callers then report "not in /Applications" or no identity.
std::optional<URL> mainBundleURL() {
    auto bundle = platform::Bundle::main();
    if (!bundle) return std::nullopt;
    return bundle->bundleURL();
}

}  // namespace

std::string HelperManager::daemonPlistName() { return std::string(PelkoIdentifiers::helperIdentifier) + ".plist"; }

// Fills every missing service, so later dereferences of services, codeSigning and clock never meet
// null, even if a caller cleared the clock.
HelperManager::HelperManager(HelperManagerOptions options) : options_(std::move(options)) {
    if (!options_.services) options_.services = &platform::ServiceManagement::shared();
    if (!options_.codeSigning) options_.codeSigning = &platform::CodeSigning::production();
    if (!options_.clock) options_.clock = platform::Clock::steady();
}

HelperStatus HelperManager::status() const {
    // Queried afresh on each call; the switch has no default, so any status not listed falls
    // through to error.
    switch (options_.services->daemonService(daemonPlistName())->status()) {
        case AppServiceStatus::notRegistered:
        case AppServiceStatus::notFound:
            return HelperStatus::notInstalled;
        case AppServiceStatus::enabled:
            return HelperStatus::installed;
        case AppServiceStatus::requiresApproval:
            return HelperStatus::needsApproval;
    }
    return HelperStatus::error;
}

HelperStatus HelperManager::responsiveStatus(double timeout) const {
    auto current = status();
    if (current != HelperStatus::installed) return current;
    // Only an enabled daemon is asked, so this call blocks for up to timeout only in that case.
    return askHelper(timeout).success ? HelperStatus::installed : HelperStatus::notResponding;
}

bool HelperManager::isAppInstalledInApplicationsFolder() const {
    auto url = mainBundleURL();
    // Both sides are standardized before the comparison, so two spellings of the same path can
    // still match.
    return url && fs::standardizePath(url->path()) == fs::standardizePath(canonicalApplicationPath);
}

HelperClient::HelperInfoResult HelperManager::askHelper(double timeout) const {
    // The injected function replaces the real request. Otherwise a fresh client is used and its
    // connection dropped at once, so no cached connection outlives the question.
    if (options_.askHelper) return options_.askHelper(timeout);
    HelperClient client;
    auto result = client.helperInfo(timeout);
    client.invalidateConnection();
    return result;
}

// The value may already be stale when read, since it is taken without the mutex.
int HelperManager::installWaiterCount() { return inFlight().waiters.load(); }

HelperManager::Result HelperManager::installHelper(bool forceReinstall) {
    // Checked before joining a running install, so an app in the wrong place never waits on
    // another caller.
    if (!isAppInstalledInApplicationsFolder()) {
        return {false, text::localized("Pelko must be installed in /Applications to register the helper.")};
    }
    std::promise<Result> promise;
    {
        std::unique_lock lock(inFlight().mutex);
        // A later caller copies the shared future and unlocks before waiting, so the installer can
        // still take the lock to reset it. This caller's forceReinstall is never used.
        if (inFlight().install) {
            auto running = *inFlight().install;
            lock.unlock();
            ++inFlight().waiters;
            auto result = running.get();
            --inFlight().waiters;
            return result;
        }
        inFlight().install = promise.get_future().share();
    }
    // Every exception becomes this result, so the promise is always fulfilled; without that,
    // waiters would get a broken-promise exception.
    const Result failed{false, text::localized("Helper installation failed.")};
    Result result;
    try {
        result = install(forceReinstall);
    } catch (const platform::CancellationError&) {
        // Other callers wait on this install: a caller whose task was cancelled still settles it.
        result = failed;
    } catch (...) {
        result = failed;
    }
    // The value is set before the reset, so a caller that arrives in between still gets this
    // finished result instead of starting a new install.
    promise.set_value(result);
    std::lock_guard lock(inFlight().mutex);
    inFlight().install.reset();
    return result;
}

// The future is copied under the lock but waited on outside it, so the unregistration never
// overlaps an install that is already running.
HelperManager::Result HelperManager::uninstallHelper() {
    std::optional<std::shared_future<Result>> running;
    {
        std::lock_guard lock(inFlight().mutex);
        running = inFlight().install;
    }
    if (running) running->wait();
    return unregister();
}

HelperManager::Result HelperManager::install(bool forceReinstall) {
    // requiresApproval, or enabled without force, succeeds at once with no check. Enabled with
    // force, or force alone, goes to repair: e.g. notRegistered with forceReinstall=true repairs.
    // Otherwise the daemon is registered once.
    const auto current = options_.services->daemonService(daemonPlistName())->status();
    auto bundle = platform::Bundle::main();
    const auto expectedBuild = bundle ? bundle->version() : std::nullopt;
    if (current == AppServiceStatus::requiresApproval || (current == AppServiceStatus::enabled && !forceReinstall)) {
        return {true, std::nullopt};
    }
    if (current == AppServiceStatus::enabled || forceReinstall) return repair(expectedBuild);
    auto outcome = registerOnce();
    switch (outcome.kind) {
        case RegistrationAttempt::Kind::registered:
            if (verify(expectedBuild)) {
                storeRegistrationIdentity();
                return {true, std::nullopt};
            }
            // A registration the helper does not confirm loses its records before repair
            // unregisters it.
            clearRegistrationIdentity();
            return repair(expectedBuild);
        case RegistrationAttempt::Kind::requiresApproval:
            storeRegistrationIdentity();
            return {true, std::nullopt};
        case RegistrationAttempt::Kind::failed:
            // A failure that is not retryable ends here with its user-facing message.
            if (!outcome.retryable) return {false, outcome.message};
            clearRegistrationIdentity();
            return repair(expectedBuild);
    }
    return {false, text::localized("Helper installation failed.")};
}

HelperManager::Result HelperManager::repair(const std::optional<std::string>& expectedBuild) {
    // At most two rounds (attempt 0 and 1), each made of unregister, a 2 s wait and register. An
    // unregistration failure ends it at once.
    for (int attempt = 0;; ++attempt) {
        if (auto unregistered = unregister(); !unregistered.success) return unregistered;
        // A wait cut short by cancellation is no error by itself; the check below decides.
        (void)options_.clock->sleepFor(2s);
        // Checked after the wait, so a cancelled task never registers again.
        if (platform::isCurrentTaskCancelled()) return {false, text::localized("Helper installation failed.")};
        auto outcome = registerOnce();
        if (outcome.kind == RegistrationAttempt::Kind::requiresApproval) {
            storeRegistrationIdentity();
            return {true, std::nullopt};
        }
        if (outcome.kind == RegistrationAttempt::Kind::registered) {
            if (verify(expectedBuild)) {
                storeRegistrationIdentity();
                return {true, std::nullopt};
            }
        } else if (!outcome.retryable) {
            return {false, outcome.message};
        }
        clearRegistrationIdentity();
        if (attempt == 1) return {false, couldNotRepair()};
    }
}

bool HelperManager::verify(const std::optional<std::string>& expectedBuild) {
    // Three questions, after waits of 100, 300 and 700 ms, each allowed 1.5 s: about 1.1 s of
    // sleep plus up to 4.5 s of asking. The first matching answer ends it.
    for (auto delay : {100ms, 300ms, 700ms}) {
        (void)options_.clock->sleepFor(delay);
        if (platform::isCurrentTaskCancelled()) return false;
        auto reply = askHelper(1.5);
        // With no expected build, or a blank one, any successful reply counts.
        if (helperResponseMatchesExpectedBuild(reply.success, expectedBuild, reply.build)) return true;
    }
    return false;
}

RegistrationAttempt HelperManager::registerOnce() {
    auto service = options_.services->daemonService(daemonPlistName());
    // registrationErrorMessage is passed in, so a failure's message is already the user-facing
    // one.
    return attemptRegistration(*service, registrationErrorMessage);
}

HelperManager::Result HelperManager::unregister() {
    auto error = unregisterAndWait(*options_.services->daemonService(daemonPlistName()));
    // jobNotFound means nothing was registered, which counts as success. The records are cleared
    // on every success.
    if (!error || isAppServiceError(*error, {AppServiceError::jobNotFound})) {
        clearRegistrationIdentity();
        return {true, std::nullopt};
    }
    return {false, registrationErrorMessage(*error)};
}

std::string HelperManager::registrationErrorMessage(const platform::Error& error) {
    if (error.domain == platform::appServiceErrorDomain) {
        // Codes of this domain that are not listed return the error's own description.
        switch (error.code) {
            case AppServiceError::internalFailure:
                return text::localized("Internal error while registering the helper.");
            case AppServiceError::invalidSignature:
                return text::localized(
                    "Invalid signature. The helper needs a valid Developer ID signature and a notarized app bundle.");
            case AppServiceError::authorizationFailure:
                return text::localized("Admin rights required. Please confirm as an admin and try again.");
            case AppServiceError::toolNotValid:
                return text::localized("Helper binary is missing or invalid.");
            case AppServiceError::serviceUnavailable:
                return text::localized("ServiceManagement is currently unavailable.");
            case AppServiceError::jobPlistNotFound:
                return text::localized("LaunchDaemon plist not found. Please rebuild the app.");
            case AppServiceError::invalidPlist:
                return text::localized("LaunchDaemon plist is invalid.");
            case AppServiceError::launchDeniedByUser:
                return text::localized("The helper was denied in System Settings. Allow it and try again.");
            case AppServiceError::alreadyRegistered:
                return text::localized("The helper is already registered.");
            default:
                return error.description;
        }
    }
    // A POSIX EPERM, or that phrase anywhere in the description (case-insensitive), gets the
    // installation guidance.
    if (error.isPosix(EPERM) || text::localizedCaseInsensitiveContains(error.description, "operation not permitted")) {
        return text::localized(
            "Operation not permitted. Make sure Pelko is installed from the signed package in /Applications, then allow "
            "PelkoHelper in System Settings \u2192 General \u2192 Login Items & Extensions.");
    }
    return error.description;
}

std::optional<std::string> HelperManager::repairReason(HelperStatus status, bool registrationIsCurrent,
                                                       bool helperResponded,
                                                       const std::optional<std::string>& expectedBuild,
                                                       const std::optional<std::string>& helperBuild) {
    // Only an installed helper gets a reason. The check order sets priority: registrationChanged,
    // then notResponding, then buildMismatch. Example: expected "42", helper " 42 " → trimmed
    // equal → none; helper missing → "" ≠ "42" → buildMismatch. The comparison is trimmed but not
    // case-folded.
    if (status != HelperStatus::installed) return std::nullopt;
    if (!registrationIsCurrent) return "registrationChanged";
    if (!helperResponded) return "notResponding";
    auto expected = text::trimmed(expectedBuild.value_or(""));
    auto helper = text::trimmed(helperBuild.value_or(""));
    if (!expected.empty() && helper != expected) return "buildMismatch";
    return std::nullopt;
}

bool HelperManager::helperResponseMatchesExpectedBuild(bool success, const std::optional<std::string>& expectedBuild,
                                                       const std::optional<std::string>& helperBuild) {
    if (!success) return false;
    auto expected = text::trimmed(expectedBuild.value_or(""));
    return expected.empty() || text::trimmed(helperBuild.value_or("")) == expected;
}

std::vector<URL> HelperManager::systemArtifactPaths() {
    const std::string helper(PelkoIdentifiers::helperIdentifier);
    return {URL::file("/Library/LaunchDaemons/" + helper + ".plist"),
            URL::file("/Library/PrivilegedHelperTools/PelkoHelper"),
            URL::file("/Library/PrivilegedHelperTools/" + helper)};
}

bool HelperManager::registrationMatches(const std::optional<std::string>& bundledCodeHash,
                                        const std::optional<std::string>& registeredCodeHash) {
    auto bundled = normalized(bundledCodeHash);
    // Example: bundled "AbC " and registered "abc" match. A missing bundled value never matches,
    // even when the record is missing too.
    return !bundled.empty() && bundled == normalized(registeredCodeHash);
}

// Any missing part gives none, so storeRegistrationIdentity writes all three records or none.
std::optional<HelperManager::Identity> HelperManager::currentRegistrationIdentity() const {
    auto bundle = mainBundleURL();
    if (!bundle) return std::nullopt;
    auto helper = codeHash(URL::file(bundle->path() + "/Contents/Library/PrivilegedHelperTools/PelkoHelper"),
                           *options_.codeSigning);
    if (!helper) return std::nullopt;
    auto app = codeHash(*bundle, *options_.codeSigning);
    if (!app) return std::nullopt;
    auto identity = bundleIdentity(*bundle);
    if (!identity) return std::nullopt;
    return Identity{*helper, *app, *identity};
}

// With no main bundle all three values stay none, so the result is false.
bool HelperManager::isBundledHelperRegistrationCurrent() const {
    auto defaults = platform::UserDefaults::standard();
    auto bundle = mainBundleURL();
    std::optional<std::string> helper, app, identity;
    if (bundle) {
        helper = codeHash(URL::file(bundle->path() + "/Contents/Library/PrivilegedHelperTools/PelkoHelper"),
                          *options_.codeSigning);
        app = codeHash(*bundle, *options_.codeSigning);
        identity = bundleIdentity(*bundle);
    }
    // All three are compared, none skipped.
    const bool helperMatches = registrationMatches(helper, defaults.string(registeredCodeHashKey));
    const bool appMatches = registrationMatches(app, defaults.string(registeredAppCodeHashKey));
    const bool identityMatches = registrationMatches(identity, defaults.string(registeredAppBundleIdentityKey));
    return helperMatches && appMatches && identityMatches;
}

bool HelperManager::storeRegistrationIdentity() {
    // The first try runs at once; retries follow after 150 and 350 ms. A cancellation during a
    // retry wait clears the records. The results of the writes are ignored, and callers here
    // ignore the return value.
    for (auto delay : {0ms, 150ms, 350ms}) {
        if (delay > 0ms) {
            (void)options_.clock->sleepFor(delay);
            if (platform::isCurrentTaskCancelled()) {
                clearRegistrationIdentity();
                return false;
            }
        }
        if (auto identity = currentRegistrationIdentity()) {
            auto defaults = platform::UserDefaults::standard();
            (void)defaults.set(registeredCodeHashKey, plist::Value(identity->helperCodeHash));
            (void)defaults.set(registeredAppCodeHashKey, plist::Value(identity->appCodeHash));
            (void)defaults.set(registeredAppBundleIdentityKey, plist::Value(identity->appBundleIdentity));
            return true;
        }
    }
    // After three tries with no identity, the records are removed, so
    // isBundledHelperRegistrationCurrent reads false instead of matching stale values.
    clearRegistrationIdentity();
    return false;
}

// The same three keys as storeRegistrationIdentity writes; the results of the removals are
// ignored.
void HelperManager::clearRegistrationIdentity() {
    auto defaults = platform::UserDefaults::standard();
    (void)defaults.remove(registeredCodeHashKey);
    (void)defaults.remove(registeredAppCodeHashKey);
    (void)defaults.remove(registeredAppBundleIdentityKey);
}

}  // namespace pelko
