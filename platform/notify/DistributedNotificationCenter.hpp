// DistributedNotificationCenter: notifications between this user's processes, over Unix-domain
// datagram sockets in a private per-user folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

#include "platform/base/Error.hpp"
#include "platform/notify/ObserverList.hpp"
#include "platform/plist/PropertyList.hpp"

namespace pelko::platform {

/// Each observing process binds one socket in the folder; a post sends the notification (name and
/// user info as a binary property list) to every socket there, its own included. Receivers drop
/// messages from another user (kernel-reported sender uid), oversized and malformed ones.
/// Delivery is best effort: a receiver whose queue is full misses the message.
class DistributedNotificationCenter {
public:
    /// Largest message sent or accepted, in bytes.
    static constexpr std::size_t maxMessageSize = 64 * 1024;
    /// What a message may expand to: any local process may send one, and the few names and paths a
    /// notification carries never come near what a datagram of the largest size holds unshared.
    static constexpr plist::ExpansionLimits messageExpansion{.valuesPerByte = 1,
                                                             .bytesPerByte = 4,
                                                             .minBytes = maxMessageSize,
                                                             .maxValues = maxMessageSize,
                                                             .maxBytes = 4 * maxMessageSize};

    /// A center over the folder at `folderMacPath` (created 0700 when missing; refused when it is
    /// not a folder of this user, or others can reach into it).
    explicit DistributedNotificationCenter(std::string folderMacPath);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    /// The process's default center, a makeDefault() made at first use.
    static DistributedNotificationCenter& defaultCenter();
    /// "~/Library/Caches/io.munvo.pelko.notifications", a Mac path below the file-system root.
    static std::string defaultFolder();
    /// A center over defaultFolder(), opened as a private folder of this user below the home
    /// (fs::Folder::openUserPrivate): nobody else can make it first, and a process of another
    /// user (root run with this user's home) makes nothing there.
    static std::unique_ptr<DistributedNotificationCenter> makeDefault();

    /// Observes `name` (every name when empty); the first observer binds this process's socket.
    /// Without a queue the handler runs on the center's receiving thread.
    ObserverToken addObserver(std::string name, SerialQueue* queue, NotificationHandler handler);
    void removeObserver(ObserverToken token);

    /// Sends to every observing process. False when nothing could be sent: the folder is unusable,
    /// the name is empty, the user info is not a dictionary, or the message exceeds maxMessageSize
    /// or messageExpansion.
    bool post(const Notification& notification);
    bool post(std::string name, plist::Value userInfo = {});

    /// Why the folder or the socket could not be set up, if so.
    std::optional<Error> setupError() const;

    /// The message bytes for a notification (exposed for tests of the receiving side).
    static std::optional<std::string> encode(const Notification& notification);
    /// The notification in message bytes; none for malformed or oversized input, and for a message
    /// that would expand beyond messageExpansion.
    static std::optional<Notification> decode(std::string_view bytes);

private:
    struct OpenedByCaller {};
    DistributedNotificationCenter(OpenedByCaller, std::string folderMacPath);
    bool openFolder();
    bool startListening();
    void receiveLoop();
    /// Removes this process's socket file; the socket itself stays open until the center ends.
    void removeSocketFile();

    std::string folder_;
    mutable std::mutex mutex_;
    int folderFd_ = -1;   ///< O_PATH descriptor of the folder; sockets are named through it
    int socketFd_ = -1;   ///< this process's receiving socket, once observing
    int wakeFd_ = -1;     ///< eventfd that ends the receiving thread
    std::string socketName_;
    pid_t socketOwner_ = -1;  ///< the process that bound the socket
    std::thread receiver_;
    std::optional<Error> setupError_;
    ObserverList observers_;
};

}  // namespace pelko::platform
