#include "platform/xpc/XPCConnection.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "platform/xpc/detail/Socket.hpp"

namespace pelko::platform {

using namespace xpc_detail;

/// Shared with the reader threads, which may outlive the XPCConnection handle.
struct XPCConnection::Core : std::enable_shared_from_this<Core> {
    struct Pending {
        ReplyHandler onReply;
        ErrorHandler onError;
    };

    XPCConnectionOptions options;
    std::mutex mutex;
    int fd = -1;
    std::uint64_t generation = 0;
    std::uint64_t nextID = 1;
    bool invalidated = false;
    std::map<std::uint64_t, Pending> pending;
    std::function<void()> interruptionHandler;
    std::function<void()> invalidationHandler;

    Error error(long code, std::string_view why = {}) const {
        Error e;
        e.domain = Error::cocoaDomain;
        e.code = code;
        const auto& name = options.serviceName;
        if (code == xpcConnectionInterrupted) {
            e.description = "The connection to service named " + name + " was interrupted.";
        } else {
            e.description = "The connection to service named " + name + " was invalidated";
            e.description += why.empty() ? std::string(".") : ": " + std::string(why) + ".";
        }
        return e;
    }

    /// Opens the socket and starts its reader; the caller holds the mutex.
    fs::Result<void> openLocked() {
        auto folder = openServiceFolder(options.socketFolder, false);
        if (!folder) return folder.error();
        int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            int err = errno;
            ::close(*folder);
            return Error::posix(err);
        }
        auto addr = addressIn(*folder, options.serviceName + ".sock");
        int rc = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        int err = errno;
        ::close(*folder);
        if (rc != 0) {
            ::close(sock);
            return Error::posix(err);
        }
        if (options.serviceRequirement) {
            auto peer = XPCPeer::ofSocket(sock);
            if (!peer || !options.serviceRequirement(*peer)) {
                ::close(sock);
                return Error::posix(EPERM, "The service " + options.serviceName + " failed its requirement.");
            }
        }
        // Nothing is sent before the service has checked this client and said so.
        if (!awaitAcceptance(sock)) {
            ::close(sock);
            return Error::posix(ECONNRESET, "The service " + options.serviceName + " did not accept the connection.");
        }
        fd = sock;
        ++generation;
        std::thread([self = shared_from_this(), sock, gen = generation] { self->readLoop(sock, gen); }).detach();
        return {};
    }

    bool awaitAcceptance(int sock) const {
        const auto wait = std::max(options.acceptanceTimeout, std::chrono::milliseconds(1));
        timeval limit{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
        if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
        std::string word;
        const bool accepted = readFrame(sock, word, maySpeakWord.size()) == ReadOutcome::frame && word == maySpeakWord;
        const timeval forever{};
        return accepted && ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever) == 0;
    }

    void readLoop(int sock, std::uint64_t gen) {
        std::string payload;
        for (;;) {
            auto outcome = readFrame(sock, payload, XPCMessage::maxSize);
            std::optional<XPCMessage> message;
            if (outcome == ReadOutcome::frame) message = XPCMessage::decode(payload);
            if (!message || message->kind == XPCMessage::Kind::request) break;
            std::optional<Pending> handlers;
            {
                std::lock_guard lock(mutex);
                auto it = pending.find(message->requestID);
                if (it != pending.end()) {
                    handlers = std::move(it->second);
                    pending.erase(it);
                }
            }
            if (!handlers) continue;  // answered already, or never asked
            if (message->kind == XPCMessage::Kind::reply) {
                handlers->onReply(*message);
            } else {
                handlers->onError(error(xpcConnectionInvalid, message->stringAt(0).value_or("")));
            }
        }
        std::map<std::uint64_t, Pending> lost;
        std::function<void()> onInterruption;
        {
            std::lock_guard lock(mutex);
            if (generation == gen && fd == sock) {
                fd = -1;
                if (!invalidated) {
                    lost.swap(pending);
                    onInterruption = interruptionHandler;
                }
            }
        }
        ::close(sock);
        for (auto& [id, p] : lost) p.onError(error(xpcConnectionInterrupted));
        if (onInterruption) onInterruption();
    }

    void invalidate() {
        std::map<std::uint64_t, Pending> lost;
        std::function<void()> onInvalidation;
        {
            std::lock_guard lock(mutex);
            if (invalidated) return;
            invalidated = true;
            // The reader sees the end of the stream, closes the socket and stops.
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
            lost.swap(pending);
            onInvalidation = std::move(invalidationHandler);
            interruptionHandler = nullptr;
        }
        for (auto& [id, p] : lost) p.onError(error(xpcConnectionInvalid));
        if (onInvalidation) onInvalidation();
    }
};

fs::Result<std::shared_ptr<XPCConnection>> XPCConnection::connect(XPCConnectionOptions options) {
    if (!isServiceName(options.serviceName)) {
        return Error::posix(EINVAL, "“" + options.serviceName + "” is not a service name.");
    }
    auto core = std::make_shared<Core>();
    core->options = std::move(options);
    {
        std::lock_guard lock(core->mutex);
        // A service that refuses this client closes the connection, as one that goes away does:
        // its requests then fail as interrupted.
        if (auto opened = core->openLocked(); !opened && opened.errorCode() != ECONNRESET) return opened.error();
    }
    return std::shared_ptr<XPCConnection>(new XPCConnection(std::move(core)));
}

XPCConnection::~XPCConnection() { core_->invalidate(); }

const std::string& XPCConnection::serviceName() const { return core_->options.serviceName; }

void XPCConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(core_->mutex);
    if (!core_->invalidated) core_->interruptionHandler = std::move(handler);
}

void XPCConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(core_->mutex);
    if (!core_->invalidated) core_->invalidationHandler = std::move(handler);
}

void XPCConnection::send(std::string selector, std::vector<XPCValue> arguments, ReplyHandler onReply,
                         ErrorHandler onError) {
    XPCMessage request{XPCMessage::Kind::request, 0, std::move(selector), std::move(arguments)};
    std::optional<Error> failure;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->invalidated) {
            failure = core_->error(xpcConnectionInvalid);
        } else if (core_->fd < 0) {
            if (auto opened = core_->openLocked(); !opened) failure = core_->error(xpcConnectionInterrupted);
        }
        if (!failure) {
            request.requestID = core_->nextID++;
            auto payload = request.encode();
            if (!payload) {
                failure = core_->error(xpcConnectionInvalid, "the request is too large");
            } else {
                core_->pending.emplace(request.requestID, Core::Pending{std::move(onReply), onError});
                // A failed write means the service went away: the reader then fails this request
                // with the others as an interruption.
                (void)writeFrame(core_->fd, *payload);
            }
        }
    }
    if (failure) onError(*failure);
}

void XPCConnection::invalidate() { core_->invalidate(); }

bool XPCConnection::isInvalidated() const {
    std::lock_guard lock(core_->mutex);
    return core_->invalidated;
}

}  // namespace pelko::platform
