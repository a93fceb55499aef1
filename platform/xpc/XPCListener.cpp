#include "platform/xpc/XPCListener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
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
        std::mutex mutex;
        /// Requests handed to the handler and not yet answered, and when the last one was: the
        /// idle limit counts only from then.
        std::atomic<int> unanswered{0};
        std::atomic<std::int64_t> lastAnswered{0};
        void answered() {
            lastAnswered = steadyNow();
            --unanswered;
        }
        ~Writer() {
            if (fd >= 0) ::close(fd);
        }
        void write(const XPCMessage& message) {
            auto payload = message.encode();
            if (!payload) return;
            std::lock_guard lock(mutex);
            (void)writeFrame(fd, *payload);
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
        std::lock_guard lock(mutex_);
        if (stopping_) return;  // the writer closes the socket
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

/// Waits until the peer has written something or the idle limit has passed with none of its
/// requests unanswered; false when idle.
bool awaitFrame(int fd, const XPCReply::State::Writer& writer, std::int64_t lastFrame, std::chrono::milliseconds idle) {
    for (;;) {
        std::int64_t wait = idle.count();
        if (writer.unanswered == 0) {
            const std::int64_t since = std::max(lastFrame, writer.lastAnswered.load());
            wait = since + idle.count() - steadyNow();
            if (wait <= 0) return false;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(wait, 60'000)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) return true;
    }
}

}  // namespace

void XPCListener::serve(const std::shared_ptr<Connection>& connection) {
    const int fd = connection->writer->fd;
    auto peer = XPCPeer::ofSocket(fd);
    // A stalled peer never holds the thread inside a frame longer than the idle limit.
    const auto idle = std::max(options_.idleLimit, std::chrono::milliseconds(1));
    timeval limit{static_cast<time_t>(idle.count() / 1000), static_cast<suseconds_t>((idle.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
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
        bool speaking = writeFrame(fd, maySpeakWord);
        while (speaking && !stopping_ && awaitFrame(fd, *connection->writer, lastFrame, idle)) {
            auto outcome = readFrame(fd, payload, XPCMessage::maxSize, &sameProcess);
            if (outcome != ReadOutcome::frame) break;
            lastFrame = steadyNow();
            auto request = XPCMessage::decode(payload);
            // A peer that speaks nonsense loses its connection; other connections go on.
            if (!request || request->kind != XPCMessage::Kind::request) break;
            auto state = std::make_shared<XPCReply::State>();
            state->writer = connection->writer;
            state->requestID = request->requestID;
            state->selector = request->selector;
            ++connection->writer->unanswered;
            try {
                handler_(*peer, *request, XPCReply(std::move(state)));
            } catch (...) {
                // The dropped reply answers the request with a failure; the connection goes on.
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    connection->finished = true;
    {
        std::lock_guard lock(mutex_);
        --active_;
    }
    slotFreed_.notify_all();
}

}  // namespace pelko::platform
