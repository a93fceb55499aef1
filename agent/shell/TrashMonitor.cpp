/*
 * Watches the trash folder of every mounted volume for newly arrived .app bundles and reports them
 * to a delegate on the main queue. All watch state is handled on the monitor's own queue: start
 * queues the first refresh and the poll timer, mount and unmount notifications queue further
 * refreshes, and each file event or poll tick leads to a rescan that compares a folder's apps with
 * those it listed last time. Only apps missing from that earlier listing are reported, so bundles
 * already in the trash when a watch begins are not. Every callback holds the monitor weakly, so
 * queued work does nothing once the monitor is gone.
 */
#include "agent/shell/TrashMonitor.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/fs/Volume.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/text/Folding.hpp"
#include "platform/workspace/Trash.hpp"
#include "platform/workspace/VolumeMounts.hpp"

namespace pelko::agent {

std::vector<std::string> TrashMonitor::defaultMountedVolumes() { return fs::mountedVolumes(); }

void TrashMonitor::defaultPostToMain(std::function<void()> work) { platform::postToMain(std::move(work)); }

std::shared_ptr<TrashMonitor> TrashMonitor::create(std::weak_ptr<TrashMonitorDelegate> delegate) {
    return create(std::move(delegate), Environment{});
}

std::shared_ptr<TrashMonitor> TrashMonitor::create(std::weak_ptr<TrashMonitorDelegate> delegate,
                                                   Environment environment) {
    // Owned by a shared pointer from the start, because start() and addWatch rely on
    // weak_from_this.
    return std::shared_ptr<TrashMonitor>(new TrashMonitor(std::move(delegate), std::move(environment)));
}

TrashMonitor::TrashMonitor(std::weak_ptr<TrashMonitorDelegate> delegate, Environment environment)
    : delegate_(std::move(delegate)), env_(std::move(environment)), queue_(queueLabel, env_.clock) {
    // Without an injected center, mount notifications come from the volume mounts' own center.
    if (!env_.workspaceCenter) env_.workspaceCenter = &platform::VolumeMounts::notificationCenter();
}

TrashMonitor::~TrashMonitor() {
    // Their handlers would find the monitor gone; the registrations should not outlive it either.
    if (mountObserver_.isValid()) env_.workspaceCenter->removeObserver(mountObserver_);
    if (unmountObserver_.isValid()) env_.workspaceCenter->removeObserver(unmountObserver_);
}

void TrashMonitor::start() {
    std::weak_ptr<TrashMonitor> weak = weak_from_this();
    queue_.async([weak] {
        if (auto self = weak.lock()) self->refreshWatches();
    });
    // Queued after the first refresh.
    queue_.async([weak] {
        if (auto self = weak.lock()) self->startPollTimer();
    });
    // The notification handler only queues the refresh; the watches themselves are changed only on
    // the queue.
    auto refreshLater = [weak](const platform::Notification&) {
        if (auto self = weak.lock()) {
            self->queue_.async([weak] {
                if (auto again = weak.lock()) again->refreshWatches();
            });
        }
    };
    mountObserver_ = env_.workspaceCenter->addObserver(std::string(platform::VolumeMounts::didMountNotification),
                                                       nullptr, refreshLater);
    unmountObserver_ = env_.workspaceCenter->addObserver(
        std::string(platform::VolumeMounts::didUnmountNotification), nullptr, refreshLater);
}

void TrashMonitor::stop() {
    if (mountObserver_.isValid()) env_.workspaceCenter->removeObserver(mountObserver_);
    if (unmountObserver_.isValid()) env_.workspaceCenter->removeObserver(unmountObserver_);
    mountObserver_ = {};
    unmountObserver_ = {};
    // Synchronous, so once stop returns the timer is cancelled and all watches are gone; a rescan
    // queued earlier then finds no watch and returns.
    queue_.sync([this] { cancelAll(); });
}

std::vector<std::string> TrashMonitor::watchedPaths() {
    // Read on the queue and returned as a copy.
    return queue_.sync([this] {
        std::vector<std::string> paths;
        for (const auto& [path, watch] : watches_) paths.push_back(path);
        return paths;
    });
}

// MARK: Folders and membership

std::optional<std::vector<URL>> TrashMonitor::listApps(const URL& folder) {
    // None for a missing or unreadable folder, an empty list for a folder without apps; rescan
    // keeps its previous listing only in the first case.
    if (!fs::exists(folder.path())) return std::nullopt;
    auto names = fs::listDirectory(folder.path());
    if (!names) return std::nullopt;
    std::vector<URL> apps;
    for (const auto& name : *names) {
        // The extension is compared case-insensitively, so "Foo.APP" passes; hidden names are
        // skipped.
        if (fs::isHiddenName(name) || text::lowercased(fs::pathExtension(name)) != "app") continue;
        const std::string path = fs::appendingPathComponent(folder.path(), name);
        // Not followed: a link named Foo.app is no app, and must never stand for the one it points to.
        auto status = fs::lstat(path);
        if (!status || !status->isDirectory()) continue;
        // Canonical form, so the same bundle yields the same path in every listing.
        apps.push_back(URL::folder(path).standardizedFileURL().resolvingSymlinksInPath().standardizedFileURL());
    }
    return apps;
}

// MARK: Watches, on the queue

void TrashMonitor::refreshWatches() {
    const auto folders = platform::trashFolderURLs(env_.mountedVolumes());
    std::set<std::string> wanted;
    for (const auto& folder : folders) wanted.insert(folder.path());
    for (auto it = watches_.begin(); it != watches_.end();) {
        // A folder whose volume went away loses its watch and its known apps.
        if (wanted.count(it->first) == 0)
            it = watches_.erase(it);
        else
            ++it;
    }
    // Existing watches are kept, so their known apps survive a refresh; only new folders are
    // added.
    for (const auto& folder : folders)
        if (watches_.count(folder.path()) == 0) addWatch(folder);
}

void TrashMonitor::addWatch(const URL& folder) {
    std::weak_ptr<TrashMonitor> weak = weak_from_this();
    auto watch = env_.watcher->watch(folder.path(), [weak, folder] {
        if (auto self = weak.lock()) self->scheduleRescan(folder);
    });
    // A watch that cannot be made is not recorded, so the next refresh tries that folder again.
    if (!watch) return;
    std::set<std::string> known;
    // The baseline is listed after the watch starts; the rescan scheduled below catches any app
    // that arrived in between.
    if (auto apps = listApps(folder))
        for (const auto& app : *apps) known.insert(app.path());
    watches_[folder.path()] = Watch{folder, std::move(watch), std::move(known)};
    scheduleRescan(folder);
}

void TrashMonitor::scheduleRescan(const URL& folder) {
    std::weak_ptr<TrashMonitor> weak = weak_from_this();
    // Every event gets its own rescan; one that finds nothing new changes nothing.
    queue_.asyncAfter(platform::secondsToDuration(rescanDelaySeconds), [weak, folder] {
        if (auto self = weak.lock()) self->rescan(folder);
    });
}

void TrashMonitor::rescan(const URL& folder) {
    auto found = watches_.find(folder.path());
    // A folder that a refresh dropped or stop cleared is no longer rescanned.
    if (found == watches_.end()) return;
    auto apps = listApps(folder);
    // An unreadable listing keeps the previous known set, so its apps are not reported again once
    // it can be read.
    if (!apps) return;
    std::set<std::string> current;
    std::vector<URL> added;
    for (const auto& app : *apps) {
        // A path listed twice is counted once.
        if (!current.insert(app.path()).second) continue;
        if (found->second.knownAppPaths.count(app.path()) == 0) added.push_back(app);
    }
    // The known set becomes the current listing: with known {A}, a listing {A, B} reports B; a
    // later listing {B} forgets A, so A put back afterwards is reported again.
    found->second.knownAppPaths = std::move(current);
    if (added.empty()) return;
    auto delegate = delegate_.lock();
    // Without a live delegate the new listing is still recorded, but nothing is reported.
    if (!delegate) return;
    // One main-queue post per rescan carries every new app, in listing order.
    env_.postToMain([delegate, added] {
        for (const auto& url : added) delegate->trashMonitorDidDetectApp(url);
    });
}

void TrashMonitor::startPollTimer() {
    // A second call leaves the existing timer in place.
    if (pollTimer_) return;
    std::weak_ptr<TrashMonitor> weak = weak_from_this();
    pollTimer_ = queue_.scheduleTimer(platform::secondsToDuration(firstPollSeconds),
                                      platform::secondsToDuration(pollIntervalSeconds),
                                      platform::secondsToDuration(pollLeewaySeconds), [weak] {
                                          if (auto self = weak.lock()) self->rescanAll();
                                      });
}

void TrashMonitor::rescanAll() {
    std::vector<URL> folders;
    // The folders are collected first; rescan looks each one up again by its path.
    for (const auto& [path, watch] : watches_) folders.push_back(watch.url);
    for (const auto& folder : folders) rescan(folder);
}

void TrashMonitor::cancelAll() {
    // The timer is cancelled before it is released.
    if (pollTimer_) pollTimer_->cancel();
    pollTimer_.reset();
    watches_.clear();
}

}  // namespace pelko::agent
