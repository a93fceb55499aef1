// RunningApplication, ApplicationProcesses: the running apps of a bundle identifier (read from
// /proc), quitting them, and starting an app bundle's executable.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/Result.hpp"
#include "platform/url/URL.hpp"

namespace pelko::platform {

/// One process running an app's executable ("<bundle>.app/Contents/MacOS/<name>").
struct RunningApplication {
    pid_t processIdentifier = -1;
    std::optional<std::string> bundleIdentifier = std::nullopt;
    std::optional<URL> bundleURL = std::nullopt;  ///< the app folder, as the process was started from it
    std::optional<URL> executableURL = std::nullopt;
    /// A pidfd of the process, so signals never reach a process that took over its pid.
    std::shared_ptr<const int> pidfd = nullptr;
};

/// The system's running applications and the requests that end or start them.
class ApplicationProcesses {
public:
    virtual ~ApplicationProcesses() = default;
    /// Processes whose executable lies in "*.app/Contents/MacOS" inside the file-system root and
    /// whose app's Info.plist has this identifier (exact), by pid.
    virtual std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) = 0;
    /// Asks the app to quit (SIGTERM); false when it has already ended or cannot be signalled.
    virtual bool terminate(const RunningApplication& app) = 0;
    /// Ends it at once (SIGKILL); false as above.
    virtual bool forceTerminate(const RunningApplication& app) = 0;
    /// Whether the process still runs.
    virtual bool isRunning(const RunningApplication& app) = 0;
    /// Starts the app bundle's executable with the arguments (no shell), detached from this
    /// process; its pid.
    virtual fs::Result<pid_t> openApplication(const URL& bundleURL, const std::vector<std::string>& arguments) = 0;

    /// The one in use: the /proc backend, unless a ScopedApplicationProcesses replaced it.
    static ApplicationProcesses& shared();
};

class ProcApplicationProcesses final : public ApplicationProcesses {
public:
    std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) override;
    bool terminate(const RunningApplication& app) override;
    bool forceTerminate(const RunningApplication& app) override;
    bool isRunning(const RunningApplication& app) override;
    fs::Result<pid_t> openApplication(const URL& bundleURL, const std::vector<std::string>& arguments) override;
};

/// A scripted set of running apps; records requests ("terminate <pid>", "forceTerminate <pid>",
/// "open <path> <args…>"). Terminated apps leave the list when `quitOnTerminate` is set.
class RecordingApplicationProcesses final : public ApplicationProcesses {
public:
    void addRunning(RunningApplication app);
    /// Apps asked to quit leave the list (a force-terminate always removes).
    bool quitOnTerminate = true;
    std::vector<std::string> calls() const;

    std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) override;
    bool terminate(const RunningApplication& app) override;
    bool forceTerminate(const RunningApplication& app) override;
    bool isRunning(const RunningApplication& app) override;
    fs::Result<pid_t> openApplication(const URL& bundleURL, const std::vector<std::string>& arguments) override;

private:
    mutable std::mutex mutex_;
    std::vector<RunningApplication> running_;
    std::vector<std::string> calls_;
    pid_t nextPid_ = 10000;
};

class ScopedApplicationProcesses {
public:
    explicit ScopedApplicationProcesses(ApplicationProcesses& replacement);
    ~ScopedApplicationProcesses();
    ScopedApplicationProcesses(const ScopedApplicationProcesses&) = delete;
    ScopedApplicationProcesses& operator=(const ScopedApplicationProcesses&) = delete;

private:
    ApplicationProcesses* previous_;
};

}  // namespace pelko::platform
