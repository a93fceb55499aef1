/*
 * Watches folder trees through one inotify instance per stream and reports changes as Mac-style
 * event batches. start installs a watch on each folder under every path. A reader thread then
 * polls the inotify descriptor and an eventfd; under one mutex it drains kernel events, maps each
 * watch descriptor back to its folder path, merges events per path into pending_, and posts
 * batches to the caller's queue at most once per latency. invalidate wakes the thread through the
 * eventfd and joins it, and a shared alive flag keeps batches already queued from reaching the
 * callback.
 */
#include "platform/fsevents/InotifyFSEvents.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace pelko::platform {

namespace {

// Shared by every stream of the process and set on first use to the wall-clock time in
// microseconds, at least 1, so a later run starts above an earlier one; e.g. a first use at 1000
// microseconds past the epoch gives a counter of 1000.
std::atomic<FSEventStreamEventId>& eventCounter() {
    static std::atomic<FSEventStreamEventId> counter = [] {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        return static_cast<FSEventStreamEventId>(std::max<std::int64_t>(micros, 1));
    }();
    return counter;
}

// Returns the value after the increment, so the counter always holds the last identifier given
// out: from 1000 the next call returns 1001 and leaves 1001, which currentEventId then reports.
FSEventStreamEventId nextEventId() { return eventCounter().fetch_add(1) + 1; }

// IN_ONLYDIR makes adding a watch fail on anything that is not a folder, and IN_DONT_FOLLOW keeps
// a symbolic link from being watched as its target.
constexpr std::uint32_t watchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

// Both halves of a move become itemRenamed, and every event is marked either folder or file from
// IN_ISDIR.
std::uint32_t flagsOf(std::uint32_t mask) {
    std::uint32_t flags = 0;
    if (mask & IN_CREATE) flags |= FSEventFlag::itemCreated;
    if (mask & IN_DELETE) flags |= FSEventFlag::itemRemoved;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= FSEventFlag::itemRenamed;
    if (mask & IN_MODIFY) flags |= FSEventFlag::itemModified;
    if (mask & IN_ATTRIB) flags |= FSEventFlag::itemInodeMetaMod;
    flags |= (mask & IN_ISDIR) ? FSEventFlag::itemIsDir : FSEventFlag::itemIsFile;
    return flags;
}

// inotify_add_watch fails with ENOSPC when the per-user watch limit is reached and with ENOMEM
// when the kernel cannot allocate one; other errors concern only the one folder.
bool isOutOfWatches(int error) { return error == ENOSPC || error == ENOMEM; }

class InotifyFSEventStream final : public FSEventStream {
public:
    // Takes ownership of both descriptors, which the destructor closes. A replay is asked only
    // when sinceWhen names an identifier below the counter; the latency in seconds is clamped at
    // zero, so -1.0 means no waiting and 0.25 gives 250 ms.
    InotifyFSEventStream(FSEventStreamOptions options, SerialQueue& queue, FSEventCallback callback, int inotifyFd,
                         int wakeFd)
        : replayAsked_(options.sinceWhen != kFSEventStreamEventIdSinceNow && options.sinceWhen < eventCounter().load()),
          options_(std::move(options)),
          queue_(queue),
          callback_(std::move(callback)),
          inotifyFd_(inotifyFd),
          wakeFd_(wakeFd),
          latency_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(std::max(options_.latency, 0.0)))) {}

    // Stops the reader thread before the descriptors it polls are closed.
    ~InotifyFSEventStream() override {
        invalidate();
        ::close(inotifyFd_);
        ::close(wakeFd_);
    }

    // Holding the mutex through the whole setup keeps the reader thread, started last, from seeing
    // watches_ or pending_ half built. A second start, or one after invalidate, fails.
    bool start() override {
        std::lock_guard lock(mutex_);
        if (started_ || invalidated_) return false;
        for (const auto& path : options_.paths) {
            if (!watchTree(path, false)) {
                pending_.clear();
                return false;
            }
        }
        started_ = true;
        // The replay answer is delivered at once, before the reader exists, so it is the first
        // batch the owner sees.
        if (replayAsked_ && !options_.paths.empty()) {
            // No history to replay: the owner learns that it must measure everything again.
            addEvent(options_.paths.front(),
                     FSEventFlag::mustScanSubDirs | FSEventFlag::userDropped | FSEventFlag::historyDone);
            deliverLocked();
        }
        reader_ = std::thread([this] { readLoop(); });
        return true;
    }

    // A second call returns at once. The wake write and the join happen outside the lock because
    // the reader thread takes the same mutex on each turn; joining while holding it would wait
    // forever.
    void invalidate() override {
        {
            std::lock_guard lock(mutex_);
            if (invalidated_) return;
            invalidated_ = true;
            *alive_ = false;
        }
        const std::uint64_t one = 1;
        // Any nonzero write makes the eventfd readable, which poll reports on fds[1] and the
        // reader takes as the signal to end.
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
        if (reader_.joinable()) reader_.join();
    }

    // Reads what the kernel already holds and delivers it now, whatever the latency, then answers
    // the identifier of the last event queued; before start or after invalidate it only answers
    // that identifier.
    FSEventStreamEventId flushAsync() override {
        std::lock_guard lock(mutex_);
        if (!started_ || invalidated_) return lastQueuedId_;
        drainLocked();
        deliverLocked();
        return lastQueuedId_;
    }

private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // Matching goes through isSameOrDescendant, so an ignored folder hides itself and everything
    // below it.
    bool isIgnored(std::string_view path) const {
        return std::any_of(options_.ignoredPaths.begin(), options_.ignoredPaths.end(),
                           [&](const std::string& ignored) { return fs::isSameOrDescendant(path, ignored); });
    }

    // Each call takes a new identifier, even when it merges into an existing entry. pendingIndex_
    // maps a path to its slot in pending_: a second event on the same path ORs its flags in and
    // takes the newer identifier but keeps the first position, so batch order follows first
    // appearance.
    void addEvent(const std::string& path, std::uint32_t flags) {
        const auto id = nextEventId();
        lastQueuedId_ = id;
        // Changes to one item within one delivery are reported once, as the Mac coalesces them.
        auto [it, inserted] = pendingIndex_.try_emplace(path, pending_.size());
        if (inserted) {
            pending_.push_back({path, flags, id});
        } else {
            pending_[it->second].flags |= flags;
            pending_[it->second].id = id;
        }
    }

    /// Watches the folder and every folder below it; with `report`, every item found is reported as
    /// created (it may have been made before the watch). False when watches ran out.
    bool watchTree(const std::string& top, bool report) {
        // An explicit stack instead of recursion; folders are taken depth first.
        std::vector<std::string> folders{top};
        while (!folders.empty()) {
            std::string folder = std::move(folders.back());
            folders.pop_back();
            if (isIgnored(folder)) continue;
            const std::string host = fs::hostPath(folder);
            const int wd = ::inotify_add_watch(inotifyFd_, host.c_str(), watchMask);
            if (wd < 0) {
                // Running out ends the whole tree at once; the watches added so far stay.
                if (isOutOfWatches(errno)) return false;
                continue;  // gone, not a folder, or unreadable: nothing to watch
            }
            // For an inode already watched inotify returns the same descriptor, so this replaces
            // its path instead of adding a second entry.
            watches_[wd] = folder;
            DIR* dir = ::opendir(host.c_str());
            // The watch stays even when the folder cannot be listed; only its subfolders go
            // unwatched.
            if (dir == nullptr) continue;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                std::string child = fs::appendingPathComponent(folder, name);
                if (isIgnored(child)) continue;
                bool isFolder = entry->d_type == DT_DIR;
                // Some file systems give no type in readdir; lstat then decides and, not following
                // links, never takes a link to a folder for a folder.
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    isFolder = ::lstat((host + "/" + std::string(name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (report) {
                    addEvent(child, FSEventFlag::itemCreated |
                                        (isFolder ? FSEventFlag::itemIsDir : FSEventFlag::itemIsFile));
                }
                if (isFolder) folders.push_back(std::move(child));
            }
            ::closedir(dir);
        }
        return true;
    }

    // Walks every watch, since watches_ is keyed by descriptor, and removes the folder and each
    // folder below it. The IN_IGNORED events the kernel then sends find no entry and are dropped
    // in handle.
    void unwatchTree(const std::string& top) {
        for (auto it = watches_.begin(); it != watches_.end();) {
            if (fs::isSameOrDescendant(it->second, top)) {
                ::inotify_rm_watch(inotifyFd_, it->first);
                it = watches_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Loss is reported on the first watched path with mustScanSubDirs, asking the owner to rescan;
    // with no paths nothing is reported.
    void reportDropped(std::uint32_t flag) {
        if (options_.paths.empty()) return;
        addEvent(options_.paths.front(), flag | FSEventFlag::mustScanSubDirs);
    }

    /// Reads every event the kernel holds for the stream.
    void drainLocked() {
        // Aligned for inotify_event so the casts below read whole headers. The descriptor is
        // nonblocking, so the loop ends when read fails with EAGAIN.
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;  // EAGAIN: nothing more for now
            }
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Each record is a header followed by len bytes of padded name, so the next one
                // starts after both.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
        }
    }

    void handle(const inotify_event& event) {
        // An overflow carries no watch descriptor, so it is checked before the lookup.
        if (event.mask & IN_Q_OVERFLOW) {
            reportDropped(FSEventFlag::kernelDropped);
            return;
        }
        auto watch = watches_.find(event.wd);
        if (watch == watches_.end()) return;
        // IN_IGNORED comes when a watch ends, by removal or because its folder is gone; its
        // descriptor may later be reused for another folder.
        if (event.mask & IN_IGNORED) {
            watches_.erase(watch);
            return;
        }
        if (event.len == 0) return;  // events of a watched folder itself come from its parent
        const std::string path = fs::appendingPathComponent(watch->second, event.name);
        if (isIgnored(path)) return;
        addEvent(path, flagsOf(event.mask));
        if (!(event.mask & IN_ISDIR)) return;
        // A folder moved away keeps its watches on the same folders: they must not report under
        // the old path. One moved in or created is watched with everything in it.
        if (event.mask & IN_MOVED_FROM) unwatchTree(path);
        // Watching the new folder with report set catches items made before its watch existed.
        // Running out of watches here is reported once per stream, however often it happens.
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && !watchTree(path, true) && !outOfWatchesReported_) {
            outOfWatchesReported_ = true;
            reportDropped(FSEventFlag::userDropped);
        }
    }

    // The delivery time is reset even with nothing pending, so a flush also starts a new latency
    // window. Moving the paths out and clearing both containers together keeps pendingIndex_
    // positions valid for the next batch.
    void deliverLocked() {
        lastDelivery_ = std::chrono::steady_clock::now();
        if (pending_.empty()) return;
        FSEventBatch batch;
        batch.count = pending_.size();
        batch.paths.reserve(batch.count);
        batch.flags.reserve(batch.count);
        batch.eventIds.reserve(batch.count);
        for (auto& event : pending_) {
            batch.paths.push_back(std::move(event.path));
            batch.flags.push_back(event.flags);
            batch.eventIds.push_back(event.id);
        }
        pending_.clear();
        pendingIndex_.clear();
        // The task holds its own copies of alive_ and the callback, so it may run after the stream
        // is gone; after invalidate the flag is false and the batch is dropped.
        queue_.async([alive = alive_, callback = callback_, batch = std::move(batch)] {
            if (*alive) callback(batch);
        });
    }

    void readLoop() {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        while (true) {
            // With nothing pending poll waits without limit; otherwise until the next allowed
            // delivery, rounded up to whole milliseconds: a latency of 1 s and a last delivery 300
            // ms ago give 700, an overdue one gives 0.
            int timeoutMs = -1;
            {
                std::lock_guard lock(mutex_);
                if (invalidated_) return;
                if (!pending_.empty()) {
                    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                        lastDelivery_ + latency_ - std::chrono::steady_clock::now());
                    timeoutMs = static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
                }
            }
            const int ready = ::poll(fds, 2, timeoutMs);
            if (ready < 0 && errno != EINTR) return;
            // A readable eventfd means invalidate was called; the thread ends without draining.
            if (fds[1].revents & POLLIN) return;
            std::lock_guard lock(mutex_);
            if (invalidated_) return;
            drainLocked();
            // The first event of a quiet period goes out at once, later ones at most once a latency.
            if (!pending_.empty() && std::chrono::steady_clock::now() >= lastDelivery_ + latency_) deliverLocked();
        }
    }

    struct PendingEvent {
        std::string path;
        std::uint32_t flags = 0;
        FSEventStreamEventId id = 0;
    };

    /// Events before the creation were asked for: a history this backend does not have.
    const bool replayAsked_;
    const FSEventStreamOptions options_;
    SerialQueue& queue_;
    const FSEventCallback callback_;
    const int inotifyFd_;
    const int wakeFd_;
    const std::chrono::steady_clock::duration latency_;
    // Shared with each queued delivery task; see deliverLocked.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    std::mutex mutex_;
    bool started_ = false;
    bool invalidated_ = false;
    bool outOfWatchesReported_ = false;
    // Maps each watch descriptor to the folder path its events are reported under.
    std::unordered_map<int, std::string> watches_;
    std::vector<PendingEvent> pending_;
    TextMap<std::size_t> pendingIndex_;
    FSEventStreamEventId lastQueuedId_ = 0;
    SteadyTime lastDelivery_{};
    std::thread reader_;
};

}  // namespace

FSEventStreamEventId InotifyFSEvents::currentEventId() { return eventCounter().load(); }

// Both descriptors are nonblocking and close on exec; if the eventfd cannot be made the inotify
// descriptor is closed, and either failure gives null.
std::unique_ptr<FSEventStream> InotifyFSEvents::createStream(const FSEventStreamOptions& options, SerialQueue& queue,
                                                             FSEventCallback callback) {
    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) return nullptr;
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::close(inotifyFd);
        return nullptr;
    }
    return std::make_unique<InotifyFSEventStream>(options, queue, std::move(callback), inotifyFd, wakeFd);
}

// The instance is made on the first call and the same one returned after.
std::shared_ptr<FSEvents> FSEvents::shared() {
    static const Everlasting<std::shared_ptr<FSEvents>> events(std::make_shared<InotifyFSEvents>());
    return *events;
}

}  // namespace pelko::platform
