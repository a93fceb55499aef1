#include "platform/xpc/XPCListener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/xpc/detail/Socket.hpp"

namespace pelko::platform {

using namespace xpc_detail;

namespace {

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

/// What a reply needs of its connection: the socket, written one frame at a time.
struct XPCReply::State {
    struct Writer {
        int fd = -1;
        std::chrono::milliseconds writeLimit{0};
        std::mutex mutex;
        /// Requests handed to the handler and not yet answered, and when the last one was: the
        /// idle limit counts only from then.
        std::mutex countMutex;
        std::condition_variable countChanged;
        std::size_t unanswered = 0;
        std::int64_t lastAnswered = 0;

        void handedOver() {
            std::lock_guard lock(countMutex);
            ++unanswered;
        }
        void answered() {
            {
                std::lock_guard lock(countMutex);
                lastAnswered = steadyNow();
                --unanswered;
            }
            countChanged.notify_all();
        }
        /// The number unanswered and when the last answer went.
        std::pair<std::size_t, std::int64_t> counts() {
            std::lock_guard lock(countMutex);
            return {unanswered, lastAnswered};
        }
        ~Writer() {
            if (fd >= 0) ::close(fd);
        }
        /// A peer that does not take a frame in time loses its connection.
        void writeOrClose(std::string_view payload) {
            std::lock_guard lock(mutex);
            if (!writeFrame(fd, payload, std::chrono::steady_clock::now() + writeLimit)) ::shutdown(fd, SHUT_RDWR);
        }
        void write(const XPCMessage& message) {
            if (auto payload = message.encode()) writeOrClose(*payload);
        }
    };
    std::shared_ptr<Writer> writer;
    std::uint64_t requestID = 0;
    std::string selector;
    std::atomic<bool> sent{false};

    ~State() {
        if (sent.exchange(true)) return;
        XPCMessage failure{XPCMessage::Kind::failure, requestID, selector, {std::string("The request was not answered.")}};
        writer->write(failure);
        writer->answered();
    }
};

void XPCReply::send(std::vector<XPCValue> values) const {
    if (!state_ || state_->sent.exchange(true)) return;
    XPCMessage reply{XPCMessage::Kind::reply, state_->requestID, state_->selector, std::move(values)};
    if (!reply.encode()) {
        reply = XPCMessage{XPCMessage::Kind::failure, state_->requestID, state_->selector,
                           {std::string("The reply was too large.")}};
    }
    state_->writer->write(reply);
    state_->writer->answered();
}

struct XPCListener::Connection {
    std::shared_ptr<XPCReply::State::Writer> writer;
    uid_t user = static_cast<uid_t>(-1);
    std::thread thread;
    std::atomic<bool> finished{false};
};

fs::Result<std::unique_ptr<XPCListener>> XPCListener::listen(XPCListenerOptions options, RequestHandler handler) {
    if (!isServiceName(options.serviceName)) {
        return Error::posix(EINVAL, "“" + options.serviceName + "” is not a service name.");
    }
    int folderFd = -1;
    if (options.folder) {
        folderFd = ::fcntl(options.folder->fd(), F_DUPFD_CLOEXEC, 0);
        if (folderFd < 0) return Error::posix(errno);
        options.socketFolder = options.folder->path();
        options.folder = nullptr;
    } else {
        auto folder = openServiceFolder(options.socketFolder, true);
        if (!folder) return folder.error();
        folderFd = *folder;
    }
    auto name = options.serviceName + ".sock";
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        int err = errno;
        ::close(folderFd);
        return Error::posix(err);
    }
    // Every read of an accepted socket then carries the writer's credentials.
    const int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    // A socket left by an earlier run of the service is stale: only one listener serves a name.
    ::unlinkat(folderFd, name.c_str(), 0);
    auto addr = addressIn(folderFd, name);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, 64) != 0) {
        int err = errno;
        ::close(sock);
        ::close(folderFd);
        return Error::posix(err, "Could not listen on “" + options.socketFolder + "/" + name + "”: " + std::strerror(err));
    }
    ::fchmodat(folderFd, name.c_str(), options.socketMode & 0777, 0);
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        int err = errno;
        ::unlinkat(folderFd, name.c_str(), 0);
        ::close(sock);
        ::close(folderFd);
        return Error::posix(err);
    }
    return std::unique_ptr<XPCListener>(new XPCListener(std::move(options), std::move(handler), folderFd, sock, wake));
}

XPCListener::XPCListener(XPCListenerOptions options, RequestHandler handler, int folderFd, int socketFd, int wakeFd)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      folderFd_(folderFd),
      socketFd_(socketFd),
      wakeFd_(wakeFd),
      socketName_(options_.serviceName + ".sock") {
    acceptor_ = std::thread([this] { acceptLoop(); });
}

XPCListener::~XPCListener() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    slotFreed_.notify_all();
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    acceptor_.join();
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& c : connections) ::shutdown(c->writer->fd, SHUT_RDWR);
    for (auto& c : connections) c->thread.join();
    ::unlinkat(folderFd_, socketName_.c_str(), 0);
    ::close(socketFd_);
    ::close(wakeFd_);
    ::close(folderFd_);
}

std::string XPCListener::socketPath() const { return options_.socketFolder + "/" + socketName_; }

void XPCListener::acceptLoop() {
    while (!stopping_) {
        {
            std::unique_lock lock(mutex_);
            slotFreed_.wait(lock, [&] { return stopping_ || active_ < options_.maximumConnections; });
            if (stopping_) return;
        }
        pollfd fds[2] = {{socketFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int client = ::accept4(socketFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        reapFinished();
        auto connection = std::make_shared<Connection>();
        connection->writer = std::make_shared<XPCReply::State::Writer>();
        connection->writer->fd = client;
        connection->writer->writeLimit = options_.writeLimit;
        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) continue;  // the writer closes it
        connection->user = cred.uid;
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // Beyond its user's share the connection is closed before anything is asked of its peer.
        auto& ofUser = activeByUser_[connection->user];
        if (ofUser >= options_.maximumConnectionsPerUser) continue;
        ++ofUser;
        ++active_;
        connections_.push_back(connection);
        connection->thread = std::thread([this, connection] { serve(connection); });
    }
}

void XPCListener::reapFinished() {
    std::list<std::shared_ptr<Connection>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished) {
                done.push_back(*it);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : done) c->thread.join();
}

namespace {

enum class Awaited { frame, idle, closed };

/// Waits until the peer has written something, or the idle limit has passed with none of its
/// requests unanswered.
Awaited awaitFrame(int fd, XPCReply::State::Writer& writer, std::int64_t lastFrame, std::chrono::milliseconds idle) {
    for (;;) {
        std::int64_t wait = idle.count();
        const auto [unanswered, lastAnswered] = writer.counts();
        if (unanswered == 0) {
            wait = std::max(lastFrame, lastAnswered) + idle.count() - steadyNow();
            if (wait <= 0) return Awaited::idle;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(wait, 1, 60'000)));
        if (ready < 0 && errno != EINTR) return Awaited::closed;
        if (ready > 0) return (p.revents & POLLIN) != 0 ? Awaited::frame : Awaited::closed;
    }
}

/// Waits until fewer than `limit` requests are unanswered; false when the listener stops first.
bool awaitRoom(XPCReply::State::Writer& writer, std::size_t limit, const std::atomic<bool>& stopping) {
    std::unique_lock lock(writer.countMutex);
    while (writer.unanswered >= limit) {
        if (stopping) return false;
        writer.countChanged.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace

void XPCListener::serve(const std::shared_ptr<Connection>& connection) {
    auto& writer = *connection->writer;
    const int fd = writer.fd;
    auto peer = XPCPeer::ofSocket(fd);
    const auto idle = std::max(options_.idleLimit, std::chrono::milliseconds(1));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    if (peer && options_.shouldAccept && options_.shouldAccept(*peer)) {
        // Bytes written before the check may come from code that ran before the peer became what
        // was checked (an exec): none is served, and the client waits for the word anyway.
        discardPending(fd);
        const SenderCheck sameProcess = [&](const ucred& sender) {
            return sender.pid == peer->pid && peer->isUnchanged();
        };
        std::string payload;
        std::int64_t lastFrame = steadyNow();
        writer.writeOrClose(maySpeakWord);
        while (!stopping_ && awaitRoom(writer, std::max<std::size_t>(options_.maximumUnanswered, 1), stopping_)) {
            const auto awaited = awaitFrame(fd, writer, lastFrame, idle);
            if (awaited == Awaited::idle) {
                // Nothing is read from here on, so whatever the client sends now is unserved and
                // it may send it again elsewhere.
                writer.writeOrClose(lastWord);
                break;
            }
            if (awaited != Awaited::frame) break;
            // A frame that has begun must be whole in time: a trickling peer holds no slot for long.
            const auto outcome = readFrame(fd, payload, XPCMessage::maxSize, &sameProcess,
                                           std::chrono::steady_clock::now() + options_.frameLimit);
            if (outcome != ReadOutcome::frame) break;
            lastFrame = steadyNow();
            auto request = XPCMessage::decode(payload);
            // A peer that speaks nonsense loses its connection; other connections go on.
            if (!request || request->kind != XPCMessage::Kind::request) break;
            if (options_.shouldServe && !options_.shouldServe(*peer)) break;
            auto state = std::make_shared<XPCReply::State>();
            state->writer = connection->writer;
            state->requestID = request->requestID;
            state->selector = request->selector;
            writer.handedOver();
            try {
                handler_(*peer, *request, XPCReply(std::move(state)));
            } catch (...) {
                // The dropped reply answers the request with a failure; the connection goes on.
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    finish(connection);
}

void XPCListener::finish(const std::shared_ptr<Connection>& connection) {
    {
        std::lock_guard lock(mutex_);
        --active_;
        if (auto it = activeByUser_.find(connection->user); it != activeByUser_.end() && --it->second == 0) {
            activeByUser_.erase(it);
        }
        connection->finished = true;
    }
    slotFreed_.notify_all();
}

}  // namespace pelko::platform
