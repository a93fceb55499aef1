/*
 * Answers the status and open commands from one fixed app path. status copies caller-read facts
 * into a payload and adds two disk probes: the installed app's bundle information and the Homebrew
 * locations. openApp checks that the app exists, runs the open tool on the app's host path and
 * waits for it to end. Both word helpers map needsApproval to the same word and pass every other
 * case through toString.
 */
#include "cli/kit/PelkoCLIStatusQuery.hpp"

#include <unistd.h>

#include "cli/kit/PelkoCLIBundleInfo.hpp"
#include "cli/kit/PelkoCLIUserError.hpp"
#include "models/PelkoIdentifiers.hpp"
#include "platform/base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ToolRunner.hpp"

namespace pelko {

std::string PelkoCLIStatusQuery::helperStatusWord(HelperStatus status) {
    if (status == HelperStatus::needsApproval) return "needsAppApproval";
    return std::string(toString(status));
}

std::string PelkoCLIStatusQuery::agentStatusWord(PelkoAgentStatus status) {
    if (status == PelkoAgentStatus::needsApproval) return "needsAppApproval";
    return std::string(toString(status));
}

PelkoCLIAppInfo PelkoCLIStatusQuery::installedApp() {
    // With nothing at the path, a fallback with only the name and the product identifier is
    // returned, without reading a bundle.
    if (!fs::exists(applicationPath, false)) {
        return PelkoCLIAppInfo{.name = "Pelko", .bundleIdentifier = std::string(PelkoIdentifiers::bundleIdentifier)};
    }
    return readBundleInfo(URL::folder(applicationPath));
}

std::optional<std::string> PelkoCLIStatusQuery::homebrewContext(const std::optional<std::string>& invocationPath) {
    // The invocation path wins: e.g. "/usr/local/bin/pelkoctl" gives the invoked note even when
    // /opt/homebrew/bin/brew exists. The check is a prefix match only.
    if (invocationPath && (invocationPath->starts_with("/opt/homebrew/") || invocationPath->starts_with("/usr/local/"))) {
        return "invoked from Homebrew path";
    }
    if (fs::exists("/opt/homebrew/bin/brew", false)) return "Homebrew available at /opt/homebrew";
    if (fs::exists("/usr/local/bin/brew", false)) return "Homebrew available at /usr/local";
    return std::nullopt;
}

PelkoCLIStatusPayload PelkoCLIStatusQuery::status(const Facts& facts) {
    PelkoCLIStatusPayload payload;
    payload.app = installedApp();
    payload.macOSVersion = facts.macOSVersion;
    payload.helperStatus = helperStatusWord(facts.helperStatus);
    payload.agentStatus = agentStatusWord(facts.agentStatus);
    // The reason is kept only with the error status; with any other status a given reason is
    // dropped.
    if (facts.agentStatus == PelkoAgentStatus::error) payload.agentStatusReason = facts.agentStatusReason;
    payload.agentRunning = facts.agentRunning;
    // The first argument is taken as given; with no arguments the path stays absent and only the
    // brew files are probed.
    if (!facts.processArguments.empty()) payload.invocationPath = facts.processArguments.front();
    payload.homebrewContext = homebrewContext(payload.invocationPath);
    return payload;
}

PelkoCLIOpenPayload PelkoCLIStatusQuery::openApp() {
    if (!fs::exists(applicationPath, false)) {
        throw PelkoCLIUserError("Pelko.app is not installed at /Applications/Pelko.app.", PelkoCLIExitCode::unavailable);
    }
    // The tool resolves links as the host does; hand it the path the root resolves the app to.
    const auto resolved = fs::resolvedHostPath(applicationPath);
    const auto run = platform::ToolRunner::run(
        {
            .executable = openToolPath,
            .arguments = {resolved ? *resolved : fs::hostPath(applicationPath)},
            .environment = std::nullopt,
            .standardInput = platform::StandardInput::inherit,
            // Whatever the tool prints must not mix with the JSON document on standard output.
            .standardOutput = platform::StandardOutput::descriptor(STDERR_FILENO),
            .standardError = platform::StandardOutput::inherit(),
        },
        platform::ToolStopPolicy::noDeadline(), platform::ToolOutput::asLaunched());
    // A failure to start is raised as the platform error, apart from a non-zero exit of the tool,
    // which is handled below.
    if (run.launchError) throw platform::ErrorException(*run.launchError);
    if (!run.exitedWithSuccess()) {
        throw PelkoCLIUserError("Could not open Pelko.app.", PelkoCLIExitCode::unavailable);
    }
    return PelkoCLIOpenPayload{.opened = true, .appPath = std::string(applicationPath)};
}

}  // namespace pelko
