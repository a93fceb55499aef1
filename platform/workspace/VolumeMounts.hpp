// platform::VolumeMounts: the workspace's notifications of volumes mounted and unmounted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/notify/Notification.hpp"

namespace pelko::platform {

class NotificationCenter;

struct VolumeMounts {
    VolumeMounts() = delete;

    static constexpr std::string_view didMountNotification = "NSWorkspaceDidMountNotification";
    static constexpr std::string_view didUnmountNotification = "NSWorkspaceDidUnmountNotification";
    /// The user info key of the volume's Mac path.
    static constexpr std::string_view volumePathKey = "NSDevicePath";

    /// The workspace's notification center. The first call starts following the mount table
    /// (/proc/self/mountinfo, which the kernel marks on every change); each change of the volume
    /// list (fs::mountedVolumes) is posted from a thread of its own.
    static NotificationCenter& notificationCenter();

    /// The notifications for one change of the volume list: the unmounts, then the mounts, each in
    /// its list's order.
    static std::vector<Notification> changes(const std::vector<std::string>& before,
                                             const std::vector<std::string>& after);
};

}  // namespace pelko::platform
