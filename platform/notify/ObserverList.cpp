/*
 * Keeps observer registrations and delivers notifications to them. Each registration is held by a
 * shared_ptr, so deliver() can copy the matching ones under the list lock and call them after
 * releasing it. Each registration's own lock, active flag and callers list then let remove() end
 * further calls and wait for running ones.
 */
#include "platform/notify/ObserverList.hpp"

#include <algorithm>

#include "platform/runtime/SerialQueue.hpp"

namespace pelko::platform {

ObserverToken ObserverList::add(std::string name, SerialQueue* queue, NotificationHandler handler) {
    auto r = std::make_shared<Registration>();
    r->name = std::move(name);
    r->queue = queue;
    r->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so no token is reused and the default token (id 0) never
    // matches.
    auto id = nextId_++;
    registrations_.emplace(id, std::move(r));
    return ObserverToken{id};
}

void ObserverList::remove(ObserverToken token) {
    std::shared_ptr<Registration> r;
    {
        std::lock_guard lock(mutex_);
        auto it = registrations_.find(token.id);
        if (it == registrations_.end()) return;
        r = std::move(it->second);
        registrations_.erase(it);
    }
    // Once erased, no later deliver() finds the registration, but one that copied it earlier still
    // may; clearing active stops those calls from starting, and the wait covers calls already
    // running. A handler that removes itself would otherwise wait on its own call forever.
    std::unique_lock lock(r->mutex);
    r->active = false;
    auto self = std::this_thread::get_id();
    r->idle.wait(lock, [&] {
        return r->callers.empty() ||
               (r->callers.size() == 1 && r->callers.front() == self);  // removing itself from its handler
    });
}

bool ObserverList::empty() const {
    std::lock_guard lock(mutex_);
    return registrations_.empty();
}

void ObserverList::call(const std::shared_ptr<Registration>& r, const Notification& n) {
    {
        std::lock_guard lock(r->mutex);
        // Checked under the lock remove() holds when clearing active, so no call starts after
        // remove() has cleared it.
        if (!r->active) return;
        r->callers.push_back(std::this_thread::get_id());
    }
    try {
        r->handler(n);
    } catch (...) {
        // An observer's failure must not keep the others from their notification.
    }
    std::lock_guard lock(r->mutex);
    auto it = std::find(r->callers.begin(), r->callers.end(), std::this_thread::get_id());
    if (it != r->callers.end()) r->callers.erase(it);
    // Wakes any remove() waiting for the callers list to empty.
    r->idle.notify_all();
}

void ObserverList::deliver(const Notification& notification) {
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, r] : registrations_)
            if (r->name.empty() || r->name == notification.name) matching.push_back(r);
    }
    for (auto& r : matching) {
        if (r->queue) {
            // The task holds its own shared_ptr and copy of the notification, so it stays valid
            // after removal and after post() returns.
            r->queue->async([r, notification] { call(r, notification); });
        } else {
            call(r, notification);
        }
    }
}

}  // namespace pelko::platform
