// HomebrewLiveProcessRunner: runs brew with piped output read live, a time limit and a stop
// sequence (ToolRunner's piped policy).
#pragma once

#include "system/scanners/HomebrewProcessRunning.hpp"

namespace pelko {

/// Output is read by two reader threads as it arrives and handed to the output handler there. A run
/// that passes its limit or whose task is cancelled gets SIGTERM, then SIGKILL; its result ends with
/// the note "Command timed out." or "Command cancelled.". Keeps no state between runs.
class HomebrewLiveProcessRunner final : public HomebrewProcessRunning {
public:
    struct Limits {
        /// Seconds allowed a command whose first argument is not "uninstall".
        double readOnlyTimeout = 60.0;
        /// Seconds allowed a command whose first argument is "uninstall".
        double mutationTimeout = 300.0;
        /// Seconds to wait for the child after SIGTERM.
        double terminationGrace = 0.35;
        /// Seconds to wait for the child after SIGKILL.
        double forceKillGrace = 1.0;
        /// Seconds to wait for the readers to reach the end of the output once the child has ended.
        double drainGrace = 1.0;
    };

    HomebrewLiveProcessRunner() = default;
    explicit HomebrewLiveProcessRunner(Limits limits) : limits_(limits) {}

    const Limits& limits() const { return limits_; }

    HomebrewCommandResult run(const URL& executableURL, const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment,
                              const HomebrewOutputHandler& onOutput) const override;

private:
    Limits limits_;
};

}  // namespace pelko
