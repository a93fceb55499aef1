// ProcessTerminator: quits every running instance of an app, politely first and by force after 5 s.
#pragma once

#include "platform/runtime/Clock.hpp"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelko {

/// The running applications of the system, by bundle identifier.
class RunningApplications {
public:
    struct Application {
        pid_t processIdentifier = 0;
        bool operator==(const Application&) const = default;
    };

    virtual ~RunningApplications() = default;
    virtual std::vector<Application> runningApplications(const std::string& bundleID) const = 0;
    /// Asks the application to quit; false when the request was not accepted.
    virtual bool terminate(const Application& application) const = 0;
    virtual bool forceTerminate(const Application& application) const = 0;
};

/// Terminate is SIGTERM, force is SIGKILL; the applications are found by an injected lister.
class SignalledRunningApplications final : public RunningApplications {
public:
    using Lister = std::function<std::vector<Application>(const std::string& bundleID)>;
    explicit SignalledRunningApplications(Lister lister) : lister_(std::move(lister)) {}

    std::vector<Application> runningApplications(const std::string& bundleID) const override { return lister_(bundleID); }
    bool terminate(const Application& application) const override;
    bool forceTerminate(const Application& application) const override;

private:
    Lister lister_;
};

class ProcessTerminator {
public:
    static constexpr double gracePeriodSeconds = 5.0;
    static constexpr double pollSeconds = 0.2;

    /// Finds no running applications until the platform can list them by bundle identifier.
    ProcessTerminator();
    ProcessTerminator(std::shared_ptr<const RunningApplications> applications, std::shared_ptr<platform::Clock> clock)
        : applications_(std::move(applications)), clock_(std::move(clock)) {}

    /// Asks every instance to quit and waits up to 5 s; what is still running then is forced.
    /// True only when none was running, or every request was accepted and all quit in time.
    bool terminate(const std::string& bundleID) const;

private:
    std::shared_ptr<const RunningApplications> applications_;
    std::shared_ptr<platform::Clock> clock_;
};

}  // namespace pelko
