#include "platform/xpc/XPCListener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <new>
#include <system_error>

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
        /// Wakes the connection's thread when its last request is answered, and when a connection
        /// of its user waits for one of its user's to end; -1 when none could be made (the thread
        /// then looks only as it reads or closes).
        int wakeFd = -1;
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
            bool idle = false;
            {
                std::lock_guard lock(countMutex);
                lastAnswered = steadyNow();
                idle = --unanswered == 0;
            }
            countChanged.notify_all();
            if (idle) wakeUp();
        }
        void wakeUp() const {
            const std::uint64_t one = 1;
            if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
        }
        /// The number unanswered and when the last answer went.
        std::pair<std::size_t, std::int64_t> counts() {
            std::lock_guard lock(countMutex);
            return {unanswered, lastAnswered};
        }
        ~Writer() {
            if (fd >= 0) ::close(fd);
            if (wakeFd >= 0) ::close(wakeFd);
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
    bool preferred = false;
    /// Ending, idle, to make room for a connection of its user that waits (under `mutex_`).
    bool makingWay = false;
    /// How many of its user's connections had come to wait beyond the share when its peer had
    /// answered the word (under `mutex_`): one that came after finds it silent for nothing.
    std::uint64_t waitersBeforeAnswer = 0;
    /// When its peer answered the word (under `mutex_`).
    std::chrono::steady_clock::time_point answeredAt{};
    std::thread thread;
    std::atomic<bool> finished{false};
};

/// An accepted connection that waits for room in its user's share, for a slot, or for its user's
/// next check.
struct XPCListener::Waiting {
    int fd = -1;
    uid_t user = static_cast<uid_t>(-1);
    bool preferred = false;
    bool inShare = false;  ///< false: it waits for one of its user's connections to end
    bool cameAgain = false;  ///< counted as come anew, halfway to its limit
    std::chrono::steady_clock::time_point since{};  ///< when it was taken from the backlog
};

/// What a user holds and may do: its connections, whether it is preferred, and when its next check
/// may start (the checks it may make at once use the time up to there: each moves it one interval
/// later).
struct XPCListener::UserShare {
    std::size_t held = 0;       ///< in its share: waiting for a slot or a check, checked or served
    std::size_t beyond = 0;     ///< waiting for one of those to end
    std::size_t makingWay = 0;  ///< of those served, the idle ones ending for them
    std::uint64_t cameToWait = 0;  ///< connections that ever went to wait beyond the share
    bool preferred = false;
    std::chrono::steady_clock::time_point nextCheck{};

    /// Whether nothing of the user needs remembering any longer.
    bool forgettable(std::chrono::steady_clock::time_point now) const {
        return held == 0 && beyond == 0 && nextCheck <= now;
    }
};

namespace {

/// How long the acceptor pauses when the service has no descriptor or memory for another
/// connection: what waits in the backlog is taken once there is again.
constexpr auto resourcePause = std::chrono::milliseconds(50);

/// At most this many connections are taken from the backlog at once before the waiting ones are
/// seen to, so a flood of connections holds up no one already accepted.
constexpr int acceptBurst = 64;

/// After each round the acceptor rests this many times as long as the round kept it busy: a flood
/// of connections gets at most two fifths of a processor from it, and a client waiting for room
/// in the backlog is woken at the next round, when many connections are taken at once.
constexpr double restPerBusy = 1.5;

std::chrono::nanoseconds threadCPUTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

bool isOutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

/// Whether poll's answer says the peer closed the connection: it gave up. One that only shut down
/// its writing side (as many clients do after their last request) still waits for its answers.
bool hasClosed(short revents) { return (revents & (POLLHUP | POLLERR)) != 0; }

/// The descriptors this process may have open; a limit the kernel does not state counts as the
/// usual 1024.
std::size_t descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
}

}  // namespace

fs::Result<std::unique_ptr<XPCListener>> XPCListener::listen(XPCListenerOptions options, RequestHandler handler) {
    if (!isServiceName(options.serviceName)) {
        return Error::posix(EINVAL, "“" + options.serviceName + "” is not a service name.");
    }
    if (!options.maximumWaiting) options.maximumWaiting = descriptorLimit() / 4;
    if (!options.waitingKeptForPreferredUsers) {
        options.waitingKeptForPreferredUsers = options.isPreferredUser ? *options.maximumWaiting / 4 : 0;
    }
    options.waitingKeptForPreferredUsers = std::min(*options.waitingKeptForPreferredUsers, *options.maximumWaiting);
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
    // Non-blocking: the acceptor takes what the backlog holds and then waits for more.
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int err = errno;
        ::unlinkat(folderFd, name.c_str(), 0);
        ::close(sock);
        ::close(folderFd);
        return Error::posix(err);
    }
    try {
        return std::unique_ptr<XPCListener>(new XPCListener(std::move(options), std::move(handler), folderFd, sock, wake));
    } catch (const std::system_error& e) {
        // No thread to accept with: the listener cannot start.
        ::unlinkat(folderFd, name.c_str(), 0);
        ::close(sock);
        ::close(wake);
        ::close(folderFd);
        return Error::posix(e.code().value(), "Could not start listening on “" + options.serviceName + "”.");
    }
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
    wake();
    acceptor_.join();
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& c : connections) ::shutdown(c->writer->fd, SHUT_RDWR);
    for (auto& c : connections) {
        if (c->thread.joinable()) c->thread.join();
    }
    for (const auto& w : waiting_) ::close(w.fd);
    ::unlinkat(folderFd_, socketName_.c_str(), 0);
    ::close(socketFd_);
    ::close(wakeFd_);
    ::close(folderFd_);
}

std::string XPCListener::socketPath() const { return options_.socketFolder + "/" + socketName_; }

void XPCListener::wake() {
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void XPCListener::acceptLoop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point pausedUntil{};
    std::vector<pollfd> fds;
    while (!stopping_) {
        const auto busySince = threadCPUTime();
        reapFinished();
        takeIntoShares();
        const auto next = startWaiting();
        const auto now = Clock::now();
        const bool paused = now < pausedUntil;
        // Each waiting connection is watched too: one whose client closed it (it gave up) gives
        // its place back at once, unchecked. (The kernel reports a close whatever is asked.)
        fds.assign({{wakeFd_, POLLIN, 0}, {socketFd_, static_cast<short>(paused ? 0 : POLLIN), 0}});
        for (const auto& w : waiting_) fds.push_back({w.fd, 0, 0});
        std::optional<Clock::duration> wait = next;
        if (paused && (!wait || pausedUntil - now < *wait)) wait = pausedUntil - now;
        const int timeout = wait ? static_cast<int>(std::clamp<std::int64_t>(
                                       std::chrono::ceil<std::chrono::milliseconds>(*wait).count(), 1, 60'000))
                                 : -1;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR || errno == ENOMEM) continue;
            return;
        }
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (stopping_) return;
        std::size_t i = 2;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++i) {
            if (!hasClosed(fds[i].revents)) {
                ++it;
                continue;
            }
            it = dropWaiting(it);
        }
        if ((fds[1].revents & POLLIN) != 0) {
            if (!acceptWaiting()) {
                pausedUntil = Clock::now() + resourcePause;
            } else {
                const auto busy = threadCPUTime() - busySince;
                pausedUntil = std::max(pausedUntil, Clock::now() + std::chrono::duration_cast<Clock::duration>(busy * restPerBusy));
            }
        }
    }
}

bool XPCListener::acceptWaiting() {
    for (int taken = 0; taken < acceptBurst && !stopping_; ++taken) {
        const int client = ::accept4(socketFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            admit(client);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return !isOutOfResources(errno);
    }
    return true;
}

void XPCListener::admit(int client) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        ::close(client);
        return;
    }
    const uid_t user = cred.uid;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        known = users_.count(user) != 0;
    }
    // Asked outside the lock (it may read the user database), and only for a user holding nothing.
    const auto isPreferred = [&] { return options_.isPreferredUser && options_.isPreferredUser(user); };
    const bool preferred = !known && isPreferred();
    try {
        std::lock_guard lock(mutex_);
        auto [entry, added] = users_.try_emplace(user);
        auto& share = entry->second;
        // A user whose last connection ended meanwhile is asked about anew.
        if (added) share.preferred = known ? isPreferred() : preferred;
        // Behind those of its user already waiting beyond the share, even where a place has just
        // been freed: they take it first, in the order they came.
        const bool inShare = share.beyond == 0 && share.held < options_.maximumConnectionsPerUser;
        // Past the connections its user may have waiting, or all users together, it is closed
        // before anything is asked of its peer: each costs the service a descriptor. Places are
        // kept for the preferred users.
        const auto others = waiting_.size() - waitingPreferred_;
        const bool room = waiting_.size() < *options_.maximumWaiting &&
                          (share.preferred || others < *options_.maximumWaiting - *options_.waitingKeptForPreferredUsers);
        if (!room || (!inShare && share.beyond >= options_.maximumWaitingPerUser)) {
            if (share.held == 0 && share.beyond == 0) users_.erase(entry);
            ::close(client);
            return;
        }
        waiting_.push_back({.fd = client,
                            .user = user,
                            .preferred = share.preferred,
                            .inShare = inShare,
                            .since = std::chrono::steady_clock::now()});
        if (share.preferred) ++waitingPreferred_;
        ++(inShare ? share.held : share.beyond);
        if (!inShare) comeToWaitLocked(user, share);
    } catch (const std::bad_alloc&) {
        ::close(client);
    }
}

std::list<XPCListener::Waiting>::iterator XPCListener::dropWaiting(std::list<Waiting>::iterator waiting) {
    ::close(waiting->fd);
    if (waiting->preferred) --waitingPreferred_;
    {
        std::lock_guard lock(mutex_);
        releaseLocked(waiting->user, waiting->inShare);
    }
    return waiting_.erase(waiting);
}

void XPCListener::comeToWaitLocked(uid_t user, UserShare& share) {
    ++share.cameToWait;
    if (share.beyond <= share.makingWay) return;
    // An idle connection of its user makes room for it.
    for (const auto& c : connections_) {
        if (c->user == user) c->writer->wakeUp();
    }
}

void XPCListener::takeIntoShares() {
    const auto now = std::chrono::steady_clock::now();
    const auto limit = std::max(options_.waitLimit, std::chrono::milliseconds(1));
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // Its client has given up by now, or is about to: what it asked must not run later.
        if (now - it->since >= limit) {
            it = dropWaiting(it);
            continue;
        }
        if (!it->inShare) {
            std::lock_guard lock(mutex_);
            const auto share = users_.find(it->user);
            if (share != users_.end() && share->second.held < options_.maximumConnectionsPerUser) {
                it->inShare = true;
                --share->second.beyond;
                ++share->second.held;
            } else if (share != users_.end() && !it->cameAgain && now - it->since >= limit / 2) {
                // Connections of its user that answered the word after it came, and are silent since
                // (they came before it), have had time to speak: halfway to its limit it counts as
                // come anew.
                it->cameAgain = true;
                comeToWaitLocked(it->user, share->second);
            }
        }
        ++it;
    }
}

std::optional<std::chrono::steady_clock::duration> XPCListener::startWaiting() {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    std::optional<Clock::duration> next;
    const auto kept = std::min(options_.slotsKeptForPreferredUsers, options_.maximumConnections);
    // The preferred users' connections first, then everyone else's, each in the order they came.
    for (const bool preferredPass : {true, false}) {
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->preferred != preferredPass || !it->inShare) {
                ++it;
                continue;
            }
            std::shared_ptr<Connection> connection;
            {
                std::lock_guard lock(mutex_);
                if (active_ >= options_.maximumConnections ||
                    (!preferredPass && activeOthers_ >= options_.maximumConnections - kept)) {
                    break;
                }
                auto& share = users_[it->user];
                if (!preferredPass && options_.checkIntervalPerUser.count() > 0) {
                    // As many checks at once as the user may hold connections, then one an interval.
                    const auto burst = std::clamp<std::size_t>(options_.maximumConnectionsPerUser, 1, 64);
                    const auto allowance = options_.checkIntervalPerUser * static_cast<long>(burst - 1);
                    if (share.nextCheck - allowance > now) {
                        const auto until = share.nextCheck - allowance - now;
                        if (!next || until < *next) next = until;
                        ++it;
                        continue;
                    }
                    share.nextCheck = std::max(share.nextCheck, now) + options_.checkIntervalPerUser;
                }
                try {
                    connection = std::make_shared<Connection>();
                    connection->writer = std::make_shared<XPCReply::State::Writer>();
                    connection->writer->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                    connection->writer->writeLimit = options_.writeLimit;
                    connection->user = it->user;
                    connections_.push_back(connection);
                } catch (const std::bad_alloc&) {
                    connection.reset();
                }
                if (connection) {
                    connection->writer->fd = it->fd;
                    connection->preferred = it->preferred;
                    ++active_;
                    if (!it->preferred) ++activeOthers_;
                } else {
                    ::close(it->fd);
                    releaseLocked(it->user, true);
                }
            }
            if (it->preferred) --waitingPreferred_;
            it = waiting_.erase(it);
            if (!connection) continue;
            try {
                connection->thread = std::thread([this, connection] { serve(connection); });
            } catch (const std::system_error&) {
                // No thread for this connection now: it is closed, the others go on, and later
                // connections find threads again once there are.
                ::shutdown(connection->writer->fd, SHUT_RDWR);
                finish(connection);
            }
        }
    }
    // The acceptor wakes when the first of those still waiting has waited its limit, or half of it
    // beyond its user's share.
    const auto limit = std::max(options_.waitLimit, std::chrono::milliseconds(1));
    for (const auto& w : waiting_) {
        const auto waited = w.inShare || w.cameAgain ? limit : limit / 2;
        const auto until = std::max(w.since + waited - now, Clock::duration::zero());
        if (!next || until < *next) next = until;
    }
    return next;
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
    for (auto& c : done) {
        if (c->thread.joinable()) c->thread.join();
    }
    // Users holding nothing whose checks have caught up are forgotten.
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(users_, [&](const auto& entry) { return entry.second.forgettable(now); });
}

void XPCListener::releaseLocked(uid_t user, bool inShare) {
    const auto it = users_.find(user);
    if (it == users_.end()) return;
    auto& count = inShare ? it->second.held : it->second.beyond;
    if (count > 0) --count;
    // A user holding nothing whose checks have caught up is forgotten; one still limited is kept.
    if (it->second.forgettable(std::chrono::steady_clock::now())) users_.erase(it);
}

void XPCListener::hasAnswered(Connection& connection) {
    std::lock_guard lock(mutex_);
    connection.answeredAt = std::chrono::steady_clock::now();
    if (const auto it = users_.find(connection.user); it != users_.end()) {
        connection.waitersBeforeAnswer = it->second.cameToWait;
    }
}

XPCListener::MakingWay XPCListener::makesWay(Connection& connection, bool heard) {
    std::lock_guard lock(mutex_);
    const auto it = users_.find(connection.user);
    if (connection.makingWay || it == users_.end() || it->second.beyond <= it->second.makingWay) return {};
    if (!heard) {
        // A client sends its first request as soon as it has answered the word: one that answered
        // before a connection of its user came to wait, and is silent since, holds its place for
        // nothing; one that answered only after is not closed before its request could come.
        if (it->second.cameToWait == connection.waitersBeforeAnswer) return {};
        // A busy machine may hold an honest client back between its answer and its request: it
        // is silent for nothing only once it has had a while to send it.
        const auto grace = std::min(options_.frameLimit, options_.waitLimit / 4);
        const auto silent = std::chrono::steady_clock::now() - connection.answeredAt;
        if (silent < grace) {
            return {.askAgainIn = std::chrono::ceil<std::chrono::milliseconds>(grace - silent)};
        }
    }
    connection.makingWay = true;
    ++it->second.makingWay;
    return {.now = true};
}


namespace {

enum class Awaited { frame, idle, makingWay, closed };

/// Whether the peer's next frame has begun to arrive.
bool hasPending(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

/// Waits until the peer has written something, or, with none of its requests unanswered, until
/// the idle limit has passed or the connection makes way for another (`makesWay` says whether it
/// does, and is asked again each time the thread is woken or when it says; a peer that has
/// written is not idle).
Awaited awaitFrame(int fd, XPCReply::State::Writer& writer, std::int64_t lastFrame, std::chrono::milliseconds idle,
                   const std::function<XPCListener::MakingWay()>& makesWay) {
    for (;;) {
        std::int64_t wait = idle.count();
        const auto [unanswered, lastAnswered] = writer.counts();
        if (unanswered == 0) {
            std::optional<std::chrono::milliseconds> askAgainIn;
            if (!hasPending(fd)) {
                const auto way = makesWay();
                if (way.now) return Awaited::makingWay;
                askAgainIn = way.askAgainIn;
            }
            wait = std::max(lastFrame, lastAnswered) + idle.count() - steadyNow();
            if (wait <= 0) return Awaited::idle;
            if (askAgainIn) wait = std::min<std::int64_t>(wait, askAgainIn->count());
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {writer.wakeFd, POLLIN, 0}};
        int ready = ::poll(p, 2, static_cast<int>(std::clamp<std::int64_t>(wait, 1, 60'000)));
        if (ready < 0 && errno != EINTR) return Awaited::closed;
        if (ready <= 0) continue;
        // A peer that speaks is not idle, whatever woke the thread too.
        if (p[0].revents != 0) return (p[0].revents & POLLIN) != 0 ? Awaited::frame : Awaited::closed;
        std::uint64_t count = 0;
        (void)!::read(writer.wakeFd, &count, sizeof count);
    }
}

/// Whether the peer has closed the connection: a client that gives up drops it.
bool hasHungUp(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && hasClosed(p.revents);
}

}  // namespace

bool XPCReply::isAwaited() const { return state_ && !hasHungUp(state_->writer->fd); }

namespace {

/// Waits until every request handed over is answered, unless the client closes the connection
/// (nobody is left to take the answers) or the listener stops first.
void awaitAnswers(int fd, XPCReply::State::Writer& writer, const std::atomic<bool>& stopping) {
    std::unique_lock lock(writer.countMutex);
    while (writer.unanswered > 0 && !stopping && !hasHungUp(fd)) {
        writer.countChanged.wait_for(lock, std::chrono::milliseconds(100));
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
    try {
        converse(*connection);
    } catch (...) {
        // No memory for this connection: it is closed, and the others go on.
    }
    ::shutdown(connection->writer->fd, SHUT_RDWR);
    finish(connection);
}

void XPCListener::converse(Connection& connection) {
    auto& writer = *connection.writer;
    const int fd = writer.fd;
    auto peer = XPCPeer::ofSocket(fd);
    const auto idle = std::max(options_.idleLimit, std::chrono::milliseconds(1));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    if (!peer || !options_.shouldAccept || !options_.shouldAccept(*peer)) return;
    // Bytes written before the check may come from code that ran before the peer became what was
    // checked (an exec), and a write begun then may go on after any discard: the first frame read
    // must give back the value of this word, which nothing could write before the word went.
    discardPending(fd);
    const auto value = freshSpeakingValue();
    if (!value) return;
    const SenderCheck sameProcess = [&](const ucred& sender) { return sender.pid == peer->pid && peer->isUnchanged(); };
    std::string payload;
    writer.writeOrClose(maySpeak(*value));
    if (readFrame(fd, payload, value->size(), &sameProcess, std::chrono::steady_clock::now() + options_.frameLimit) !=
            ReadOutcome::frame ||
        payload != *value) {
        return;
    }
    std::int64_t lastFrame = steadyNow();
    hasAnswered(connection);
    bool heard = false;
    const auto makesWayNow = [&] { return makesWay(connection, heard); };
    while (!stopping_ && awaitRoom(writer, std::max<std::size_t>(options_.maximumUnanswered, 1), stopping_)) {
        const auto awaited = awaitFrame(fd, writer, lastFrame, idle, makesWayNow);
        if (awaited == Awaited::idle || awaited == Awaited::makingWay) {
            // Nothing is read from here on, so whatever the client sends now is unserved and it
            // may send it again elsewhere.
            writer.writeOrClose(lastWord);
            return;
        }
        if (awaited != Awaited::frame) return;
        // A frame that has begun must be whole in time: a trickling peer holds no slot for long.
        const auto outcome = readFrame(fd, payload, XPCMessage::maxSize, &sameProcess,
                                       std::chrono::steady_clock::now() + options_.frameLimit);
        if (outcome == ReadOutcome::endOfStream) {
            // The client wrote its last request and shut down its writing side: the answers
            // still due go out before the connection closes.
            awaitAnswers(fd, writer, stopping_);
            return;
        }
        if (outcome != ReadOutcome::frame) return;
        lastFrame = steadyNow();
        auto request = XPCMessage::decode(payload);
        // A peer that speaks nonsense loses its connection; other connections go on.
        if (!request || request->kind != XPCMessage::Kind::request) return;
        if (options_.shouldServe && !options_.shouldServe(*peer)) return;
        // A request whose client gave up (it waited behind a long one, or the peer's check took
        // long) has been reported as failed: it never runs. Looked at after every check.
        if (hasHungUp(fd)) return;
        heard = true;
        auto state = std::make_shared<XPCReply::State>();
        state->writer = connection.writer;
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

void XPCListener::finish(const std::shared_ptr<Connection>& connection) {
    {
        std::lock_guard lock(mutex_);
        --active_;
        if (!connection->preferred) --activeOthers_;
        if (connection->makingWay) {
            if (const auto it = users_.find(connection->user); it != users_.end() && it->second.makingWay > 0) {
                --it->second.makingWay;
            }
        }
        releaseLocked(connection->user, true);
        connection->finished = true;
    }
    // The acceptor may start a connection that waits for this slot or for room in its user's share.
    wake();
}

}  // namespace pelko::platform
