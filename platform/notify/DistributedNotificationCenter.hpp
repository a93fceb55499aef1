// DistributedNotificationCenter: notifications between this user's processes, over Unix-domain
// datagram sockets in a private per-user folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#include "platform/base/Error.hpp"
#include "platform/notify/ObserverList.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/Clock.hpp"

namespace pelko::platform {

/// Each observing process binds one socket in the folder; a post sends the notification (name and
/// user info as a binary property list) to every socket there, its own included. Receivers drop
/// messages from another user (kernel-reported sender uid), oversized and malformed ones.
/// A receiver that has fallen behind (its socket's queue is full) gets the posts it missed, in the
/// order posted, while the posting center lives: the center keeps what it could not send (up to
/// maxPendingBytes for each receiver; past it the oldest go) and sends it from a thread of its own
/// once the receiver reads again. An ending center (the default one at exit) sends what is left
/// from the ending thread, for as long as each receiver keeps taking it: it gives up on one that
/// takes nothing for endingStall without holding the others, and on all at endingLimit.
/// A program that ends at once (endProcessAtOnce, _exit) sends nothing of what is kept, and a
/// forked child's center starts with nothing kept.
class DistributedNotificationCenter {
public:
    /// Largest message sent or accepted, in bytes.
    static constexpr std::size_t maxMessageSize = 64 * 1024;
    /// Most message bytes kept for one receiver that has fallen behind; past it the oldest go, so a
    /// receiver that never reads again costs bounded memory and one that does gets the latest.
    /// Each kept message costs about 50 bytes of bookkeeping on top; the smallest is 53 bytes.
    static constexpr std::size_t maxPendingBytes = 64 * maxMessageSize;
    /// How long an ending center waits for a receiver to take anything more: one that takes nothing
    /// for this long has stopped (suspended, held in a debugger, hung), not merely fallen behind.
    static constexpr std::chrono::milliseconds endingStall{500};
    /// The most an ending center waits in all, however steadily a slow receiver keeps taking.
    static constexpr std::chrono::milliseconds endingLimit{2000};
    /// What a message may expand to: any local process may send one, and the few names and paths a
    /// notification carries never come near what a datagram of the largest size holds unshared.
    static constexpr plist::ExpansionLimits messageExpansion{.valuesPerByte = 1,
                                                             .bytesPerByte = 4,
                                                             .minBytes = maxMessageSize,
                                                             .maxValues = maxMessageSize,
                                                             .maxBytes = 4 * maxMessageSize};

    /// A center over the folder at `folderMacPath` (created 0700 when missing; refused when it is
    /// not a folder of this user, or others can reach into it). Its end waits on `clock`.
    explicit DistributedNotificationCenter(std::string folderMacPath, std::shared_ptr<Clock> clock = Clock::steady());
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
    /// Removes the socket file of a receiver that a send found gone for good.
    void forgetIfGone(const std::string& name, int error);

    /// Messages a receiver has not taken yet, oldest first.
    struct Pending {
        std::deque<std::string> messages;
        std::size_t bytes = 0;
    };
    /// What the center's threads share, under its lock. A forked child may have copied it in the
    /// middle of a change, with the lock held by a thread the child does not have: the child never
    /// touches that copy and makes one of its own (dropping what its parent kept).
    struct Shared {
        explicit Shared(pid_t owner) : process(owner) {}
        ~Shared();
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        const pid_t process;  ///< the process that made it
        std::mutex mutex;
        std::map<std::string, Pending> pending;  ///< by socket name
        std::thread sender;                      ///< started when a receiver first falls behind
        int wakeFd = -1;                         ///< eventfd: new pending messages, or the end
        bool ending = false;                     ///< no sending thread starts any more
    };
    /// This process's shared state.
    Shared& shared() const;

    /// Adds `bytes` behind what waits for the receiver at `name`. (These run with the lock held.)
    void keepPending(Shared& shared, const std::string& name, const std::string& bytes);
    enum class Delivery { taken, later, gone };
    /// Sends one message to `name` through `socket`: taken, not yet (the receiver has fallen
    /// behind), or never (the receiver is gone).
    Delivery sendOne(int socket, const std::string& name, const std::string& message);
    /// Sends through `socket` what waits for `name` while the receiver takes it; true when nothing
    /// is left to send (all sent, or the receiver gone).
    bool sendPending(int socket, const std::string& name, Pending& pending);
    /// Whether to go on waiting for a receiver that still has messages after a look, told whether
    /// it took any at that look.
    using KeepWaiting = std::function<bool(const std::string& name, bool tookAny)>;
    /// Sends what each receiver takes now through the caller's sockets connected to them (which
    /// poll writable once a receiver has room) and adds a wait for each that still has messages,
    /// unless `keepWaiting` gives it up (its messages go).
    void sendPendingNow(Shared& shared, std::map<std::string, int>& connected, std::vector<pollfd>& waits,
                        const KeepWaiting& keepWaiting);
    void startPendingSender(Shared& shared);
    /// The sending thread's loop: sends pending messages as their receivers make room.
    void sendPendingLoop(Shared& shared);
    /// Stops the sending thread and sends what is left from the calling thread, within endingStall
    /// of each receiver's last take and endingLimit in all.
    void finishPending();

    std::string folder_;
    std::shared_ptr<Clock> clock_;
    mutable std::atomic<Shared*> shared_;
    int folderFd_ = -1;   ///< O_PATH descriptor of the folder; sockets are named through it
    int socketFd_ = -1;   ///< this process's receiving socket, once observing
    int wakeFd_ = -1;     ///< eventfd that ends the receiving thread
    std::string socketName_;
    pid_t socketOwner_ = -1;  ///< the process that bound the socket
    std::thread receiver_;
    std::optional<Error> setupError_;
    ObserverList observers_;
};

/// For tests only: told on a center's sending thread each time it has taken the center's lock to
/// send what is kept, so that a test can hold the lock there.
using NotificationSenderObserver = void (*)();
/// Null (what a program runs with) observes nothing.
void setNotificationSenderObserver(NotificationSenderObserver observer) noexcept;

}  // namespace pelko::platform
