// LaunchdClient: unloads a launchd job with "/bin/launchctl bootout" in the calling process.
#pragma once

#include "platform/url/URL.hpp"
#include "system/process/BoundedProcessRunner.hpp"

#include <optional>
#include <string>
#include <utility>

namespace pelko {

struct LaunchdBootoutResult {
    bool success = false;
    std::optional<std::string> message{};  ///< launchctl's trimmed standard error, or why it did not start

    bool operator==(const LaunchdBootoutResult&) const = default;
};

class LaunchdClient {
public:
    /// How long launchctl may take before it is stopped; a boot-out that hangs must not hold a
    /// removal plan for ever.
    static constexpr double bootoutTimeoutSeconds = 30;

    LaunchdClient() : run_(boundedProcessRunFunction()) {}
    explicit LaunchdClient(BoundedProcessRunFunction run) : run_(std::move(run)) {}

    /// "system" for a job file whose path begins with "/Library/LaunchDaemons" or
    /// "/Library/LaunchAgents" (a plain prefix test), else "gui/<uid>".
    static std::string domainFor(const URL& plistURL);

    LaunchdBootoutResult bootout(const URL& plistURL) const;
    LaunchdBootoutResult bootout(const std::string& label, const std::string& domain) const;

private:
    LaunchdBootoutResult runLaunchctl(const std::string& domain, const std::string& target) const;
    BoundedProcessRunFunction run_;
};

}  // namespace pelko
