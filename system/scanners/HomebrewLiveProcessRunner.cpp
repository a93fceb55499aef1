/*
 * Runs one brew command through ToolRunner with piped output, picks its time limit from the first
 * argument, and turns the tool's outcome into a HomebrewCommandResult. When a handler is given,
 * output chunks are decoded and passed to it while the tool runs; the whole output is also
 * collected for the result. A launch failure returns at once with only the error text. Otherwise a
 * time-out or cancellation note is appended to standard error.
 */
#include "system/scanners/HomebrewLiveProcessRunner.hpp"

#include "platform/process/ToolRunner.hpp"
#include "platform/text/Localized.hpp"
#include "platform/text/UTF8.hpp"

#include <signal.h>

namespace pelko {

HomebrewCommandResult HomebrewLiveProcessRunner::run(const URL& executableURL,
                                                     const std::vector<std::string>& arguments,
                                                     const std::map<std::string, std::string>& environment,
                                                     const HomebrewOutputHandler& onOutput) const {
    platform::LaunchOptions launch;
    launch.executable = executableURL.path();
    launch.arguments = arguments;
    launch.environment = environment;
    launch.standardInput = platform::StandardInput::nullDevice;

    // Only "uninstall" as the very first argument gets mutationTimeout, which is 300 s by default
    // against 60 s; "list" followed by "uninstall" stays read-only.
    const bool isMutation = !arguments.empty() && arguments.front() == "uninstall";
    const platform::ToolStopPolicy policy{
        .timeout = platform::secondsToDuration(isMutation ? limits_.mutationTimeout : limits_.readOnlyTimeout),
        .requests = {{SIGTERM, platform::secondsToDuration(limits_.terminationGrace)}},
        .killGrace = platform::secondsToDuration(limits_.forceKillGrace),
        .drainGrace = platform::secondsToDuration(limits_.drainGrace),
    };
    platform::PipeDrainer::ChunkHandler live;
    // With no handler, the chunk handler stays empty and output is only collected. Each live chunk
    // is decoded on its own, apart from the full output decoded below.
    if (onOutput) live = [onOutput](std::string_view chunk) { onOutput(text::decodeUTF8Lossy(chunk)); };
    const platform::ToolRunResult run =
        platform::ToolRunner::run(std::move(launch), policy, platform::ToolOutput::piped(live, live));

    HomebrewCommandResult result;
    // A tool that never started keeps exitCode -1 and success false, and carries only the launch
    // error's text.
    if (run.launchError) {
        result.stderr = run.launchError->localizedDescription();
        return result;
    }
    result.exitCode = run.status ? static_cast<std::int32_t>(run.status->status) : -1;
    result.stdout = text::decodeUTF8Lossy(run.standardOutput);
    result.stderr = text::decodeUTF8Lossy(run.standardError);
    if (run.didTimeOut || run.wasCancelled) {
        const auto note = text::localized(run.didTimeOut ? "Command timed out." : "Command cancelled.");
        // The note goes on its own line after any existing standard error, so "boom" becomes
        // "boom\nCommand timed out.".
        result.stderr = result.stderr.empty() ? note : result.stderr + "\n" + note;
    }
    // A run stopped for its limit or cancelled counts as failed even if its status reads 0.
    result.success = result.exitCode == 0 && !run.didTimeOut && !run.wasCancelled;
    result.didTimeOut = run.didTimeOut;
    return result;
}

}  // namespace pelko
