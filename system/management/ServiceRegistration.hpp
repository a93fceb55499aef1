// The registration calls the helper and agent managers share: one registration with its outcome,
// and an unregistration awaited to its completion.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/base/Error.hpp"

namespace pelko::platform {
class AppService;
}

namespace pelko {

struct RegistrationAttempt {
    enum class Kind { registered, requiresApproval, failed };
    Kind kind = Kind::failed;
    std::string message = {};  ///< failed only
    bool retryable = false;  ///< failed only: internal failure, unavailable, already registered
    bool operator==(const RegistrationAttempt&) const = default;
};

/// Whether the error is of the registration domain with one of the codes.
bool isAppServiceError(const platform::Error& error, std::initializer_list<long> codes);

/// Registers the service once (blocking). Success reads the status again (approval pending →
/// requiresApproval); a denial while approval is pending is requiresApproval too; any other
/// error fails with `messageFor`'s text.
RegistrationAttempt attemptRegistration(platform::AppService& service,
                                        const std::function<std::string(const platform::Error&)>& messageFor);

/// Unregisters and waits for the completion, which runs once; its error, if any.
std::optional<platform::Error> unregisterAndWait(platform::AppService& service);

}  // namespace pelko
