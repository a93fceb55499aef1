#include "platform/xpc/XPCConnection.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/JoinUnlessCurrent.hpp"
#include "platform/xpc/detail/Socket.hpp"

namespace pelko::platform {

using namespace xpc_detail;

namespace xpc_detail {

/// A socket shared by the connection and its threads: closed once the last of them lets it go,
/// so no thread ever writes to a number that was closed and given to another file meanwhile.
struct SharedSocket {
    int fd;
    explicit SharedSocket(int f) : fd(f) {}
    ~SharedSocket() { ::close(fd); }
    SharedSocket(const SharedSocket&) = delete;
    SharedSocket& operator=(const SharedSocket&) = delete;
};

}  // namespace xpc_detail

namespace {

/// Connects without waiting for room in the service's backlog: 0, EAGAIN (no room yet) or an error.
int connectNow(int sock, const sockaddr_un& addr) {
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
    return errno == EINPROGRESS ? EAGAIN : errno;
}

void setBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

/// Connects, waiting up to `wait` for room in the service's backlog: 0, EAGAIN (still no room) or
/// an error. The kernel wakes a waiting connect as the service takes a connection, so a client
/// that waits finds room even while others keep the backlog full by trying again and again.
int connectWaiting(int sock, const sockaddr_un& addr, std::chrono::milliseconds wait) {
    const auto ms = std::max<std::int64_t>(wait.count(), 1);
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setBlocking(sock, true);
    const int connected = connectNow(sock, addr);
    const timeval none{};
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return connected == EINTR ? EAGAIN : connected;
}

}  // namespace

/// Shared with the connection's thread. The thread is told to stop and waited for when the
/// connection is invalidated (its handle's end invalidates it), so nothing of the connection runs
/// on once its owner has let it go: a check of the service still under way when its caller gave up
/// would otherwise go on reading process-wide state that the program's end destroys.
struct XPCConnection::Core : std::enable_shared_from_this<Core> {
    struct Pending {
        ReplyHandler onReply;
        ErrorHandler onError;
        std::string frame;
        bool written = false;
    };
    /// One attempt at the service, on the socket the attempt's connect began on.
    struct Attempt {
        std::shared_ptr<SharedSocket> socket;
        std::uint64_t generation = 0;
        int folderFd = -1;  ///< the service folder, open while the attempt may still connect through it
        sockaddr_un address{};
        bool needsConnect = false;
        bool needsCheck = false;
    };

    XPCConnectionOptions options;
    std::mutex mutex;
    /// The socket of the current attempt or connection; none until a request needs one.
    std::shared_ptr<SharedSocket> socket;
    bool accepted = false;  ///< the service said this client may speak on `socket`
    std::uint64_t generation = 0;
    std::uint64_t nextID = 1;
    bool invalidated = false;
    std::map<std::uint64_t, Pending> pending;
    std::function<void()> interruptionHandler;
    std::function<void()> invalidationHandler;
    /// Frames go out one at a time; held only while writing, never with `mutex`.
    std::mutex writeMutex;
    /// The thread that connects, checks the service, awaits its word and reads its replies, one
    /// attempt after another; made at the first attempt.
    std::thread worker;
    /// The worker's id, set as it is made (under `mutex`) and never changed after, unlike
    /// `worker`, which the wait for it clears (under `joinMutex`).
    std::thread::id workerID;
    /// The attempt the worker takes up next, and the worker's wake-up (both under `mutex`).
    std::optional<Attempt> next;
    std::condition_variable attemptReady;
    /// Cancelled at the invalidation: the current task's token of a check of the service on the
    /// worker, so one that looks at it stops early.
    CancellationToken stop = CancellationToken::make();
    /// Held while the worker is waited for, so every caller of invalidate() returns only once it
    /// has ended.
    std::mutex joinMutex;

    ~Core() {
        if (next) ::close(next->folderFd);
        // The worker lets go of the core last of all: when that was the last hold, this runs on it.
        joinUnlessCurrent(worker);
    }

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

    bool satisfiesRequirement(int sock) const {
        if (!options.serviceRequirement) return true;
        auto peer = XPCPeer::ofSocket(sock);
        return peer && options.serviceRequirement(*peer);
    }

    /// The check on the worker: one that looks at the current task stops once the connection is
    /// invalidated, and a check that stopped so admits nothing.
    bool satisfiesRequirementUnlessStopped(int sock) const {
        ScopedCurrentCancellation cancellable(stop);
        try {
            return satisfiesRequirement(sock);
        } catch (const CancellationError&) {
            return false;
        }
    }

    /// Starts an attempt on a new socket; its acceptance is awaited on the worker. With
    /// `checkNow`, a connect that succeeds at once has the service's requirement checked here.
    /// The caller holds `mutex` (or is the only one who knows the core).
    fs::Result<void> openLocked(bool checkNow) {
        auto folder = openServiceFolder(options.socketFolder, false);
        if (!folder) return folder.error();
        int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (sock < 0) {
            int err = errno;
            ::close(*folder);
            return Error::posix(err);
        }
        const auto addr = addressIn(*folder, options.serviceName + ".sock");
        const int connected = connectNow(sock, addr);
        if (connected != 0 && connected != EAGAIN) {
            ::close(sock);
            ::close(*folder);
            return Error::posix(connected);
        }
        const bool checked = connected == 0 && checkNow;
        if (checked && !satisfiesRequirement(sock)) {
            ::close(sock);
            ::close(*folder);
            return Error::posix(EPERM, "The service " + options.serviceName + " failed its requirement.");
        }
        if (!worker.joinable()) {
            try {
                worker = std::thread([self = shared_from_this()] { self->work(); });
                workerID = worker.get_id();
            } catch (const std::system_error& e) {
                ::close(sock);
                ::close(*folder);
                return Error::posix(e.code().value(), "No thread to connect to " + options.serviceName + " on.");
            }
        }
        // The folder stays open while the attempt may still connect through it.
        auto shared = std::make_shared<SharedSocket>(sock);
        socket = shared;
        accepted = false;
        next = Attempt{shared, ++generation, *folder, addr, connected == EAGAIN, !checked};
        attemptReady.notify_one();
        return {};
    }

    /// The worker: takes up each attempt as it is made, until the connection is invalidated.
    void work() {
        for (;;) {
            Attempt a;
            {
                std::unique_lock lock(mutex);
                attemptReady.wait(lock, [&] { return invalidated || next.has_value(); });
                if (invalidated) return;
                a = std::move(*next);
                next.reset();
            }
            attempt(a.socket, a.generation, a.folderFd, a.address, a.needsConnect, a.needsCheck);
        }
    }

    /// Waits until the worker has ended. Not from the worker itself.
    void awaitWorker() {
        std::lock_guard lock(joinMutex);
        if (worker.joinable()) worker.join();
    }

    /// Whether the attempt of `gen` is still the current one.
    bool isCurrent(std::uint64_t gen) {
        std::lock_guard lock(mutex);
        return !invalidated && generation == gen;
    }

    /// Connects (when the backlog had no room), checks the service and awaits its word, all by the
    /// acceptance deadline; then sends what waited and reads replies.
    void attempt(std::shared_ptr<SharedSocket> shared, std::uint64_t gen, int folderFd, sockaddr_un addr,
                 bool needsConnect, bool needsCheck) {
        const int sock = shared->fd;
        const auto deadline =
            std::chrono::steady_clock::now() + std::max(options.acceptanceTimeout, std::chrono::milliseconds(1));
        bool ok = true;
        // In slices, so an invalidation ends the wait soon.
        while (needsConnect && ok) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int connected = connectWaiting(sock, addr, std::min(left, std::chrono::milliseconds(100)));
            needsConnect = connected == EAGAIN;
            ok = connected == 0 || (needsConnect && std::chrono::steady_clock::now() < deadline && isCurrent(gen));
        }
        ::close(folderFd);
        if (ok) setBlocking(sock, true);
        ok = ok && (!needsCheck || satisfiesRequirementUnlessStopped(sock));
        // Nothing is sent before the service has checked this client and said so, and the first
        // frame gives back the value its word carried: the service reads nothing else first.
        std::string word;
        ok = ok && readFrame(sock, word, maySpeakSize, nullptr, deadline) == ReadOutcome::frame;
        const auto value = ok ? spokenValue(word) : std::nullopt;
        ok = value && writeFrame(sock, *value);
        std::vector<std::string> waiting;
        {
            std::lock_guard lock(mutex);
            if (invalidated || generation != gen) return;
            if (ok) {
                accepted = true;
                for (auto& [id, p] : pending) {
                    if (p.written) continue;
                    p.written = true;
                    waiting.push_back(p.frame);
                }
            }
        }
        if (!ok) return ended(shared, gen, false);
        {
            std::lock_guard lock(writeMutex);
            // A failed write means the service went away: the reader then fails the requests.
            for (const auto& frame : waiting) {
                if (!writeFrame(sock, frame)) break;
            }
        }
        readLoop(shared, gen);
    }

    void readLoop(const std::shared_ptr<SharedSocket>& shared, std::uint64_t gen) {
        std::string payload;
        for (;;) {
            auto outcome = readFrame(shared->fd, payload, XPCMessage::maxSize);
            if (outcome == ReadOutcome::frame && payload == lastWord) return ended(shared, gen, true);
            std::optional<XPCMessage> message;
            if (outcome == ReadOutcome::frame) message = XPCMessage::decode(payload);
            if (!message || message->kind == XPCMessage::Kind::request) break;
            std::optional<Pending> handlers;
            {
                std::lock_guard lock(mutex);
                auto it = pending.find(message->requestID);
                if (it != pending.end() && generation == gen) {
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
        ended(shared, gen, false);
    }

    /// The attempt or connection of `gen` is over. After the service's last word, the requests it
    /// left unread go out again on a new connection; otherwise they fail as interrupted.
    void ended(const std::shared_ptr<SharedSocket>& shared, std::uint64_t gen, bool closedAsIdle) {
        std::map<std::uint64_t, Pending> lost;
        std::function<void()> onInterruption;
        {
            std::lock_guard lock(mutex);
            if (generation == gen && socket == shared && !invalidated) {
                socket.reset();
                accepted = false;
                if (closedAsIdle && !pending.empty()) {
                    for (auto& [id, p] : pending) p.written = false;
                    if (!openLocked(false)) lost.swap(pending);
                } else {
                    lost.swap(pending);
                }
                onInterruption = interruptionHandler;
            }
        }
        ::shutdown(shared->fd, SHUT_RDWR);
        for (auto& [id, p] : lost) p.onError(error(xpcConnectionInterrupted));
        if (onInterruption) onInterruption();
    }

    /// Fails what is pending, tells the worker to stop and waits for it: every caller returns only
    /// once nothing of the connection runs any longer, except the worker itself (a handler of the
    /// connection invalidated it), which ends as soon as that handler returns. The worker waits
    /// for nobody here, not even for another caller that waits for it.
    void invalidate() {
        std::map<std::uint64_t, Pending> lost;
        std::function<void()> onInvalidation;
        bool first = false;
        bool onWorker = false;
        {
            std::lock_guard lock(mutex);
            onWorker = workerID == std::this_thread::get_id();
            if (!invalidated) {
                first = true;
                invalidated = true;
                // The worker sees the end of the stream, or its next look at the attempt, and stops.
                if (socket) ::shutdown(socket->fd, SHUT_RDWR);
                socket.reset();
                lost.swap(pending);
                onInvalidation = std::move(invalidationHandler);
                interruptionHandler = nullptr;
            }
        }
        if (first) {
            attemptReady.notify_all();
            stop.cancel();
            for (auto& [id, p] : lost) p.onError(error(xpcConnectionInvalid));
            if (onInvalidation) onInvalidation();
        }
        if (!onWorker) awaitWorker();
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
        if (auto opened = core->openLocked(true); !opened) return opened.error();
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
    std::shared_ptr<SharedSocket> writeNow;
    std::string frame;
    {
        std::lock_guard lock(core_->mutex);
        request.requestID = core_->nextID;
        auto payload = request.encode();
        if (core_->invalidated) {
            failure = core_->error(xpcConnectionInvalid);
        } else if (!payload) {
            failure = core_->error(xpcConnectionInvalid, "the request is too large");
        } else if (!core_->socket && !core_->openLocked(false)) {
            failure = core_->error(xpcConnectionInterrupted);
        } else {
            ++core_->nextID;
            // Before the service's word the request waits with the attempt, which sends it.
            const bool now = core_->accepted;
            if (now) {
                writeNow = core_->socket;
                frame = *payload;
            }
            core_->pending.emplace(request.requestID,
                                   Core::Pending{std::move(onReply), onError, std::move(*payload), now});
        }
    }
    if (failure) return onError(*failure);
    if (writeNow) {
        std::lock_guard lock(core_->writeMutex);
        // A failed write means the service went away: the reader then fails this request with the
        // others as an interruption.
        (void)writeFrame(writeNow->fd, frame);
    }
}

void XPCConnection::invalidate() { core_->invalidate(); }

bool XPCConnection::isInvalidated() const {
    std::lock_guard lock(core_->mutex);
    return core_->invalidated;
}

}  // namespace pelko::platform
