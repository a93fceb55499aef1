// AppService: registration of an app's launch daemon or login item with the system, its status,
// and the errors registration reports.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.hpp"
#include "platform/fs/Result.hpp"

namespace pelko::platform {

/// The registration status of a service, with the system's numbers.
enum class AppServiceStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,
    notFound = 3,
};

/// Errors of registration are in this domain, with these codes.
inline constexpr const char* appServiceErrorDomain = "SMAppServiceErrorDomain";
struct AppServiceError {
    static constexpr long internalFailure = 2;
    static constexpr long invalidSignature = 3;
    static constexpr long authorizationFailure = 4;
    static constexpr long toolNotValid = 5;
    static constexpr long jobNotFound = 6;
    static constexpr long serviceUnavailable = 7;
    static constexpr long jobPlistNotFound = 8;
    static constexpr long jobMustBeEnabled = 9;
    static constexpr long invalidPlist = 10;
    static constexpr long launchDeniedByUser = 11;
    static constexpr long alreadyRegistered = 12;
    /// An error of the domain with its code and text.
    static Error make(long code, std::string description);
};

/// One service of the running app: a launch daemon named by its property list, or a login item
/// named by its bundle identifier. Obtained afresh for every question; the state lives with the
/// system (here: a state file of the registering user).
class AppService {
public:
    virtual ~AppService() = default;
    virtual AppServiceStatus status() = 0;
    /// Why status() answers notFound: what keeps the service from being found. None otherwise.
    virtual std::optional<Error> lookupError() { return std::nullopt; }
    /// Blocks; an error of appServiceErrorDomain (or another domain) on failure.
    virtual fs::Result<void> registerService() = 0;
    /// Calls the completion once, with the error if there is one.
    virtual void unregister(std::function<void(std::optional<Error>)> completion) = 0;
};

/// Hands out the services of the running app.
class ServiceManagement {
public:
    virtual ~ServiceManagement() = default;
    /// The daemon whose property list "<plistName>" lies in the app's "Contents/Library/LaunchDaemons".
    virtual std::shared_ptr<AppService> daemonService(const std::string& plistName) = 0;
    /// The login item with this bundle identifier in the app's "Contents/Library/LoginItems".
    virtual std::shared_ptr<AppService> loginItemService(const std::string& bundleIdentifier) = 0;
    /// Opens the Login Items settings (through the workspace's URL opener).
    virtual void openSystemSettingsLoginItems() = 0;

    /// The one in use: the Linux backend, unless a ScopedServiceManagement replaced it.
    static ServiceManagement& shared();
};

/// Replaces ServiceManagement::shared() for its lifetime (tests). Nests.
class ScopedServiceManagement {
public:
    explicit ScopedServiceManagement(ServiceManagement& replacement);
    ~ScopedServiceManagement();
    ScopedServiceManagement(const ScopedServiceManagement&) = delete;
    ScopedServiceManagement& operator=(const ScopedServiceManagement&) = delete;

private:
    ServiceManagement* previous_;
};

}  // namespace pelko::platform
