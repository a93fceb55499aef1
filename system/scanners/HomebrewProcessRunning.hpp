// HomebrewProcessRunning: how the Homebrew service runs brew, and HomebrewCommandResult, one run's outcome.
#pragma once

#include "platform/url/URL.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pelko {

struct HomebrewCommandResult {
    /// Exit status 0, neither stopped for the time limit nor cancelled.
    bool success = false;
    /// The termination status; -1 when the tool never started or still ran when the result was taken.
    std::int32_t exitCode = -1;
    std::string stdout;
    /// Standard error, then the runner's note when it stopped the tool, or the launch error's text.
    std::string stderr;
    bool didTimeOut = false;

    bool operator==(const HomebrewCommandResult&) const = default;
};

/// Receives the tool's output piece by piece while it runs; called from any thread.
using HomebrewOutputHandler = std::function<void(const std::string&)>;

class HomebrewProcessRunning {
public:
    virtual ~HomebrewProcessRunning() = default;

    /// Runs `executableURL` with `arguments` (no shell) and `environment` as the child's whole
    /// environment, blocking the calling task; `onOutput` may be empty. Every failure (missing
    /// tool, launch error, time limit, cancellation of the calling task) is in the result.
    virtual HomebrewCommandResult run(const URL& executableURL, const std::vector<std::string>& arguments,
                                      const std::map<std::string, std::string>& environment,
                                      const HomebrewOutputHandler& onOutput) const = 0;
};

}  // namespace pelko

template <>
struct std::hash<pelko::HomebrewCommandResult> {
    std::size_t operator()(const pelko::HomebrewCommandResult& r) const noexcept;
};
