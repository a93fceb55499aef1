// PelkoAgentAppDelegate: the agent process's shell: one instance per user, the start-up order, apps
// opened with the agent, and shut-down.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "agent/shell/PelkoAgentCoordinator.hpp"
#include "agent/shell/TrashMonitor.hpp"

namespace pelko::agent {

/// Main thread only.
class PelkoAgentAppDelegate {
public:
    struct Environment {
        /// Whether an older agent of this user runs (then this one ends at start-up).
        std::function<bool()> isAnotherInstanceRunning = [] { return false; };
        std::function<std::shared_ptr<PelkoAgentCoordinator>()> makeCoordinator = [] {
            return PelkoAgentCoordinator::create();
        };
        std::function<std::shared_ptr<TrashMonitor>(std::weak_ptr<TrashMonitorDelegate>)> makeMonitor =
            [](std::weak_ptr<TrashMonitorDelegate> delegate) { return TrashMonitor::create(std::move(delegate)); };
        /// Ends the process's main loop.
        std::function<void()> terminate = [] {};
    };

    explicit PelkoAgentAppDelegate(Environment environment);

    /// Start-up: ends at once when another agent runs; otherwise the coordinator, then the Trash
    /// monitor (started), then the apps that arrived before.
    void applicationDidFinishLaunching();
    /// Apps opened with the agent: ".app" in any case, in order; others are ignored. Before the
    /// coordinator exists they wait.
    void openURLs(const std::vector<URL>& urls);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    /// Stops the Trash monitor; an open inspection window stays until the process exits.
    void applicationWillTerminate();

    /// True when start-up found another agent and ended this one.
    bool endedAtStartUp() const { return endedAtStartUp_; }
    const std::shared_ptr<PelkoAgentCoordinator>& coordinator() const { return coordinator_; }
    const std::shared_ptr<TrashMonitor>& monitor() const { return monitor_; }
    const std::vector<URL>& pendingOpenURLs() const { return pendingOpenURLs_; }

private:
    void flushPendingOpenURLs();

    Environment env_;
    std::shared_ptr<PelkoAgentCoordinator> coordinator_;
    std::shared_ptr<TrashMonitor> monitor_;
    std::vector<URL> pendingOpenURLs_;
    bool endedAtStartUp_ = false;
};

}  // namespace pelko::agent
