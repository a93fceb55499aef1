#include "platform/workspace/VolumeMounts.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/fs/Volume.hpp"
#include "platform/notify/NotificationCenter.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace pelko::platform {

namespace {

Notification volumeNotification(std::string_view name, const std::string& path) {
    return Notification{std::string(name),
                        plist::Value(plist::Value::Dictionary{{std::string(VolumeMounts::volumePathKey), path}})};
}

/// Follows the mount table for the life of the process: the kernel flags the table's descriptor
/// with POLLPRI whenever a mount or unmount happens in this process's namespace. The thread is
/// never stopped, so a change may wake it while the program ends: it then reaches only the mount
/// table, the root setting and the center, none of which the ending destroys, and the center's
/// observers, which their owners remove before they go.
void followMountTable(NotificationCenter& center) {
    int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    auto volumes = fs::mountedVolumes();
    std::thread([fd, &center, volumes]() mutable {
        char sink[4096];
        for (;;) {
            // The kernel wants the table read before it reports the next change.
            ::lseek(fd, 0, SEEK_SET);
            while (::read(fd, sink, sizeof sink) > 0) {
            }
            pollfd p{fd, POLLPRI, 0};
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            auto now = fs::mountedVolumes();
            for (const auto& n : VolumeMounts::changes(volumes, now)) center.post(n);
            volumes = std::move(now);
        }
    }).detach();
}

}  // namespace

NotificationCenter& VolumeMounts::notificationCenter() {
    static Everlasting<NotificationCenter> center;
    [[maybe_unused]] static const bool followed = (followMountTable(*center), true);
    return *center;
}

std::vector<Notification> VolumeMounts::changes(const std::vector<std::string>& before,
                                                const std::vector<std::string>& after) {
    std::vector<Notification> out;
    auto absent = [](const std::vector<std::string>& list, const std::string& path) {
        return std::find(list.begin(), list.end(), path) == list.end();
    };
    for (const auto& path : before)
        if (absent(after, path)) out.push_back(volumeNotification(didUnmountNotification, path));
    for (const auto& path : after)
        if (absent(before, path)) out.push_back(volumeNotification(didMountNotification, path));
    return out;
}

}  // namespace pelko::platform
