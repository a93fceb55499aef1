/*
 * Builds a "launchctl bootout" call from a job file path or from a label and domain, runs it
 * through the injected runner under a 30 s limit, and reduces the outcome to success plus an
 * optional message.
 */
#include "system/removal/LaunchdClient.hpp"

#include "platform/text/CharacterSet.hpp"
#include "platform/text/UTF8.hpp"

#include <unistd.h>

namespace pelko {

std::string LaunchdClient::domainFor(const URL& plistURL) {
    const std::string& path = plistURL.path();
    // A plain prefix test, so any path that merely begins with one of these strings also counts as
    // system.
    if (path.starts_with("/Library/LaunchDaemons") || path.starts_with("/Library/LaunchAgents")) return "system";
    // Any other job file is taken to belong to the calling user's GUI session.
    return "gui/" + std::to_string(::getuid());
}

LaunchdBootoutResult LaunchdClient::bootout(const URL& plistURL) const {
    return runLaunchctl(domainFor(plistURL), plistURL.path());
}

LaunchdBootoutResult LaunchdClient::bootout(const std::string& label, const std::string& domain) const {
    return runLaunchctl(domain, label);
}

LaunchdBootoutResult LaunchdClient::runLaunchctl(const std::string& domain, const std::string& target) const {
    // No environment is passed, so launchctl inherits this process's environment.
    const auto result = run_(URL::file("/bin/launchctl"), {"bootout", domain, target}, std::nullopt, bootoutTimeoutSeconds);
    if (result.launchErrorDescription) return {.success = false, .message = result.launchErrorDescription};
    if (result.succeeded()) return {.success = true, .message = std::nullopt};
    // Standard error that is not valid UTF-8 is dropped rather than returned as a message.
    if (!text::isValidUTF8(result.stderr)) return {.success = false, .message = std::nullopt};
    return {.success = false, .message = text::trimmed(result.stderr)};
}

}  // namespace pelko
