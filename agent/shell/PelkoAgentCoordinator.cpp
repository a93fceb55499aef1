/*
 * Shows inspection windows for app bundles one at a time, in the order they were enqueued. enqueue
 * canonicalizes the path and drops it when it is suppressed, already queued or shown, or closed
 * within duplicateSuppressionInterval. processNext presents the head of pending_, and
 * handleWindowClosed records the close time and moves to the next entry. Suppression messages from
 * the distributed center are re-posted to the main queue; they extend per-path and per-name expiry
 * times and purge pending entries that match.
 */
#include "agent/shell/PelkoAgentCoordinator.hpp"

#include "platform/fs/Path.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "system/management/PelkoAgentSuppressionBus.hpp"

#include <algorithm>

namespace pelko::agent {

namespace {

std::chrono::system_clock::duration seconds(double s) {
    // Converts fractional seconds to the clock's tick type; duration_cast truncates any remainder
    // finer than one tick.
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

std::shared_ptr<PelkoAgentCoordinator> PelkoAgentCoordinator::create() { return create(Environment{}); }

std::shared_ptr<PelkoAgentCoordinator> PelkoAgentCoordinator::create(Environment environment) {
    std::shared_ptr<PelkoAgentCoordinator> coordinator(new PelkoAgentCoordinator(std::move(environment)));
    std::weak_ptr<PelkoAgentCoordinator> weak = coordinator;
    auto post = coordinator->env_.postToMain;
    // The observer is added only once the shared_ptr exists, so it can capture a weak pointer, and
    // it hops to the main queue before touching coordinator state.
    coordinator->suppressionObserver_ = coordinator->center().addObserver(
        std::string(PelkoAgentSuppressionBus::notificationName), nullptr, [weak, post](const platform::Notification& n) {
            post([weak, n] {
                if (auto self = weak.lock()) self->handleSuppressionNotification(n);
            });
        });
    return coordinator;
}

PelkoAgentCoordinator::PelkoAgentCoordinator(Environment environment) : env_(std::move(environment)) {
    // Empty environment fields are filled here, so later code may call postToMain and makeWindow
    // without checking them.
    if (!env_.postToMain) env_.postToMain = [](std::function<void()> work) { platform::postToMain(std::move(work)); };
    if (!env_.makeWindow) {
        env_.makeWindow = [](const URL& url) {
            return PelkoAgentWindowController::create(
                PelkoAgentViewModel::create(url, PelkoAgentInspectionSource::trashMonitor));
        };
    }
}

PelkoAgentCoordinator::~PelkoAgentCoordinator() {
    if (suppressionObserver_.isValid()) center().removeObserver(suppressionObserver_);
}

platform::DistributedNotificationCenter& PelkoAgentCoordinator::center() const {
    return env_.distributedCenter ? *env_.distributedCenter : platform::DistributedNotificationCenter::defaultCenter();
}

std::string PelkoAgentCoordinator::canonicalPath(const URL& url) {
    // Paths are standardized, links resolved and the result standardized again, so
    // "/Applications/../Applications/Foo.app" and a link to it share one key.
    return url.standardizedFileURL().resolvingSymlinksInPath().standardizedFileURL().path();
}

std::string PelkoAgentCoordinator::normalizedAppName(const std::string& canonicalPath) {
    return PelkoAgentSuppressionBus::normalizedAppName(fs::lastPathComponent(canonicalPath));
}

void PelkoAgentCoordinator::enqueue(const URL& appURL) {
    // Expired entries are pruned first, so they no longer count in the checks below.
    pruneRecentlyHandledPaths();
    pruneSuppressions();
    const std::string path = canonicalPath(appURL);
    if (isSuppressed(path, normalizedAppName(path))) return;
    // queuedPaths_ still holds the path being shown until its window closes, so the shown app
    // cannot be queued again.
    if (queuedPaths_.count(path) != 0) return;
    // With an interval of 10 s, an app closed at t is ignored if enqueued again at t+3 and
    // accepted at t+11.
    if (auto it = recentlyHandledPaths_.find(path);
        it != recentlyHandledPaths_.end() && env_.now() - it->second < seconds(duplicateSuppressionInterval)) {
        return;
    }
    queuedPaths_.insert(path);
    pending_.push_back(URL::folder(path));
    processNext();
}

void PelkoAgentCoordinator::processNext() {
    // Only one window is presented at a time; later URLs wait in pending_ until this one closes.
    if (isPresenting_ || pending_.empty()) return;
    isPresenting_ = true;
    const URL next = pending_.front();
    pending_.erase(pending_.begin());
    activeAppPath_ = canonicalPath(next);
    auto controller = env_.makeWindow(next);
    std::weak_ptr<PelkoAgentCoordinator> weak = weak_from_this();
    // The close callback holds the coordinator weakly, so a window outliving it does not call into
    // a destroyed object.
    controller->onClosed = [weak] {
        if (auto self = weak.lock()) self->handleWindowClosed();
    };
    windowController_ = controller;
    controller->present();
}

void PelkoAgentCoordinator::handleWindowClosed() {
    if (activeAppPath_) {
        queuedPaths_.erase(*activeAppPath_);
        // The close time starts the duplicate window for this path.
        recentlyHandledPaths_[*activeAppPath_] = env_.now();
        activeAppPath_.reset();
    }
    // The window host allows its closing callback to drop it.
    windowController_.reset();
    // The flag is cleared before processNext, or the next pending URL would never be presented.
    isPresenting_ = false;
    processNext();
}

void PelkoAgentCoordinator::pruneRecentlyHandledPaths() {
    const auto oldest = env_.now() - seconds(duplicateSuppressionInterval);
    // Only entries strictly older than the interval are removed; one exactly at the boundary stays
    // until the next prune.
    std::erase_if(recentlyHandledPaths_, [&](const auto& entry) { return entry.second < oldest; });
}

void PelkoAgentCoordinator::pruneSuppressions() {
    const auto now = env_.now();
    // Entries ending at or before now are removed, matching isSuppressed, which honours only end
    // times after now.
    std::erase_if(suppressedPaths_, [&](const auto& entry) { return entry.second <= now; });
    std::erase_if(suppressedAppNames_, [&](const auto& entry) { return entry.second <= now; });
}

bool PelkoAgentCoordinator::isSuppressed(const std::string& path, const std::string& appName) const {
    const auto now = env_.now();
    if (auto it = suppressedPaths_.find(path); it != suppressedPaths_.end() && it->second > now) return true;
    if (auto it = suppressedAppNames_.find(appName); it != suppressedAppNames_.end() && it->second > now) return true;
    return false;
}

void PelkoAgentCoordinator::handleSuppressionNotification(const platform::Notification& notification) {
    auto payload = PelkoAgentSuppressionBus::decode(notification, env_.now());
    // Messages that fail to decode or have already expired change nothing.
    if (!payload || payload->expiresAt <= env_.now()) return;
    // Two removals may announce the same app: the later end wins, so a short message never cuts a
    // longer one short.
    auto extend = [&](std::map<std::string, Clock::time_point>& map, const std::string& key) {
        // A new key starts at the clock's epoch, so max takes the payload's expiry; an existing
        // key keeps whichever end is later.
        auto& end = map[key];
        end = std::max(end, payload->expiresAt);
    };
    for (const auto& path : payload->canonicalPaths) extend(suppressedPaths_, path);
    for (const auto& name : payload->normalizedAppNames)
        if (!name.empty()) extend(suppressedAppNames_, name);
    pruneSuppressions();
    // Only waiting URLs are dropped; a window already on screen stays open.
    dropSuppressedPendingURLs();
}

void PelkoAgentCoordinator::dropSuppressedPendingURLs() {
    std::vector<URL> kept;
    for (const auto& url : pending_) {
        const std::string path = canonicalPath(url);
        if (isSuppressed(path, normalizedAppName(path))) {
            // The path also leaves queuedPaths_, so it can be enqueued again once its suppression
            // expires.
            queuedPaths_.erase(path);
        } else {
            kept.push_back(url);
        }
    }
    pending_ = std::move(kept);
}

}  // namespace pelko::agent
