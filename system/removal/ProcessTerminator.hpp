// ProcessTerminator: quits every running instance of an app, politely first and by force after 5 s.
#pragma once

#include "platform/runtime/Clock.hpp"

#include <memory>
#include <string>

namespace pelko::platform {
class ApplicationProcesses;
}

namespace pelko {

class ProcessTerminator {
public:
    static constexpr double gracePeriodSeconds = 5.0;
    static constexpr double pollSeconds = 0.2;

    /// `applications` none: ApplicationProcesses::shared() at each call.
    explicit ProcessTerminator(platform::ApplicationProcesses* applications = nullptr,
                               std::shared_ptr<platform::Clock> clock = platform::Clock::steady())
        : applications_(applications), clock_(std::move(clock)) {}

    /// Asks every instance to quit and waits up to 5 s; what is still running then is forced.
    /// True only when none was running, or every request was accepted and all quit in time.
    bool terminate(const std::string& bundleID) const;

private:
    platform::ApplicationProcesses* applications_;
    std::shared_ptr<platform::Clock> clock_;
};

}  // namespace pelko
