// PelkoAgentAppDelegate: the agent process's shell: one instance per user, accessory mode, the
// start-up order (coordinator, menu-bar item, Trash monitor, storage watcher), apps opened with the
// agent, a quiet main menu, and shut-down.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "agent/shell/PelkoAgentCoordinator.hpp"
#include "agent/shell/TrashMonitor.hpp"
#include "platform/ui/Application.hpp"

namespace pelko {
class PelkoAgentStorageDirtyWatcher;
}

namespace pelko::ui {
class WindowHost;
}

namespace pelko::agent {

class PelkoAgentStatusItemController;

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
        /// Runs once start-up knows this agent is the one that stays, before anything else is made:
        /// apps handed over from then on wait for the coordinator instead of finding no agent.
        std::function<void()> listenForOpenRequests = [] {};
        /// The menu-bar item, made after the coordinator; none runs the agent without one.
        std::function<std::shared_ptr<PelkoAgentStatusItemController>()> makeStatusItemController = nullptr;
        /// The storage dirty watcher (the delegate starts it after the Trash monitor); none runs
        /// the agent without one.
        std::function<std::shared_ptr<PelkoAgentStorageDirtyWatcher>()> makeStorageDirtyWatcher = nullptr;
        /// The application object whose policy, menus and ending the shell runs; none means the
        /// process's own.
        ui::Application* application = nullptr;
        /// Work for after the main queue has turned.
        std::function<void(std::function<void()>)> postToMain = defaultPostToMain;
    };

    explicit PelkoAgentAppDelegate(Environment environment);
    PelkoAgentAppDelegate(const PelkoAgentAppDelegate&) = delete;
    PelkoAgentAppDelegate& operator=(const PelkoAgentAppDelegate&) = delete;

    /// Start-up: ends at once (through the application) when another agent runs; otherwise
    /// listening for open requests, no window tabbing, accessory mode, the key-window and
    /// activation observers, the coordinator, the menu-bar item, the Trash monitor (started), the
    /// storage watcher (started), then the apps that arrived before, every window restricted, and
    /// the menu sanitized once the main queue turns.
    void applicationDidFinishLaunching();
    /// Apps opened with the agent: ".app" in any case, in order; others are ignored. Before the
    /// coordinator exists they wait.
    void openURLs(const std::vector<URL>& urls);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    /// Stops the Trash monitor, then the storage watcher (waiting until its clean stop is
    /// recorded), then removes the menu-bar item and the observers. An open inspection window
    /// stays until the process exits.
    void applicationWillTerminate();

    /// Sanitizes the main menu now and once more after the main queue has turned (the toolkit may
    /// put its standard items back in between).
    void scheduleMenuSanitization();
    /// One pass of the menu sanitizer; a pass asked for while one runs returns at once.
    void sanitizeMainMenu();
    /// Keeps the window out of tabs and full screen; its other collection-behaviour bits stay.
    static void restrictWindow(ui::WindowHost& window);

    /// True when start-up found another agent and ended this one.
    bool endedAtStartUp() const { return endedAtStartUp_; }
    const std::shared_ptr<PelkoAgentCoordinator>& coordinator() const { return coordinator_; }
    const std::shared_ptr<TrashMonitor>& monitor() const { return monitor_; }
    const std::shared_ptr<PelkoAgentStatusItemController>& statusItemController() const { return statusItemController_; }
    const std::shared_ptr<PelkoAgentStorageDirtyWatcher>& storageDirtyWatcher() const { return storageDirtyWatcher_; }
    const std::vector<URL>& pendingOpenURLs() const { return pendingOpenURLs_; }

private:
    static void defaultPostToMain(std::function<void()> work);
    void flushPendingOpenURLs();
    void installObservers();
    void restrictEveryWindow();
    /// `work` run later with this delegate, or not at all once it is gone.
    void postWeakly(std::function<void(PelkoAgentAppDelegate&)> work);

    Environment env_;
    ui::Application& application_;
    std::shared_ptr<PelkoAgentCoordinator> coordinator_;
    std::shared_ptr<TrashMonitor> monitor_;
    std::shared_ptr<PelkoAgentStatusItemController> statusItemController_;
    std::shared_ptr<PelkoAgentStorageDirtyWatcher> storageDirtyWatcher_;
    std::vector<URL> pendingOpenURLs_;
    std::optional<ui::Application::ObserverToken> windowDidBecomeKeyObserver_;
    std::optional<ui::Application::ObserverToken> appDidBecomeActiveObserver_;
    bool endedAtStartUp_ = false;
    bool isSanitizingMenus_ = false;
    /// Posted work holds this weakly and runs only while the delegate lives.
    std::shared_ptr<PelkoAgentAppDelegate*> self_ = std::make_shared<PelkoAgentAppDelegate*>(this);
};

}  // namespace pelko::agent
