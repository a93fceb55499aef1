// ObserverList: the observer registrations of a notification center and their delivery.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notify/Notification.hpp"

namespace pelko::platform {

class SerialQueue;

class ObserverList {
public:
    /// `name` empty observes every notification. With a queue the handler runs there
    /// (asynchronously), otherwise on the delivering thread.
    ObserverToken add(std::string name, SerialQueue* queue, NotificationHandler handler);
    /// Once this returns the handler is not running (except when called from the handler itself)
    /// and is never called again.
    void remove(ObserverToken token);

    /// Calls the matching observers, in registration order, on this thread or on their queues.
    void deliver(const Notification& notification);

    bool empty() const;

private:
    struct Registration {
        std::string name;
        SerialQueue* queue;
        NotificationHandler handler;
        std::mutex mutex;
        std::condition_variable idle;
        bool active = true;
        std::vector<std::thread::id> callers;  ///< threads inside the handler right now
    };
    static void call(const std::shared_ptr<Registration>& r, const Notification& n);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Registration>> registrations_;
    std::uint64_t nextId_ = 1;
};

}  // namespace pelko::platform
