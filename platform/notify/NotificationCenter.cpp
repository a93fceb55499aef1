/*
 * Forwards each call to the center's ObserverList, so registration, removal and delivery keep that
 * list's rules, such as handlers without a queue running inside post() on the posting thread.
 */
#include "platform/notify/NotificationCenter.hpp"

#include "platform/base/Everlasting.hpp"

namespace pelko::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // A function-local static, so the center is made on the first call, and concurrent first calls
    // make only one.
    static Everlasting<NotificationCenter> center;
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, SerialQueue* queue, NotificationHandler handler) {
    return observers_.add(std::move(name), queue, std::move(handler));
}

void NotificationCenter::removeObserver(ObserverToken token) { observers_.remove(token); }

void NotificationCenter::post(const Notification& notification) { observers_.deliver(notification); }

void NotificationCenter::post(std::string name, plist::Value userInfo) {
    post(Notification{std::move(name), std::move(userInfo)});
}

}  // namespace pelko::platform
