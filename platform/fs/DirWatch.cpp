/*
 * Watches folders for entry changes. The inotify watcher opens one nonblocking inotify descriptor
 * and one eventfd per folder. Each watch runs a thread that polls both, drains all pending events
 * and then calls the handler once for that batch. The descriptors and the handler sit in a block
 * shared by the watch and its thread, so they are closed only when both have let go. Destroying a
 * watch signals the eventfd and joins the thread. The fake keeps live watches, open counts and
 * refused paths under one mutex.
 */
#include "platform/fs/DirWatch.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/JoinUnlessCurrent.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace pelko::fs {

namespace {

// Entry changes and the folder itself going away, as a folder's write, rename and delete events.
constexpr std::uint32_t watchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyDirWatch final : public DirWatch {
public:
    InotifyDirWatch(int inotifyFd, int wakeFd, DirWatcher::Handler onChange)
        : shared_(std::make_shared<Shared>(inotifyFd, wakeFd, std::move(onChange))) {
        // The thread holds its own reference to the shared block, so a handler that destroys this
        // watch from the reading thread does not free the descriptors under the running loop.
        reader_ = std::thread([shared = shared_] { readLoop(*shared); });
    }

    ~InotifyDirWatch() override {
        // Any write makes the eventfd readable, which wakes the poll and ends the loop.
        const std::uint64_t one = 1;
        (void)!::write(shared_->wakeFd, &one, sizeof one);
        // A handler that drops its own watch cannot wait for itself; the loop ends after it,
        // touching only the state it shares with the watch.
        platform::joinUnlessCurrent(reader_);
    }

private:
    /// Kept by the reading thread too, so the descriptors outlive it.
    struct Shared {
        Shared(int i, int w, DirWatcher::Handler h) : inotifyFd(i), wakeFd(w), onChange(std::move(h)) {}
        ~Shared() {
            ::close(inotifyFd);
            ::close(wakeFd);
        }
        int inotifyFd;
        int wakeFd;
        DirWatcher::Handler onChange;
    };

    static void readLoop(Shared& s) {
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{s.inotifyFd, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
            // An interrupted poll is retried; any other poll failure ends the loop quietly, and
            // the handler is never called again.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The wake signal wins even when events are pending as well, so no handler call starts
            // once destruction has begun.
            if (fds[1].revents != 0) return;
            bool changed = false;
            // Reads until the nonblocking descriptor runs dry (-1 with EAGAIN), so a burst of
            // events gives one handler call, not one per event; the event records themselves are
            // never looked at.
            for (;;) {
                ssize_t n = ::read(s.inotifyFd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                changed = true;
            }
            if (changed) s.onChange();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::thread reader_;
};

class InotifyDirWatcher final : public DirWatcher {
public:
    // Each failing step returns null after closing what it had opened; IN_ONLYDIR in the mask
    // makes a path that is not a folder fail at inotify_add_watch.
    std::unique_ptr<DirWatch> watch(std::string_view macFolder, Handler onChange) override {
        auto host = resolvedHostPath(macFolder);
        if (!host) return nullptr;
        int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return nullptr;
        if (::inotify_add_watch(fd, host->c_str(), watchMask) < 0) {
            ::close(fd);
            return nullptr;
        }
        int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<InotifyDirWatch>(fd, wake, std::move(onChange));
    }
};

}  // namespace

std::shared_ptr<DirWatcher> DirWatcher::inotify() {
    // All callers share one watcher; it keeps no state, since each watch owns its own descriptors
    // and thread.
    static const platform::Everlasting<std::shared_ptr<DirWatcher>> watcher(std::make_shared<InotifyDirWatcher>());
    return *watcher;
}

class FakeDirWatcher::Watch final : public DirWatch {
public:
    Watch(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    // The weak pointer lets a handle outlive its fake: once the state is gone there is nothing to
    // erase.
    ~Watch() override {
        if (auto s = state_.lock()) {
            std::lock_guard lock(s->mutex);
            s->live.erase(id_);
        }
    }

private:
    std::weak_ptr<State> state_;
    std::uint64_t id_;
};

std::unique_ptr<DirWatch> FakeDirWatcher::watch(std::string_view macFolder, Handler onChange) {
    std::lock_guard lock(state_->mutex);
    auto refused = state_->refused.find(macFolder);
    // A refused path gets no ID and does not count as opened.
    if (refused != state_->refused.end() && refused->second) return nullptr;
    const auto id = state_->nextID++;
    // The handler is held by shared pointer so trigger can copy it out and call it after releasing
    // the lock.
    state_->live.emplace(id, std::make_pair(std::string(macFolder), std::make_shared<Handler>(std::move(onChange))));
    ++state_->opened[std::string(macFolder)];
    return std::make_unique<Watch>(state_, id);
}

bool FakeDirWatcher::trigger(std::string_view macFolder) {
    // Handlers run outside the lock, so one that opens or drops watches of this fake does not
    // deadlock; a watch dropped meanwhile still gets this one call, because its handler was
    // already copied.
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, entry] : state_->live)
            if (entry.first == macFolder) handlers.push_back(entry.second);
    }
    for (const auto& handler : handlers) (*handler)();
    return !handlers.empty();
}

void FakeDirWatcher::setRefused(std::string_view macFolder, bool refused) {
    std::lock_guard lock(state_->mutex);
    state_->refused[std::string(macFolder)] = refused;
}

std::vector<std::string> FakeDirWatcher::watchedFolders() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> folders;
    for (const auto& [id, entry] : state_->live) folders.push_back(entry.first);
    // Sorting by path instead of by ID makes the order independent of when the watches were
    // opened.
    std::sort(folders.begin(), folders.end());
    return folders;
}

int FakeDirWatcher::openCount(std::string_view macFolder) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->opened.find(macFolder);
    return it == state_->opened.end() ? 0 : it->second;
}

}  // namespace pelko::fs
