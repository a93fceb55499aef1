// Notification: a named message with an optional property-list dictionary of user info.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/plist/Value.hpp"

namespace pelko::platform {

struct Notification {
    std::string name;
    plist::Value userInfo;  ///< a dictionary, or null when the notification has none

    bool operator==(const Notification&) const = default;
};

using NotificationHandler = std::function<void(const Notification&)>;

/// Identifies one observer registration, for removal.
struct ObserverToken {
    std::uint64_t id = 0;
    bool isValid() const { return id != 0; }
    bool operator==(const ObserverToken&) const = default;
};

}  // namespace pelko::platform
