/*
 * Wraps an app-service handle in two blocking calls. One is a single registration, sorted into
 * registered, approval pending or failed. The other is an unregistration that turns its completion
 * callback into a returned value. isAppServiceError does the error matching that
 * attemptRegistration relies on.
 */
#include "system/management/ServiceRegistration.hpp"

#include <future>
#include <memory>
#include <mutex>

#include "platform/services/AppService.hpp"

namespace pelko {

using platform::AppServiceError;
using platform::AppServiceStatus;

bool isAppServiceError(const platform::Error& error, std::initializer_list<long> codes) {
    if (error.domain != platform::appServiceErrorDomain) return false;
    for (long code : codes) {
        if (error.code == code) return true;
    }
    return false;
}

RegistrationAttempt attemptRegistration(platform::AppService& service,
                                        const std::function<std::string(const platform::Error&)>& messageFor) {
    using Kind = RegistrationAttempt::Kind;
    auto registered = service.registerService();
    if (registered) {
        return {service.status() == AppServiceStatus::requiresApproval ? Kind::requiresApproval : Kind::registered};
    }
    const auto& error = registered.error();
    if (isAppServiceError(error, {AppServiceError::launchDeniedByUser}) &&
        service.status() == AppServiceStatus::requiresApproval) {
        return {Kind::requiresApproval};
    }
    // Only internal failure, service unavailable and already registered make a failure retryable;
    // any other code, or any error outside the domain, is final.
    return {Kind::failed, messageFor(error),
            isAppServiceError(error, {AppServiceError::internalFailure, AppServiceError::serviceUnavailable,
                                      AppServiceError::alreadyRegistered})};
}

std::optional<platform::Error> unregisterAndWait(platform::AppService& service) {
    auto done = std::make_shared<std::promise<std::optional<platform::Error>>>();
    auto once = std::make_shared<std::once_flag>();
    auto answer = done->get_future();
    // The callback shares ownership of the promise and flag, so a repeated call after this returns
    // still finds them alive; call_once stops it from setting the promise twice, which would
    // throw.
    service.unregister([done, once](std::optional<platform::Error> error) {
        std::call_once(*once, [&] { done->set_value(std::move(error)); });
    });
    return answer.get();
}

}  // namespace pelko
