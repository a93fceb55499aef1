/*
 * Runs one tool through platform::ToolRunner with a raised-if-needed time limit and a single
 * graceful stop request, then copies the outcome into a BoundedProcessResult.
 */
#include "system/process/BoundedProcessRunner.hpp"

#include "platform/process/ToolRunner.hpp"

#include <signal.h>

#include <chrono>

namespace pelko {

BoundedProcessResult BoundedProcessRunner::run(const URL& executableURL, const std::vector<std::string>& arguments,
                                               const std::optional<std::map<std::string, std::string>>& environment,
                                               double timeout) const {
    // NaN compares false with everything, so it takes the minimum too.
    const double limit = timeout >= minimumTimeout ? timeout : minimumTimeout;

    // Standard input comes from the null device, so a tool that reads input sees end-of-file at
    // once.
    platform::LaunchOptions launch;
    launch.executable = executableURL.path();
    launch.arguments = arguments;
    launch.environment = environment;
    launch.standardInput = platform::StandardInput::nullDevice;
    // One stop request, SIGTERM with 350 ms of grace; both outputs are captured into files whose
    // folder carries folderPrefix.
    const platform::ToolRunResult run = platform::ToolRunner::run(
        std::move(launch),
        {.timeout = platform::secondsToDuration(limit), .requests = {{SIGTERM, std::chrono::milliseconds(350)}}},
        platform::ToolOutput::captured(folderPrefix));

    BoundedProcessResult result;
    // A launch failure returns at once, leaving exitCode -1, empty outputs and both flags false.
    if (run.launchError) {
        result.launchErrorDescription = run.launchError->localizedDescription();
        return result;
    }
    // Without a status from the runner, the exit code is -1.
    result.exitCode = run.status ? static_cast<std::int32_t>(run.status->status) : -1;
    result.stdout = run.standardOutput;
    result.stderr = run.standardError;
    result.didTimeOut = run.didTimeOut;
    result.wasCancelled = run.wasCancelled;
    return result;
}

BoundedProcessRunFunction boundedProcessRunFunction() {
    return [](const URL& executableURL, const std::vector<std::string>& arguments,
              const std::optional<std::map<std::string, std::string>>& environment, double timeout) {
        // The runner holds no state, so building a new one for each call changes nothing between
        // runs.
        return BoundedProcessRunner().run(executableURL, arguments, environment, timeout);
    };
}

}  // namespace pelko
