// TrashMonitor: notices app bundles thrown into a Trash folder (the home's and each volume's) and
// hands each new one to its delegate on the main queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/DirWatch.hpp"
#include "platform/notify/Notification.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/url/URL.hpp"

namespace pelko::platform {
class NotificationCenter;
}

namespace pelko::agent {

class TrashMonitorDelegate {
public:
    virtual ~TrashMonitorDelegate() = default;
    /// One newly trashed app bundle; always called on the main queue.
    virtual void trashMonitorDidDetectApp(const URL& appURL) = 0;
};

/// All its state lives on its own serial queue; every block it schedules holds it weakly.
class TrashMonitor : public std::enable_shared_from_this<TrashMonitor> {
public:
    static constexpr const char* queueLabel = "io.munvo.pelko.agent.trash-monitor";
    static constexpr double rescanDelaySeconds = 0.25;
    static constexpr double firstPollSeconds = 5.0;
    static constexpr double pollIntervalSeconds = 30.0;
    static constexpr double pollLeewaySeconds = 5.0;

    /// What the monitor uses of the system; tests replace each part.
    struct Environment {
        std::shared_ptr<fs::DirWatcher> watcher = fs::DirWatcher::inotify();
        /// Mac paths of the mounted volumes.
        std::function<std::vector<std::string>()> mountedVolumes = [] { return defaultMountedVolumes(); };
        /// Where volume mounts and unmounts are posted; none means the workspace's center.
        platform::NotificationCenter* workspaceCenter = nullptr;
        std::shared_ptr<platform::Clock> clock = platform::Clock::steady();
        /// Runs work on the main queue.
        std::function<void(std::function<void()>)> postToMain = [](std::function<void()> work) {
            defaultPostToMain(std::move(work));
        };
    };

    struct Watch {
        URL url;
        std::unique_ptr<fs::DirWatch> watch;  ///< dropping it closes the watch
        std::set<std::string> knownAppPaths;  ///< the apps in the folder at its last listing
    };

    static std::shared_ptr<TrashMonitor> create(std::weak_ptr<TrashMonitorDelegate> delegate);
    static std::shared_ptr<TrashMonitor> create(std::weak_ptr<TrashMonitorDelegate> delegate,
                                                Environment environment);
    ~TrashMonitor();
    TrashMonitor(const TrashMonitor&) = delete;
    TrashMonitor& operator=(const TrashMonitor&) = delete;

    /// Queues the first refresh and the poll timer, then observes volume mounts and unmounts.
    void start();
    /// Removes the observers, then tears down every watch and the timer on the queue and waits for
    /// it. Never call it on the monitor's queue.
    void stop();

    /// The app bundles directly in the folder: visible entries named "*.app" (any case) that are
    /// folders themselves, not links to one. None when the folder is missing or cannot be listed.
    static std::optional<std::vector<URL>> listApps(const URL& folder);

    /// The monitor's queue (tests wait on it).
    platform::SerialQueue& queue() { return queue_; }
    /// The watched folders' paths (on the queue).
    std::vector<std::string> watchedPaths();

private:
    TrashMonitor(std::weak_ptr<TrashMonitorDelegate> delegate, Environment environment);

    static std::vector<std::string> defaultMountedVolumes();
    static void defaultPostToMain(std::function<void()> work);

    // On the queue only.
    void refreshWatches();
    void addWatch(const URL& folder);
    void scheduleRescan(const URL& folder);
    void rescan(const URL& folder);
    void startPollTimer();
    void rescanAll();
    void cancelAll();

    std::weak_ptr<TrashMonitorDelegate> delegate_;
    Environment env_;
    platform::SerialQueue queue_;
    std::map<std::string, Watch> watches_;
    std::shared_ptr<platform::QueueTimer> pollTimer_;
    platform::ObserverToken mountObserver_;
    platform::ObserverToken unmountObserver_;
};

}  // namespace pelko::agent
