// PelkoAgentCoordinator: which apps get an inspection window and when: a first-in, first-out queue
// shown one window at a time, without duplicates, recent repeats or suppressed apps.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/inspection/PelkoAgentWindowController.hpp"
#include "agent/shell/TrashMonitor.hpp"
#include "platform/notify/Notification.hpp"

namespace pelko::platform {
class DistributedNotificationCenter;
}

namespace pelko::agent {

/// Main thread only. Made through create(), so the callbacks it hands out can hold it weakly.
class PelkoAgentCoordinator : public TrashMonitorDelegate,
                              public std::enable_shared_from_this<PelkoAgentCoordinator> {
public:
    using Clock = std::chrono::system_clock;
    static constexpr double duplicateSuppressionInterval = 20.0;

    struct Environment {
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        /// Makes the window for one app; none means a real inspection window.
        std::function<std::shared_ptr<PelkoAgentWindowController>(const URL&)> makeWindow = nullptr;
        /// Where suppression messages arrive; none means the default distributed center.
        platform::DistributedNotificationCenter* distributedCenter = nullptr;
        /// Runs work on the main queue (suppression messages arrive on another thread).
        std::function<void(std::function<void()>)> postToMain = nullptr;
    };

    static std::shared_ptr<PelkoAgentCoordinator> create();
    static std::shared_ptr<PelkoAgentCoordinator> create(Environment environment);
    ~PelkoAgentCoordinator() override;

    /// Queues one app for a window unless it is suppressed, already queued or shown, or was shown
    /// less than 20 s ago.
    void enqueue(const URL& appURL);
    void trashMonitorDidDetectApp(const URL& appURL) override { enqueue(appURL); }
    void handleSuppressionNotification(const platform::Notification& notification);

    /// Standardized, links resolved, standardized again.
    static std::string canonicalPath(const URL& url);
    /// "Foo 2.app" and "FOO.APP" are both "foo".
    static std::string normalizedAppName(const std::string& canonicalPath);

    // State, for tests.
    const std::vector<URL>& pending() const { return pending_; }
    const std::optional<std::string>& activeAppPath() const { return activeAppPath_; }
    const std::shared_ptr<PelkoAgentWindowController>& windowController() const { return windowController_; }

private:
    explicit PelkoAgentCoordinator(Environment environment);

    void processNext();
    void handleWindowClosed();
    void pruneRecentlyHandledPaths();
    void pruneSuppressions();
    bool isSuppressed(const std::string& path, const std::string& appName) const;
    void dropSuppressedPendingURLs();
    platform::DistributedNotificationCenter& center() const;

    Environment env_;
    std::vector<URL> pending_;
    std::set<std::string> queuedPaths_;
    std::optional<std::string> activeAppPath_;
    std::map<std::string, Clock::time_point> recentlyHandledPaths_;
    std::map<std::string, Clock::time_point> suppressedPaths_;
    std::map<std::string, Clock::time_point> suppressedAppNames_;
    bool isPresenting_ = false;
    std::shared_ptr<PelkoAgentWindowController> windowController_;
    platform::ObserverToken suppressionObserver_;
};

}  // namespace pelko::agent
