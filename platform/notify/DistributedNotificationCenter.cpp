#include "platform/notify/DistributedNotificationCenter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "platform/base/Everlasting.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Folder.hpp"
#include "platform/fs/Root.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/text/Folding.hpp"

namespace pelko::platform {

namespace {

constexpr const char* socketSuffix = ".sock";
constexpr const char* defaultFolderName = "io.munvo.pelko.notifications";

/// A socket address naming `name` inside the folder open as `dirFd`. Going through the
/// descriptor keeps the address short and pinned to the folder we checked.
sockaddr_un addressIn(int dirFd, const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
}

std::string randomHex() {
    std::random_device rd;
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

/// The receiver's queue (or the sending socket's buffer) is full: on a busy machine a receiver reads
/// late, it has not gone, so what it could not take yet is kept for it.
bool fellBehind(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR; }

std::atomic<NotificationSenderObserver> senderObserver{nullptr};

Error folderError(const std::string& folder, const std::string& why) {
    Error e;
    e.domain = "PelkoNotificationErrorDomain";
    e.code = 1;
    e.description = "The notification folder “" + folder + "” " + why + ".";
    return e;
}

}  // namespace

void setNotificationSenderObserver(NotificationSenderObserver observer) noexcept {
    senderObserver.store(observer, std::memory_order_relaxed);
}

DistributedNotificationCenter::DistributedNotificationCenter(std::string folderMacPath, std::shared_ptr<Clock> clock)
    : folder_(std::move(folderMacPath)), clock_(std::move(clock)), shared_(new Shared(::getpid())) {
    std::lock_guard lock(shared().mutex);
    openFolder();
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
    finishPending();
    if (receiver_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        receiver_.join();
    }
    removeSocketFile();
    if (socketFd_ >= 0) ::close(socketFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (folderFd_ >= 0) ::close(folderFd_);
    // finishPending() made this process's own and joined its thread; a parent's copy stays untouched.
    delete shared_.load();
}

DistributedNotificationCenter::Shared::~Shared() {
    if (wakeFd >= 0) ::close(wakeFd);
}

DistributedNotificationCenter::DistributedNotificationCenter(OpenedByCaller, std::string folderMacPath)
    : folder_(std::move(folderMacPath)), clock_(Clock::steady()), shared_(new Shared(::getpid())) {}

DistributedNotificationCenter::Shared& DistributedNotificationCenter::shared() const {
    Shared* current = shared_.load(std::memory_order_acquire);
    const pid_t self = ::getpid();
    if (current->process == self) return *current;
    // A forked child: its copy of the parent's state may be mid-change, its lock held for ever.
    auto fresh = std::make_unique<Shared>(self);
    if (shared_.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
    return *current;  // another thread of the child made one first
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    // Observers may be registered until exit, and its receiving thread runs for the life of the
    // process: a message that comes while the program ends reaches only this center and the
    // observers still registered (whose handlers hold their owners weakly). Its socket file goes
    // with the process all the same, so the folder does not fill with the sockets of ended runs.
    static const Everlasting center([] {
        auto made = makeDefault();
        std::atexit([] {
            defaultCenter().finishPending();
            defaultCenter().removeSocketFile();
        });
        return made;
    }());
    return **center;
}

void DistributedNotificationCenter::removeSocketFile() {
    std::lock_guard lock(shared().mutex);
    // A forked child that ends holds a copy of its parent's center, not the socket's name.
    if (socketName_.empty() || socketOwner_ != ::getpid()) return;
    ::unlinkat(folderFd_, socketName_.c_str(), 0);
    socketName_.clear();
}

std::string DistributedNotificationCenter::defaultFolder() { return fs::Folder::userPrivatePath(defaultFolderName); }

std::unique_ptr<DistributedNotificationCenter> DistributedNotificationCenter::makeDefault() {
    std::unique_ptr<DistributedNotificationCenter> center(new DistributedNotificationCenter(OpenedByCaller{}, defaultFolder()));
    // Below the user's own home, where no other user can make the folder first and so keep this
    // user's processes from hearing each other.
    auto folder = fs::Folder::openUserPrivate(defaultFolderName);
    std::lock_guard lock(center->shared().mutex);
    if (!folder) {
        center->setupError_ = folder.error();
    } else if (int fd = ::fcntl(folder->fd(), F_DUPFD_CLOEXEC, 0); fd >= 0) {
        center->folderFd_ = fd;
    } else {
        center->setupError_ = folderError(center->folder_, std::string("could not be opened: ") + std::strerror(errno));
    }
    return center;
}

std::optional<Error> DistributedNotificationCenter::setupError() const {
    std::lock_guard lock(shared().mutex);
    return setupError_;
}

bool DistributedNotificationCenter::openFolder() {
    fs::CreateDirectoryOptions options;
    options.withIntermediateDirectories = true;
    options.mode = 0700;
    if (auto made = fs::createDirectory(folder_, options); !made) {
        setupError_ = folderError(folder_, "could not be created: " + made.error().description);
        return false;
    }
    auto host = fs::hostPath(folder_);
    // Whoever may rename entries in the parent could swap the folder for one of their own.
    auto slash = host.find_last_of('/');
    auto parent = slash == 0 ? std::string("/") : host.substr(0, slash);
    struct stat parentStat{};
    if (::lstat(parent.c_str(), &parentStat) != 0 || !S_ISDIR(parentStat.st_mode) ||
        (parentStat.st_uid != ::geteuid() && parentStat.st_uid != 0) ||
        ((parentStat.st_mode & 022) != 0 && (parentStat.st_mode & S_ISVTX) == 0)) {
        setupError_ = folderError(folder_, "lies in a folder that other users can change");
        return false;
    }
    int fd = ::open(host.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setupError_ = folderError(folder_, std::string("could not be opened: ") + std::strerror(errno));
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        setupError_ = folderError(folder_, "is not a folder");
        return false;
    }
    // Anyone who can reach into the folder could read our messages or plant sockets.
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        setupError_ = folderError(folder_, "belongs to another user");
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        setupError_ = folderError(folder_, "is open to other users");
        return false;
    }
    folderFd_ = fd;
    return true;
}

bool DistributedNotificationCenter::startListening() {
    if (socketFd_ >= 0) return true;
    if (folderFd_ < 0) return false;
    int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        setupError_ = Error::posix(errno, std::string("Could not create the notification socket: ") + std::strerror(errno));
        return false;
    }
    int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    int buffer = 1 << 20;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    auto name = std::to_string(::getpid()) + "-" + randomHex() + socketSuffix;
    auto addr = addressIn(folderFd_, name);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        setupError_ = Error::posix(errno, std::string("Could not bind the notification socket: ") + std::strerror(errno));
        ::close(sock);
        return false;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::unlinkat(folderFd_, name.c_str(), 0);
        ::close(sock);
        return false;
    }
    socketFd_ = sock;
    wakeFd_ = wake;
    socketName_ = name;
    socketOwner_ = ::getpid();
    receiver_ = std::thread([this] { receiveLoop(); });
    return true;
}

ObserverToken DistributedNotificationCenter::addObserver(std::string name, SerialQueue* queue, NotificationHandler handler) {
    {
        std::lock_guard lock(shared().mutex);
        startListening();
    }
    return observers_.add(std::move(name), queue, std::move(handler));
}

void DistributedNotificationCenter::removeObserver(ObserverToken token) { observers_.remove(token); }

std::optional<std::string> DistributedNotificationCenter::encode(const Notification& notification) {
    if (notification.name.empty()) return std::nullopt;
    plist::Value::Dictionary message{{"name", plist::Value(notification.name)}};
    if (!notification.userInfo.isNull()) {
        if (!notification.userInfo.asDictionary()) return std::nullopt;
        message.emplace_back("userInfo", notification.userInfo);
    }
    auto bytes = plist::writeBinary(plist::Value(std::move(message)), messageExpansion, maxMessageSize);
    if (!bytes || bytes->size() > maxMessageSize) return std::nullopt;
    return std::move(bytes).value();
}

std::optional<Notification> DistributedNotificationCenter::decode(std::string_view bytes) {
    if (bytes.size() > maxMessageSize) return std::nullopt;
    auto value = plist::parse(bytes, nullptr, messageExpansion);
    if (!value || !value->asDictionary()) return std::nullopt;
    auto name = (*value)["name"].asString();
    if (!name || name->empty()) return std::nullopt;
    const auto& userInfo = (*value)["userInfo"];
    if (!userInfo.isNull() && !userInfo.asDictionary()) return std::nullopt;
    return Notification{*name, userInfo};
}

bool DistributedNotificationCenter::post(std::string name, plist::Value userInfo) {
    return post(Notification{std::move(name), std::move(userInfo)});
}

bool DistributedNotificationCenter::post(const Notification& notification) {
    auto bytes = encode(notification);
    if (!bytes) return false;
    auto& shared = this->shared();
    std::lock_guard lock(shared.mutex);
    if (folderFd_ < 0) return false;
    int dirFd = ::openat(folderFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    std::vector<std::string> names;
    while (auto* entry = ::readdir(dir)) {
        std::string n = entry->d_name;
        if (text::hasSuffix(n, socketSuffix)) names.push_back(n);
    }
    ::closedir(dir);

    int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0) return false;
    for (auto& n : names) {
        if (const auto waiting = shared.pending.find(n); waiting != shared.pending.end()) {
            // Behind what already waits for that receiver, so that it never overtakes it.
            keepPending(shared, n, *bytes);
            if (sendPending(sender, n, waiting->second)) shared.pending.erase(waiting);
        } else if (sendOne(sender, n, *bytes) == Delivery::later) {
            keepPending(shared, n, *bytes);
        }
    }
    ::close(sender);
    if (!shared.pending.empty()) startPendingSender(shared);
    return true;
}

void DistributedNotificationCenter::forgetIfGone(const std::string& name, int error) {
    // A socket nobody listens on any more is left by a process that ended without cleaning up.
    if (error == ECONNREFUSED) ::unlinkat(folderFd_, name.c_str(), 0);
}

void DistributedNotificationCenter::keepPending(Shared& shared, const std::string& name, const std::string& bytes) {
    auto& pending = shared.pending[name];
    pending.messages.push_back(bytes);
    pending.bytes += bytes.size();
    while (pending.bytes > maxPendingBytes) {
        pending.bytes -= pending.messages.front().size();
        pending.messages.pop_front();
    }
}

DistributedNotificationCenter::Delivery DistributedNotificationCenter::sendOne(int socket, const std::string& name,
                                                                               const std::string& message) {
    auto addr = addressIn(folderFd_, name);
    if (::sendto(socket, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&addr), sizeof addr) >= 0) {
        return Delivery::taken;
    }
    if (fellBehind(errno)) return Delivery::later;
    forgetIfGone(name, errno);
    return Delivery::gone;
}

bool DistributedNotificationCenter::sendPending(int socket, const std::string& name, Pending& pending) {
    while (!pending.messages.empty()) {
        const auto delivery = sendOne(socket, name, pending.messages.front());
        if (delivery != Delivery::taken) return delivery == Delivery::gone;
        pending.bytes -= pending.messages.front().size();
        pending.messages.pop_front();
    }
    return true;
}

void DistributedNotificationCenter::sendPendingNow(Shared& shared, std::map<std::string, int>& connected,
                                                   std::vector<pollfd>& waits, const KeepWaiting& keepWaiting) {
    for (auto it = shared.pending.begin(); it != shared.pending.end();) {
        auto& [name, pending] = *it;
        int& fd = connected.try_emplace(name, -1).first->second;
        if (fd < 0) {
            // Connected, the socket polls writable only once the receiver's queue has room.
            fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {  // out of descriptors: tried again at the next post or wake
                ++it;
                continue;
            }
            auto addr = addressIn(folderFd_, name);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                forgetIfGone(name, errno);
                it = shared.pending.erase(it);
                continue;
            }
        }
        const auto before = pending.messages.size();
        if (sendPending(fd, name, pending) || (keepWaiting && !keepWaiting(name, pending.messages.size() < before))) {
            it = shared.pending.erase(it);
            continue;
        }
        waits.push_back(pollfd{fd, POLLOUT, 0});
        ++it;
    }
    for (auto it = connected.begin(); it != connected.end();) {
        if (shared.pending.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (it->second >= 0) ::close(it->second);
        it = connected.erase(it);
    }
}

void DistributedNotificationCenter::startPendingSender(Shared& shared) {
    if (shared.ending) return;
    if (!shared.sender.joinable()) {
        if (shared.wakeFd < 0) shared.wakeFd = ::eventfd(0, EFD_CLOEXEC);
        if (shared.wakeFd < 0) return;  // tried again at the next post; the center's end sends it too
        try {
            shared.sender = std::thread([this, &shared] { sendPendingLoop(shared); });
        } catch (const std::system_error&) {
            return;
        }
    }
    std::uint64_t one = 1;
    (void)!::write(shared.wakeFd, &one, sizeof one);
}

void DistributedNotificationCenter::sendPendingLoop(Shared& shared) {
    std::map<std::string, int> connected;
    for (;;) {
        std::vector<pollfd> waits{{shared.wakeFd, POLLIN, 0}};
        {
            std::lock_guard lock(shared.mutex);
            if (shared.ending) break;
            if (const auto observer = senderObserver.load(std::memory_order_relaxed)) observer();
            sendPendingNow(shared, connected, waits, nullptr);
        }
        if (::poll(waits.data(), waits.size(), -1) < 0) continue;
        if (waits[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(shared.wakeFd, &count, sizeof count);
        }
    }
    for (auto& [name, fd] : connected)
        if (fd >= 0) ::close(fd);
}

void DistributedNotificationCenter::finishPending() {
    auto& shared = this->shared();
    std::thread sender;
    {
        std::lock_guard lock(shared.mutex);
        shared.ending = true;
        sender = std::move(shared.sender);
    }
    if (sender.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(shared.wakeFd, &one, sizeof one);
        sender.join();
    }
    // Sent from this thread, which runs now, rather than from one that may start late; a receiver
    // that has stopped holds neither the program's end for long nor the others.
    const auto start = clock_->now();
    std::map<std::string, Clock::TimePoint> lastTaken;
    std::map<std::string, int> connected;
    for (;;) {
        // Each decision rests on the time taken just before the look it is based on.
        const auto look = clock_->now();
        auto wakeAt = start + endingLimit;
        std::vector<pollfd> waits;
        {
            std::lock_guard lock(shared.mutex);
            sendPendingNow(shared, connected, waits, [&](const std::string& name, bool tookAny) {
                auto& taken = lastTaken.try_emplace(name, look).first->second;
                if (tookAny) taken = look;
                if (look >= start + endingLimit || look >= taken + endingStall) return false;
                wakeAt = std::min(wakeAt, taken + endingStall);
                return true;
            });
        }
        if (waits.empty()) break;
        (void)clock_->pollUntil(waits.data(), waits.size(), wakeAt);
    }
    std::lock_guard lock(shared.mutex);
    shared.pending.clear();
    for (auto& [name, fd] : connected)
        if (fd >= 0) ::close(fd);
}

void DistributedNotificationCenter::receiveLoop() {
    std::vector<char> buffer(maxMessageSize + 1);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    for (;;) {
        pollfd fds[2] = {{socketFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;

        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_TRUNC makes the call report the datagram's real length, so oversized ones are seen.
        auto n = ::recvmsg(socketFd_, &msg, MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) continue;
        if (static_cast<std::size_t>(n) > maxMessageSize || (msg.msg_flags & MSG_TRUNC)) continue;

        const ucred* cred = nullptr;
        for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        if (!cred || cred->uid != ::getuid()) continue;

        auto notification = decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!notification) continue;
        observers_.deliver(*notification);
    }
}

}  // namespace pelko::platform
