#include "system/removal/ProcessTerminator.hpp"

#include "platform/workspace/RunningApplication.hpp"

namespace pelko {

bool ProcessTerminator::terminate(const std::string& bundleID) const {
    auto& applications = applications_ ? *applications_ : platform::ApplicationProcesses::shared();
    const auto instances = applications.runningApplications(bundleID);
    if (instances.empty()) return true;
    bool allAccepted = true;
    for (const auto& app : instances) allAccepted = applications.terminate(app) && allAccepted;

    const auto deadline = clock_->now() + platform::secondsToDuration(gracePeriodSeconds);
    for (;;) {
        // Looked at once more after the deadline: the last wait may end past it, or this thread may
        // come back late, and an app that has quit meanwhile is not forced.
        if (applications.runningApplications(bundleID).empty()) return allAccepted;
        if (clock_->now() >= deadline || !clock_->sleepFor(platform::secondsToDuration(pollSeconds))) break;
    }
    // Only the instances asked to quit are forced; one started meanwhile is left alone.
    for (const auto& app : instances) (void)applications.forceTerminate(app);
    return false;
}

}  // namespace pelko
