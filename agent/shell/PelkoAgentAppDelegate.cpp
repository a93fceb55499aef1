/*
 * Runs the agent's start-up and shut-down against the injected application object, or the
 * process's own when none is given. applicationDidFinishLaunching either ends at once because
 * another agent runs, or builds the coordinator, the optional menu-bar item, the Trash monitor and
 * the optional storage watcher in that order. It then enqueues the apps that openURLs buffered
 * while no coordinator existed. Observers and posted work reach the delegate only through a weak
 * pointer to self_, so anything arriving after the delegate is destroyed does nothing.
 * applicationWillTerminate stops those parts and removes the observers.
 */
#include "agent/shell/PelkoAgentAppDelegate.hpp"

#include "agent/shell/PelkoAgentMenuSanitizer.hpp"
#include "agent/statusitem/PelkoAgentStatusItemController.hpp"
#include "agent/watcher/PelkoAgentStorageDirtyWatcher.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/text/Folding.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/WindowHost.hpp"

namespace pelko::agent {

// Hands the work to the platform's main queue; the Environment uses this unless another poster is
// injected.
void PelkoAgentAppDelegate::defaultPostToMain(std::function<void()> work) { platform::postToMain(std::move(work)); }

PelkoAgentAppDelegate::PelkoAgentAppDelegate(Environment environment)
    : env_(std::move(environment)), application_(env_.application ? *env_.application : ui::Application::shared()) {}

void PelkoAgentAppDelegate::postWeakly(std::function<void(PelkoAgentAppDelegate&)> work) {
    // The lambda holds only a weak_ptr to self_, which dies with the delegate, so a late turn of
    // the queue finds lock() failing and skips the work; `**self` goes from the shared pointer to
    // the stored raw pointer to the delegate.
    env_.postToMain([weak = std::weak_ptr<PelkoAgentAppDelegate*>(self_), work = std::move(work)] {
        if (auto self = weak.lock()) work(**self);
    });
}

void PelkoAgentAppDelegate::applicationDidFinishLaunching() {
    if (env_.isAnotherInstanceRunning()) {
        // The agent that runs keeps running; what this one was asked to open stays queued in
        // pendingOpenURLs() for the program to hand over to it.
        endedAtStartUp_ = true;
        application_.terminate();
        return;
    }
    env_.listenForOpenRequests();
    application_.allowsAutomaticWindowTabbing = false;
    application_.activationPolicy = ui::ActivationPolicy::accessory;
    installObservers();
    // The coordinator is made before the monitor because the monitor is handed it as its delegate
    // on the next lines.
    coordinator_ = env_.makeCoordinator();
    if (env_.makeStatusItemController) statusItemController_ = env_.makeStatusItemController();
    monitor_ = env_.makeMonitor(coordinator_);
    monitor_->start();
    if (env_.makeStorageDirtyWatcher) storageDirtyWatcher_ = env_.makeStorageDirtyWatcher();
    // Returns at once; the watcher does its work on its own queue.
    if (storageDirtyWatcher_) storageDirtyWatcher_->start();
    // Anything openURLs buffered while coordinator_ was null is enqueued only now, after the
    // coordinator exists.
    flushPendingOpenURLs();
    // Windows that were already open before the key-window observer existed are restricted here,
    // since they may never become key again.
    restrictEveryWindow();
    // This deferred call itself runs one pass and posts another, so start-up ends with two
    // sanitizing passes after the queue turns.
    postWeakly([](PelkoAgentAppDelegate& self) { self.scheduleMenuSanitization(); });
}

void PelkoAgentAppDelegate::installObservers() {
    // The observers act at once, while the window they are handed surely exists; they hold the
    // delegate weakly.
    const std::weak_ptr<PelkoAgentAppDelegate*> weak = self_;
    // Each observer is added only when its token is empty, so a second call to installObservers
    // adds no duplicate.
    if (!windowDidBecomeKeyObserver_) {
        windowDidBecomeKeyObserver_ = application_.addWindowDidBecomeKeyObserver([weak](ui::WindowHost& window) {
            // restrictWindow is static, so the window is restricted even when the delegate is
            // already gone; only the menu pass needs the lock.
            restrictWindow(window);
            if (auto self = weak.lock()) (*self)->scheduleMenuSanitization();
        });
    }
    if (!appDidBecomeActiveObserver_) {
        appDidBecomeActiveObserver_ = application_.addDidBecomeActiveObserver([weak] {
            if (auto self = weak.lock()) {
                (*self)->restrictEveryWindow();
                (*self)->scheduleMenuSanitization();
            }
        });
    }
}

void PelkoAgentAppDelegate::restrictWindow(ui::WindowHost& window) {
    window.tabbingMode = ui::WindowTabbingMode::disallowed;
    // OR-ing adds fullScreenNone and keeps whatever collection-behaviour bits the window already
    // had.
    window.collectionBehavior |= ui::WindowCollectionBehavior::fullScreenNone;
}

void PelkoAgentAppDelegate::restrictEveryWindow() {
    for (auto* window : application_.windows()) restrictWindow(*window);
}

void PelkoAgentAppDelegate::openURLs(const std::vector<URL>& urls) {
    std::vector<URL> apps;
    for (const auto& url : urls)
        if (text::lowercased(url.pathExtension()) == "app") apps.push_back(url);
    if (apps.empty()) return;
    if (!coordinator_) {
        // Appended in arrival order, so several early calls are later enqueued in the order they
        // came.
        pendingOpenURLs_.insert(pendingOpenURLs_.end(), apps.begin(), apps.end());
        return;
    }
    for (const auto& app : apps) coordinator_->enqueue(app);
}

void PelkoAgentAppDelegate::flushPendingOpenURLs() {
    if (!coordinator_ || pendingOpenURLs_.empty()) return;
    // The buffer is emptied before enqueueing, so a second flush or a re-entrant call finds
    // nothing to hand over twice.
    auto urls = std::exchange(pendingOpenURLs_, {});
    for (const auto& url : urls) coordinator_->enqueue(url);
}

void PelkoAgentAppDelegate::scheduleMenuSanitization() {
    sanitizeMainMenu();
    postWeakly([](PelkoAgentAppDelegate& self) { self.sanitizeMainMenu(); });
}

void PelkoAgentAppDelegate::sanitizeMainMenu() {
    // The flag is cleared after the sanitizer returns, so a nested request made by something the
    // sanitizer triggers returns at once instead of recursing.
    if (isSanitizingMenus_) return;
    isSanitizingMenus_ = true;
    PelkoAgentMenuSanitizer::sanitizeMainMenu(application_);
    isSanitizingMenus_ = false;
}

void PelkoAgentAppDelegate::applicationWillTerminate() {
    // The monitor is stopped first, so no new Trash events reach the coordinator while the rest is
    // torn down.
    if (monitor_) monitor_->stop();
    // The clean stop is in the journal before the menu-bar item goes.
    if (storageDirtyWatcher_) {
        storageDirtyWatcher_->stop();
        storageDirtyWatcher_.reset();
    }
    if (statusItemController_) {
        statusItemController_->teardown();
        statusItemController_.reset();
    }
    // Each token is removed only if set and then reset, so a second call to
    // applicationWillTerminate removes nothing twice.
    for (auto* token : {&windowDidBecomeKeyObserver_, &appDidBecomeActiveObserver_}) {
        if (*token) application_.removeObserver(**token);
        token->reset();
    }
}

}  // namespace pelko::agent
