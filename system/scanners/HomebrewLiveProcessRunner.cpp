#include "system/scanners/HomebrewLiveProcessRunner.hpp"

#include "platform/process/ChildProcess.hpp"
#include "platform/text/Localized.hpp"
#include "platform/text/UTF8.hpp"
#include "system/scanners/OutputBuffer.hpp"
#include "system/scanners/PipeDrainer.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace pelko {

namespace {

using platform::ChildProcess;
using std::chrono::steady_clock;

constexpr auto pollInterval = std::chrono::milliseconds(25);
/// After closing the read handles, how long the readers still get to end.
constexpr auto closeGrace = std::chrono::milliseconds(250);

}  // namespace

HomebrewCommandResult HomebrewLiveProcessRunner::run(const URL& executableURL,
                                                     const std::vector<std::string>& arguments,
                                                     const std::map<std::string, std::string>& environment,
                                                     const HomebrewOutputHandler& onOutput) const {
    platform::LaunchOptions options;
    options.executable = executableURL.path();
    options.arguments = arguments;
    options.environment = environment;
    options.standardInput = platform::StandardInput::nullDevice;
    options.standardOutput = platform::StandardOutput::pipe();
    options.standardError = platform::StandardOutput::pipe();
    auto launched = ChildProcess::launch(options);
    if (!launched.process) {
        HomebrewCommandResult failed;
        failed.stderr = launched.error->localizedDescription();
        return failed;
    }
    ChildProcess& child = *launched.process;

    auto standardOutput = std::make_shared<OutputBuffer>();
    auto standardError = std::make_shared<OutputBuffer>();
    auto consumer = [onOutput](std::shared_ptr<OutputBuffer> buffer) {
        return [buffer, onOutput](std::string_view chunk) {
            buffer->append(chunk);
            if (onOutput) onOutput(text::decodeUTF8Lossy(chunk));
        };
    };
    PipeDrainer drainer(child, consumer(standardOutput), consumer(standardError));

    const bool isMutation = !arguments.empty() && arguments.front() == "uninstall";
    const auto deadline =
        steady_clock::now() + platform::secondsToDuration(isMutation ? limits_.mutationTimeout : limits_.readOnlyTimeout);
    const auto outcome = child.waitUntil(deadline, pollInterval);
    const bool cancelled = outcome == ChildProcess::WaitOutcome::cancelled;
    const bool timedOut = outcome == ChildProcess::WaitOutcome::deadlinePassed;
    if (cancelled || timedOut) {
        child.stop({{SIGTERM, platform::secondsToDuration(limits_.terminationGrace)},
                    {SIGKILL, platform::secondsToDuration(limits_.forceKillGrace)}});
    }

    // A descendant that keeps a pipe open must not hold the run: stop reading after the grace.
    if (!drainer.waitFor(platform::secondsToDuration(limits_.drainGrace))) {
        drainer.stop();
        drainer.waitFor(closeGrace);
    }
    drainer.stop();

    const auto status = child.isRunning() ? std::nullopt : child.terminationStatus();

    HomebrewCommandResult result;
    result.exitCode = status ? static_cast<std::int32_t>(status->status) : -1;
    result.stdout = text::decodeUTF8Lossy(standardOutput->contents());
    result.stderr = text::decodeUTF8Lossy(standardError->contents());
    if (timedOut || cancelled) {
        const auto note = text::localized(timedOut ? "Command timed out." : "Command cancelled.");
        result.stderr = result.stderr.empty() ? note : result.stderr + "\n" + note;
    }
    result.success = result.exitCode == 0 && !timedOut && !cancelled;
    result.didTimeOut = timedOut;
    return result;
}

}  // namespace pelko
