/*
 * Turns a status snapshot and freshly read helper and agent facts into the doctor's checks, pushed
 * in a fixed order. The status supplies only the app path and the Homebrew context.
 */
#include "cli/kit/PelkoCLIDoctorChecks.hpp"

#include "cli/kit/PelkoCLIStatusQuery.hpp"

namespace pelko {

PelkoCLIDoctorPayload PelkoCLIDoctorChecks::make(const PelkoCLIStatusPayload& status, const Facts& facts) {
    using Severity = PelkoCLIDoctorCheck::Severity;
    const auto& path = status.app.path;
    PelkoCLIDoctorPayload payload;
    auto& checks = payload.checks;

    checks.push_back({"app-installed", "Pelko.app installation", path ? Severity::ok : Severity::error,
                      path ? *path : "Pelko.app was not found."});

    // The prefix includes the trailing slash, so "/ApplicationsOld/Pelko.app" does not count. A
    // missing path also counts as outside.
    const bool inApplications = path && path->starts_with("/Applications/");
    checks.push_back({"applications-folder", "Applications folder", inApplications ? Severity::ok : Severity::warning,
                      inApplications ? "Installed in /Applications."
                                     : "Install Pelko.app in /Applications for Helper and Agent registration."});

    // Only the installed state passes; any other helper status is a warning whose detail is that
    // status's word.
    checks.push_back({"helper", "PelkoHelper",
                      facts.responsiveHelperStatus == HelperStatus::installed ? Severity::ok : Severity::warning,
                      PelkoCLIStatusQuery::helperStatusWord(facts.responsiveHelperStatus)});

    // Both conditions must hold. For example, an enabled agent that is not running is a warning
    // whose detail is the status word followed by ", not running".
    const bool agentHealthy = facts.agentStatus == PelkoAgentStatus::enabled && facts.agentRunning;
    std::string agentDetail = PelkoCLIStatusQuery::agentStatusWord(facts.agentStatus) + ", " +
                              (facts.agentRunning ? "running" : "not running");
    // "error" alone tells nobody what to mend.
    if (facts.agentStatus == PelkoAgentStatus::error && facts.agentStatusReason) {
        agentDetail += ": " + *facts.agentStatusReason;
    }
    checks.push_back({"agent", "PelkoAgent", agentHealthy ? Severity::ok : Severity::warning, agentDetail});

    const auto& homebrew = status.homebrewContext;
    checks.push_back({"homebrew", "Homebrew context", homebrew ? Severity::ok : Severity::warning,
                      homebrew ? *homebrew : "Homebrew was not detected for this invocation."});

    // This check never fails; it only explains the command's name.
    checks.push_back({"binary-name", "CLI name", Severity::ok,
                      "The command line is called pelkoctl because macOS already has a /usr/bin/pelko command."});
    return payload;
}

}  // namespace pelko
