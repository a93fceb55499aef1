/*
 * Runs an executable with a time limit and captures its output. Standard output and standard error
 * go to files in a private folder made for the run, and that folder is removed however the run
 * ends. The runner polls for the child's end until a deadline. On a time-out or a cancellation, it
 * sends SIGTERM, waits a short grace period, then sends SIGKILL. It reaps the child and reads the
 * captured output. A failure before launch comes back as a result holding only a description.
 */
#include "system/scanners/BoundedProcessRunner.hpp"

#include "platform/base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/OpenFile.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/runtime/Clock.hpp"

#include <signal.h>

#include <chrono>
#include <cmath>

namespace pelko {

namespace {

using std::chrono::steady_clock;
using platform::ChildProcess;

constexpr auto pollInterval = std::chrono::milliseconds(25);
// After SIGTERM, the child has this long to end before SIGKILL.
constexpr auto terminationGrace = std::chrono::milliseconds(350);

BoundedProcessResult launchFailure(std::string description) {
    // Every field except the description keeps its default value.
    BoundedProcessResult result;
    result.launchErrorDescription = std::move(description);
    return result;
}

/// The unknown file-write error a capture file that cannot be created is reported as.
std::string fileWriteUnknownErrorDescription() { return "The file couldn’t be saved."; }

/// Removes the run's folder when the run ends, however it ends.
struct FolderRemover {
    std::string path;
    // The result of the removal is ignored. The remover is declared before the capture files, so
    // they are destroyed first and closed before their folder goes.
    ~FolderRemover() { (void)fs::removeAll(path); }
};

}  // namespace

BoundedProcessResult BoundedProcessRunner::run(const URL& executableURL, const std::vector<std::string>& arguments,
                                               const std::optional<std::map<std::string, std::string>>& environment,
                                               double timeout) const {
    // NaN compares false with everything, so it takes the minimum too.
    const double limit = timeout >= minimumTimeout ? timeout : minimumTimeout;

    const std::string temporary = fs::temporaryDirectory();
    if (auto made = fs::createDirectory(temporary); !made) return launchFailure(made.error().localizedDescription());
    // A UUID in the name gives each run its own folder.
    const std::string folder = fs::appendingPathComponent(temporary, folderPrefix + platform::UUID().uuidString());
    // Exclusive and private: the temporary folder may be shared with other users.
    auto created = fs::createDirectory(folder, {.withIntermediateDirectories = false, .mode = 0700});
    if (!created) return launchFailure(created.error().localizedDescription());
    // Every return after this line removes the folder.
    FolderRemover remover{folder};

    // Exclusive creation with mode 0600 fails if a file is already there, rather than writing into
    // it.
    auto stdoutFile = fs::OpenFile::createExclusive(fs::appendingPathComponent(folder, "stdout"), 0600);
    if (!stdoutFile) return launchFailure(fileWriteUnknownErrorDescription());
    auto stderrFile = fs::OpenFile::createExclusive(fs::appendingPathComponent(folder, "stderr"), 0600);
    if (!stderrFile) return launchFailure(fileWriteUnknownErrorDescription());

    platform::LaunchOptions options;
    options.executable = executableURL.path();
    options.arguments = arguments;
    options.environment = environment;
    // A null device as standard input means the child never waits for input.
    options.standardInput = platform::StandardInput::nullDevice;
    options.standardOutput = platform::StandardOutput::descriptor(stdoutFile->fd());
    options.standardError = platform::StandardOutput::descriptor(stderrFile->fd());
    auto launched = ChildProcess::launch(options);
    if (!launched.process) return launchFailure(launched.error->localizedDescription());
    ChildProcess& child = *launched.process;

    // A steady clock keeps changes to the wall clock from moving the deadline.
    const auto deadline = steady_clock::now() + platform::secondsToDuration(limit);
    BoundedProcessResult result;
    const auto outcome = child.waitUntil(deadline, pollInterval);
    result.wasCancelled = outcome == ChildProcess::WaitOutcome::cancelled;
    result.didTimeOut = outcome == ChildProcess::WaitOutcome::deadlinePassed;
    if (outcome != ChildProcess::WaitOutcome::ended) {
        // The stop is sent only when the child did not end by itself.
        child.stop({{SIGTERM, terminationGrace}, {SIGKILL, platform::Clock::Duration::zero()}});
    }
    // Waiting again reaps the child, including after a stop, and yields its status.
    const auto status = child.wait();

    // The output is read after the child ends; a failed read gives empty output, not an error.
    result.stdout = stdoutFile->readAll().valueOr({});
    result.stderr = stderrFile->readAll().valueOr({});
    // The exit code is filled in even after a time-out or a cancellation; the flags above tell
    // those cases apart.
    result.exitCode = static_cast<std::int32_t>(status.status);
    return result;
}

BoundedProcessRunFunction boundedProcessRunFunction() {
    return [](const URL& executableURL, const std::vector<std::string>& arguments,
              const std::optional<std::map<std::string, std::string>>& environment, double timeout) {
        // Each call makes a fresh runner.
        return BoundedProcessRunner().run(executableURL, arguments, environment, timeout);
    };
}

}  // namespace pelko
