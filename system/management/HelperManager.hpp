// HelperManager: registers, checks, repairs and unregisters the privileged helper as a launch
// daemon, and records which copy of the app registered it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/url/URL.hpp"
#include "system/management/HelperClient.hpp"
#include "system/management/HelperStatus.hpp"
#include "system/management/ServiceRegistration.hpp"

namespace pelko::platform {
class CodeSigning;
class ServiceManagement;
}  // namespace pelko::platform

namespace pelko {

/// Where the app must live to register its helper and agent.
inline constexpr const char* canonicalApplicationPath = "/Applications/Pelko.app";

struct HelperManagerOptions {
    platform::ServiceManagement* services = nullptr;  ///< none: ServiceManagement::shared()
    platform::CodeSigning* codeSigning = nullptr;     ///< none: CodeSigning::production()
    /// The clock of every wait (verification, repair, storing the records).
    std::shared_ptr<platform::Clock> clock = platform::Clock::steady();
    /// One helper-information request on a fresh client whose connection is dropped afterwards;
    /// none: a HelperClient of the default options.
    std::function<HelperClient::HelperInfoResult(double timeout)> askHelper = nullptr;
};

/// Calls block their thread for the waits they make (on the options' clock); the Mac runs them
/// on the main thread.
class HelperManager {
public:
    using Result = HelperClient::BoolResult;

    explicit HelperManager(HelperManagerOptions options = {});

    /// The name the daemon's property list is registered under: the helper identifier + ".plist".
    static std::string daemonPlistName();

    /// The daemon's registration status mapped: not registered or not found → notInstalled,
    /// enabled → installed, requires approval → needsApproval, anything else → error.
    HelperStatus status() const;
    /// As status(), except that an enabled daemon must answer a helper-information request
    /// within `timeout` to count as installed (else notResponding).
    HelperStatus responsiveStatus(double timeout) const;
    /// The main bundle is exactly "/Applications/Pelko.app".
    bool isAppInstalledInApplicationsFolder() const;

    /// Registers, verifies and if needed repairs the daemon. Concurrent calls share the one that
    /// runs (and its result); this call's forceReinstall is then ignored.
    Result installHelper(bool forceReinstall);
    /// Waits for a running install, then unregisters; no such job counts as success.
    Result uninstallHelper();

    /// Callers waiting for an install that runs in another call (diagnostics and tests).
    static int installWaiterCount();

    /// "registrationChanged", "notResponding", "buildMismatch" or none.
    static std::optional<std::string> repairReason(HelperStatus status, bool registrationIsCurrent, bool helperResponded,
                                                   const std::optional<std::string>& expectedBuild,
                                                   const std::optional<std::string>& helperBuild);
    static bool helperResponseMatchesExpectedBuild(bool success, const std::optional<std::string>& expectedBuild,
                                                   const std::optional<std::string>& helperBuild);
    /// The daemon's property list and the two places of the installed helper program.
    static std::vector<URL> systemArtifactPaths();

    /// A freshly computed value matches its record: both trimmed and lower-cased, the first not empty.
    static bool registrationMatches(const std::optional<std::string>& bundledCodeHash,
                                    const std::optional<std::string>& registeredCodeHash);
    /// The helper's and the app's code hashes and the app bundle's identity all match the records.
    bool isBundledHelperRegistrationCurrent() const;

    /// The user-facing message for a registration or unregistration error.
    static std::string registrationErrorMessage(const platform::Error& error);

    /// The records' keys in the standard defaults, in the order they are written and removed.
    static constexpr const char* registeredCodeHashKey = "Pelko.Helper.RegisteredCodeHash";
    static constexpr const char* registeredAppCodeHashKey = "Pelko.Helper.RegisteredAppCodeHash";
    static constexpr const char* registeredAppBundleIdentityKey = "Pelko.Helper.RegisteredAppBundleIdentity";

private:
    struct Identity {
        std::string helperCodeHash, appCodeHash, appBundleIdentity;
    };

    Result install(bool forceReinstall);
    Result repair(const std::optional<std::string>& expectedBuild);
    bool verify(const std::optional<std::string>& expectedBuild);
    RegistrationAttempt registerOnce();
    Result unregister();
    std::optional<Identity> currentRegistrationIdentity() const;
    bool storeRegistrationIdentity();
    void clearRegistrationIdentity();
    HelperClient::HelperInfoResult askHelper(double timeout) const;

    HelperManagerOptions options_;
};

}  // namespace pelko
