#include "agent/shell/PelkoAgentAppDelegate.hpp"

#include "platform/text/Folding.hpp"

namespace pelko::agent {

PelkoAgentAppDelegate::PelkoAgentAppDelegate(Environment environment) : env_(std::move(environment)) {}

void PelkoAgentAppDelegate::applicationDidFinishLaunching() {
    if (env_.isAnotherInstanceRunning()) {
        // The older agent keeps running; what this one was asked to open is dropped with it.
        endedAtStartUp_ = true;
        env_.terminate();
        return;
    }
    // Accessory mode, window tabbing and the menu bar's menus have no counterpart in the headless
    // toolkit: the agent never shows a Dock icon or a main menu here.
    coordinator_ = env_.makeCoordinator();
    monitor_ = env_.makeMonitor(coordinator_);
    monitor_->start();
    flushPendingOpenURLs();
}

void PelkoAgentAppDelegate::openURLs(const std::vector<URL>& urls) {
    std::vector<URL> apps;
    for (const auto& url : urls)
        if (text::lowercased(url.pathExtension()) == "app") apps.push_back(url);
    if (apps.empty()) return;
    if (!coordinator_) {
        pendingOpenURLs_.insert(pendingOpenURLs_.end(), apps.begin(), apps.end());
        return;
    }
    for (const auto& app : apps) coordinator_->enqueue(app);
}

void PelkoAgentAppDelegate::flushPendingOpenURLs() {
    if (!coordinator_ || pendingOpenURLs_.empty()) return;
    auto urls = std::exchange(pendingOpenURLs_, {});
    for (const auto& url : urls) coordinator_->enqueue(url);
}

void PelkoAgentAppDelegate::applicationWillTerminate() {
    if (monitor_) monitor_->stop();
}

}  // namespace pelko::agent
