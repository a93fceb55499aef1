// ToolRunner: runs one system tool as a child process under a stop policy (time limit, the calling
// task's cancellation, signal steps, drain grace) with piped or captured output; every tool call
// of the system goes through it.
#pragma once

#include "platform/base/Error.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/process/PipeDrainer.hpp"
#include "platform/runtime/Clock.hpp"

#include <optional>
#include <string>
#include <vector>

namespace pelko::platform {

/// When a run is stopped early and how. A run always ends when the calling task is cancelled.
struct ToolStopPolicy {
    /// How long the tool may run; none: until it ends or the task is cancelled.
    std::optional<Clock::Duration> timeout{};
    /// Sent in order to a tool that is stopped while it still runs, each followed by a wait of up to
    /// its grace; a tool still running after the last step gets SIGKILL.
    std::vector<ChildProcess::StopStep> requests{};
    /// After SIGKILL, how long to wait for the tool to be reaped; a tool still not reaped then
    /// leaves the result without a status.
    Clock::Duration killGrace = std::chrono::seconds(10);
    /// Piped output: once the tool has ended, how long the readers may wait for the end of the
    /// pipes, so that a descendant that keeps a pipe open does not hold the run. Then they read
    /// what the pipes hold and end: only what arrives after the tool's end can be cut off.
    Clock::Duration drainGrace = std::chrono::seconds(1);

    /// For tools that are waited for as long as they run: no time limit, and nothing sent to the
    /// tool unless the calling task is cancelled.
    static ToolStopPolicy noDeadline() { return {}; }
};

/// Where the tool's standard output and standard error go.
struct ToolOutput {
    enum class Kind {
        /// Two pipes read as the tool writes, so it never blocks on a full pipe.
        piped,
        /// Two private files in a per-run folder of the temporary folder, removed after the run.
        captured,
        /// Where the launch options send them (inherited, a descriptor, the null device); a stream
        /// launched as a pipe is read as with `piped`.
        asLaunched,
    };
    Kind kind = Kind::piped;
    /// Piped: each chunk as it is read, on a reader thread, besides being kept for the result.
    PipeDrainer::ChunkHandler onStandardOutput;
    PipeDrainer::ChunkHandler onStandardError;
    /// Captured: the name prefix of the per-run folder, followed by a UUID.
    std::string captureFolderPrefix;

    static ToolOutput piped(PipeDrainer::ChunkHandler onStandardOutput = {},
                            PipeDrainer::ChunkHandler onStandardError = {}) {
        return {.kind = Kind::piped,
                .onStandardOutput = std::move(onStandardOutput),
                .onStandardError = std::move(onStandardError),
                .captureFolderPrefix = {}};
    }
    static ToolOutput asLaunched() {
        return {.kind = Kind::asLaunched, .onStandardOutput = {}, .onStandardError = {}, .captureFolderPrefix = {}};
    }
    static ToolOutput captured(std::string folderPrefix) {
        return {.kind = Kind::captured,
                .onStandardOutput = {},
                .onStandardError = {},
                .captureFolderPrefix = std::move(folderPrefix)};
    }
};

/// The outcome of one run.
struct ToolRunResult {
    /// How the tool ended; none when it never started or was still not reaped after SIGKILL.
    std::optional<TerminationStatus> status;
    std::string standardOutput;  ///< bytes, not necessarily UTF-8
    std::string standardError;   ///< bytes, not necessarily UTF-8
    /// The time limit passed while the tool ran, and the runner stopped it.
    bool didTimeOut = false;
    /// The calling task was cancelled while the tool ran, and the runner stopped it.
    bool wasCancelled = false;
    /// Why the tool could not be started (or its output files not created); absent once it started.
    std::optional<Error> launchError;

    /// Ended on its own with exit status 0.
    bool exitedWithSuccess() const {
        return !didTimeOut && !wasCancelled && status && status->reason == TerminationStatus::Reason::exit &&
               status->status == 0;
    }
};

/// Stateless; any number of runs may proceed at once on different threads. A run blocks the
/// calling thread until the tool has ended (or been stopped) and its output has been read. Never
/// throws for a tool's failure: every outcome is in the result.
class ToolRunner {
public:
    /// Runs `launch` under `policy`; its output settings are replaced by `output`'s unless that is
    /// `asLaunched`.
    static ToolRunResult run(LaunchOptions launch, const ToolStopPolicy& policy, const ToolOutput& output);
};

}  // namespace pelko::platform
