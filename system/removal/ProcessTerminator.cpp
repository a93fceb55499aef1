#include "system/removal/ProcessTerminator.hpp"

#include <csignal>

namespace pelko {

bool SignalledRunningApplications::terminate(const Application& application) const {
    return application.processIdentifier > 0 && ::kill(application.processIdentifier, SIGTERM) == 0;
}

bool SignalledRunningApplications::forceTerminate(const Application& application) const {
    return application.processIdentifier > 0 && ::kill(application.processIdentifier, SIGKILL) == 0;
}

ProcessTerminator::ProcessTerminator()
    : ProcessTerminator(std::make_shared<SignalledRunningApplications>(
                            [](const std::string&) { return std::vector<RunningApplications::Application>{}; }),
                        platform::Clock::steady()) {}

bool ProcessTerminator::terminate(const std::string& bundleID) const {
    const auto instances = applications_->runningApplications(bundleID);
    if (instances.empty()) return true;
    bool allAccepted = true;
    for (const auto& app : instances) allAccepted = applications_->terminate(app) && allAccepted;

    const auto deadline = clock_->now() + platform::secondsToDuration(gracePeriodSeconds);
    while (clock_->now() < deadline) {
        if (applications_->runningApplications(bundleID).empty()) return allAccepted;
        if (!clock_->sleepFor(platform::secondsToDuration(pollSeconds))) break;
    }
    // Only the instances asked to quit are forced; one started meanwhile is left alone.
    for (const auto& app : instances) (void)applications_->forceTerminate(app);
    return false;
}

}  // namespace pelko
