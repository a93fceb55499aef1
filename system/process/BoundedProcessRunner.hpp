// BoundedProcessRunner: runs one system tool with a caller's time limit and cooperative
// cancellation, capturing its whole output in private files (ToolRunner's captured policy).
#pragma once

#include "platform/url/URL.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

/// The outcome of one run. A launch failure leaves exitCode -1, both outputs empty and both flags false.
struct BoundedProcessResult {
    /// The child's exit code, or the signal number that ended it; -1 when it never started.
    std::int32_t exitCode = -1;
    std::string stdout;  ///< bytes, not necessarily UTF-8
    std::string stderr;  ///< bytes, not necessarily UTF-8
    /// The deadline passed while the child ran, and the runner stopped it.
    bool didTimeOut = false;
    /// The calling task was cancelled while the child ran, and the runner stopped it.
    bool wasCancelled = false;
    /// Why the child could not be started; absent whenever it started.
    std::optional<std::string> launchErrorDescription;

    /// Exit code 0, not stopped, and started.
    bool succeeded() const { return exitCode == 0 && !didTimeOut && !wasCancelled && !launchErrorDescription; }

    bool operator==(const BoundedProcessResult&) const = default;
};

/// Stateless; any number of runs may proceed at once on different threads.
///
/// A run blocks the calling thread until the child has ended and its output has been read. The
/// child gets the null device as standard input and writes into two files of a private folder
/// "PelkoBoundedProcess-<UUID>" in the temporary folder, so it never blocks on a full pipe; the
/// folder is removed in every outcome. When the calling task is cancelled or the deadline passes,
/// the child gets SIGTERM, then SIGKILL 0.35 s later if it is still running.
class BoundedProcessRunner {
public:
    /// Name prefix of the per-run capture folders (watchers ignore changes inside them).
    static constexpr const char* folderPrefix = "PelkoBoundedProcess-";
    /// Limits below this many seconds (zero, negative, NaN) are raised to it.
    static constexpr double minimumTimeout = 0.1;

    /// Runs `executableURL` (a Mac path, looked up below the file-system root) with `arguments`
    /// (no shell). `environment`, when given, is the child's whole environment; otherwise it
    /// inherits this process's. `timeout` is in seconds. Never throws.
    BoundedProcessResult run(const URL& executableURL, const std::vector<std::string>& arguments,
                             const std::optional<std::map<std::string, std::string>>& environment,
                             double timeout) const;
};

/// The shape of BoundedProcessRunner::run, for services that take an injected runner in tests.
using BoundedProcessRunFunction = std::function<BoundedProcessResult(
    const URL& executableURL, const std::vector<std::string>& arguments,
    const std::optional<std::map<std::string, std::string>>& environment, double timeout)>;

/// A BoundedProcessRunFunction that runs through a BoundedProcessRunner.
BoundedProcessRunFunction boundedProcessRunFunction();

}  // namespace pelko
