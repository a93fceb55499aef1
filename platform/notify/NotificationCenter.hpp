// NotificationCenter: the in-process notification center; posts reach observers of the name.
#pragma once

#include "platform/notify/ObserverList.hpp"

namespace pelko::platform {

class NotificationCenter {
public:
    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// The process's default center.
    static NotificationCenter& defaultCenter();

    /// Observes notifications of `name` (every name when empty), sent with no object. Without a
    /// queue the handler runs synchronously inside post(), on the posting thread; with a queue it
    /// runs there and post() does not wait for it.
    ObserverToken addObserver(std::string name, SerialQueue* queue, NotificationHandler handler);
    void removeObserver(ObserverToken token);

    void post(const Notification& notification);
    void post(std::string name, plist::Value userInfo = {});

private:
    ObserverList observers_;
};

}  // namespace pelko::platform
