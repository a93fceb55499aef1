#include "platform/process/ToolRunner.hpp"

#include "platform/base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/OpenFile.hpp"
#include "platform/fs/Path.hpp"
#include "platform/process/detail/OutputBuffer.hpp"

#include <signal.h>

#include <chrono>
#include <memory>

namespace pelko::platform {

namespace {

using std::chrono::steady_clock;

/// Paces the looks at the deadline and the task while the tool runs; the wait itself wakes as
/// soon as the tool ends.
constexpr auto pollInterval = std::chrono::milliseconds(25);

ToolRunResult launchFailure(Error error) {
    ToolRunResult result;
    result.launchError = std::move(error);
    return result;
}

/// The unknown file-write error a capture file that cannot be created is reported as.
Error fileWriteUnknownError() {
    return Error{
        .domain = Error::cocoaDomain, .code = 512, .description = "The file couldn’t be saved.", .underlying = nullptr};
}

/// Removes a run's capture folder when the run ends, however it ends.
struct FolderRemover {
    std::string path;
    ~FolderRemover() {
        if (!path.empty()) (void)fs::removeAll(path);
    }
};

/// Waits for the tool under the policy and stops it when the deadline passes or the task is
/// cancelled; the result's flags and status say how it ended.
void superviseChild(ChildProcess& child, const ToolStopPolicy& policy, ToolRunResult& result) {
    const auto deadline = policy.timeout ? steady_clock::now() + *policy.timeout : steady_clock::time_point::max();
    const auto outcome = child.waitUntil(deadline, pollInterval);
    result.wasCancelled = outcome == ChildProcess::WaitOutcome::cancelled;
    result.didTimeOut = outcome == ChildProcess::WaitOutcome::deadlinePassed;
    if (outcome != ChildProcess::WaitOutcome::ended) {
        bool ended = false;
        for (const auto& step : policy.requests) {
            if ((ended = child.stop({step}))) break;
        }
        if (!ended) child.stop({{SIGKILL, policy.killGrace}});
    }
    if (!child.isRunning()) result.status = child.terminationStatus();
}

/// Reads the streams launched as pipes while the tool runs.
ToolRunResult runReadingPipes(LaunchOptions launch, const ToolStopPolicy& policy, const ToolOutput& output) {
    if (output.kind == ToolOutput::Kind::piped) {
        launch.standardOutput = StandardOutput::pipe();
        launch.standardError = StandardOutput::pipe();
    }
    auto launched = ChildProcess::launch(launch);
    if (!launched) return launchFailure(launched.error());
    ChildProcess& child = *launched;

    auto standardOutput = std::make_shared<OutputBuffer>();
    auto standardError = std::make_shared<OutputBuffer>();
    auto keeping = [](std::shared_ptr<OutputBuffer> buffer, PipeDrainer::ChunkHandler also) {
        return [buffer, also](std::string_view chunk) {
            buffer->append(chunk);
            if (also) also(chunk);
        };
    };
    PipeDrainer drainer(child, keeping(standardOutput, output.onStandardOutput),
                        keeping(standardError, output.onStandardError));

    ToolRunResult result;
    superviseChild(child, policy, result);
    // The grace only keeps a descendant holding a pipe open from holding the run: what the tool
    // wrote before it ended is in the pipes by now and is read, however late the readers run.
    if (!drainer.waitFor(policy.drainGrace)) drainer.finish();
    drainer.stop();
    result.standardOutput = standardOutput->contents();
    result.standardError = standardError->contents();
    return result;
}

ToolRunResult runCaptured(LaunchOptions launch, const ToolStopPolicy& policy, const ToolOutput& output) {
    const std::string temporary = fs::temporaryDirectory();
    if (auto made = fs::createDirectory(temporary); !made) return launchFailure(made.error());
    const std::string folder = fs::appendingPathComponent(temporary, output.captureFolderPrefix + UUID().uuidString());
    // Exclusive and private: the temporary folder may be shared with other users.
    auto created = fs::createDirectory(folder, {.withIntermediateDirectories = false, .mode = 0700});
    if (!created) return launchFailure(created.error());
    FolderRemover remover{folder};

    auto stdoutFile = fs::OpenFile::createExclusive(fs::appendingPathComponent(folder, "stdout"), 0600);
    if (!stdoutFile) return launchFailure(fileWriteUnknownError());
    auto stderrFile = fs::OpenFile::createExclusive(fs::appendingPathComponent(folder, "stderr"), 0600);
    if (!stderrFile) return launchFailure(fileWriteUnknownError());

    launch.standardOutput = StandardOutput::descriptor(stdoutFile->fd());
    launch.standardError = StandardOutput::descriptor(stderrFile->fd());
    auto launched = ChildProcess::launch(launch);
    if (!launched) return launchFailure(launched.error());

    ToolRunResult result;
    superviseChild(*launched, policy, result);
    result.standardOutput = stdoutFile->readAll().valueOr({});
    result.standardError = stderrFile->readAll().valueOr({});
    return result;
}

}  // namespace

ToolRunResult ToolRunner::run(LaunchOptions launch, const ToolStopPolicy& policy, const ToolOutput& output) {
    return output.kind == ToolOutput::Kind::captured ? runCaptured(std::move(launch), policy, output)
                                                     : runReadingPipes(std::move(launch), policy, output);
}

}  // namespace pelko::platform
