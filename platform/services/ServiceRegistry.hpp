// ServiceRegistry: the Linux backend of ServiceManagement, which keeps each registration in a
// state file of the registering user; and RecordingServiceManagement, a scripted fake.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/codesign/CodeSigning.hpp"
#include "platform/services/AppService.hpp"
#include "platform/url/URL.hpp"

namespace pelko::platform {

struct ServiceRegistryOptions {
    /// The app whose services are registered; none means the main bundle at each call.
    std::optional<URL> appBundle = std::nullopt;
    /// Checks the services' code before registering them.
    CodeSigning* codeSigning = nullptr;  ///< none: CodeSigning::production()
    /// The defaults suite holding the registrations, in the user's Library/Preferences.
    std::string stateSuite = "io.munvo.pelko.service-registrations";
};

/// A daemon is registrable when its property list lies in the app's Contents/Library/LaunchDaemons
/// with a "Label" and a "BundleProgram" inside the app, and that program carries a valid signature
/// by the anchor; a login item when an app in Contents/Library/LoginItems has the identifier and a
/// valid signature by the anchor. Registering changes nothing but the state: starting the daemon is
/// the host's service manager's business. Nothing here needs approval.
class ServiceRegistry final : public ServiceManagement {
public:
    explicit ServiceRegistry(ServiceRegistryOptions options = {});
    std::shared_ptr<AppService> daemonService(const std::string& plistName) override;
    std::shared_ptr<AppService> loginItemService(const std::string& bundleIdentifier) override;
    /// Opens "x-apple.systempreferences:com.apple.LoginItems-Settings.extension" with the workspace.
    void openSystemSettingsLoginItems() override;

    struct Service;

private:
    ServiceRegistryOptions options_;
};

/// Answers as scripted and records each call ("status daemon <name>", "register loginItem <id>",
/// "unregister daemon <name>", "openSystemSettingsLoginItems").
class RecordingServiceManagement final : public ServiceManagement {
public:
    struct Script {
        AppServiceStatus status = AppServiceStatus::notRegistered;
        /// Answers of the next registrations in order; success once they run out.
        std::deque<fs::Result<void>> registerResults = {};
        /// Errors of the next unregistrations in order; success once they run out.
        std::deque<std::optional<Error>> unregisterResults = {};
        /// After a successful registration the status becomes this (enabled by default);
        /// after a successful unregistration, notRegistered.
        AppServiceStatus statusAfterRegistration = AppServiceStatus::enabled;
        /// After a failed registration the status becomes this, when set.
        std::optional<AppServiceStatus> statusAfterFailure = std::nullopt;
        /// Runs inside each registration before it answers (a test can block it here).
        std::function<void()> duringRegistration = nullptr;
    };

    /// The script of a daemon or login item; change it while holding no other reference.
    void scriptDaemon(const std::string& plistName, Script script);
    void scriptLoginItem(const std::string& bundleIdentifier, Script script);
    AppServiceStatus currentStatus(const std::string& kind, const std::string& name) const;
    std::vector<std::string> calls() const;
    /// How many registrations ran for the service ("daemon" or "loginItem", name).
    int registrationCount(const std::string& kind, const std::string& name) const;

    std::shared_ptr<AppService> daemonService(const std::string& plistName) override;
    std::shared_ptr<AppService> loginItemService(const std::string& bundleIdentifier) override;
    void openSystemSettingsLoginItems() override;

    class Service;

private:
    friend class Service;
    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;  ///< by "<kind> <name>"
    std::vector<std::string> calls_;
};

}  // namespace pelko::platform
