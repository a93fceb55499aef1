// XPCListener: the service side of the helper transport: accepts clients on a Unix-domain socket
// named after the service, checks each peer, and hands requests to a handler one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/Folder.hpp"
#include "platform/fs/Result.hpp"
#include "platform/xpc/XPCMessage.hpp"
#include "platform/xpc/XPCPeer.hpp"

namespace pelko::platform {

/// Where service sockets live: "<folder>/<service name>.sock", a Mac path below the root.
inline constexpr const char* defaultXPCSocketFolder = "/var/run/pelko";

/// The one answer to a request. Copies share it; the first send wins. When the last copy goes
/// without a send, the transport answers with a failure, so a client never waits for nothing.
class XPCReply {
public:
    struct State;
    explicit XPCReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void send(std::vector<XPCValue> values) const;
    /// Whether the client still holds the connection: false once it has closed it (a client that
    /// gives up on a call drops its connection). A handler that changes something looks here last,
    /// just before it begins, so that nothing its client gave up on is begun.
    bool isAwaited() const;

private:
    std::shared_ptr<State> state_;
};

struct XPCListenerOptions {
    std::string serviceName;                          ///< plain name, e.g. "io.munvo.pelko.helper"
    std::string socketFolder = defaultXPCSocketFolder;  ///< Mac path; tests point it elsewhere
    /// The socket folder, already opened and checked by the caller (a private folder); the socket
    /// is then bound through its descriptor and `socketFolder` only names it.
    const fs::Folder* folder = nullptr;
    /// Asked once per connection before any of its requests is read; a refused peer's connection
    /// is closed unanswered. Required: a listener without one accepts nobody. Whatever the peer
    /// wrote before it was accepted is never served, and every later frame must come from that
    /// very process, else the connection is closed with the frame unserved.
    std::function<bool(const XPCPeer&)> shouldAccept = nullptr;
    /// Asked again about the accepted peer as each of its requests arrives, before it is served;
    /// false closes the connection with the request unserved. None: the acceptance holds. (A
    /// request whose client has closed the connection by the time this has answered is never
    /// served either: the client gave up on it. One that only shut down its writing side still
    /// has every request served and answered.)
    std::function<bool(const XPCPeer&)> shouldServe = nullptr;
    /// Connections checked or served at once, each on a thread of its own; further clients wait,
    /// accepted and unchecked, until one ends, so no client can make the service start threads
    /// without limit.
    std::size_t maximumConnections = 32;
    /// Connections of one user at once, waiting for a slot or a check, being checked or served, so
    /// that no user can take every slot. A further one of that user waits, unchecked, until one of
    /// them ends, and is then taken in the order it came; meanwhile one of them that is idle ends
    /// (see `idleLimit`) to make room for it. None by default: a service for its own user has one
    /// user.
    std::size_t maximumConnectionsPerUser = std::numeric_limits<std::size_t>::max();
    /// Connections of one user that may wait so beyond its share; a further one is closed at once,
    /// unchecked: each costs the service a descriptor, and running out would keep it from taking
    /// anyone's connections.
    std::size_t maximumWaitingPerUser = 16;
    /// Connections of all users together that may wait (for room in their user's share, a slot or
    /// a check); a further one is closed at once, unchecked, so that many users together cannot
    /// use up the service's descriptors either. None: a quarter of the descriptors the process may
    /// have open as it starts listening, which leaves the rest to the connections it serves and
    /// their work.
    std::optional<std::size_t> maximumWaiting = std::nullopt;
    /// Of `maximumWaiting`, the places only preferred users' connections may take: others waiting
    /// in all the places they may still leave them room. None: a quarter of them when there are
    /// preferred users.
    std::optional<std::size_t> waitingKeptForPreferredUsers = std::nullopt;
    /// A connection that has waited this long for its turn (for room in its user's share, for a
    /// slot or for its user's next check) is closed unchecked, having served nothing: its client
    /// has given up by then, or is about to, and a request reported as failed must never run
    /// later. Below every client's own limit, that of the connection's acceptance included.
    std::chrono::milliseconds waitLimit = std::chrono::seconds(20);
    /// Users whose connections are taken before everyone else's and may use the slots kept for
    /// them; asked once for a user with no connection (it may read the user database). None: all
    /// users alike.
    std::function<bool(uid_t)> isPreferredUser = nullptr;
    /// Of `maximumConnections`, the slots only preferred users' connections may take, so that
    /// others holding all they may still leave them served.
    std::size_t slotsKeptForPreferredUsers = 0;
    /// A user who is not preferred has its connections checked at most once per this interval,
    /// after a first burst of its share: one who connects again and again costs the service
    /// little, and the others are served meanwhile. Zero: no limit.
    std::chrono::milliseconds checkIntervalPerUser{0};
    /// A connection closes after this long without a frame; never while one of its requests is
    /// unanswered (sizing may take minutes). It says so first, and serves nothing after: a client
    /// sends a request that crossed the close again, on a new connection. One that has none
    /// unanswered closes so at once while a connection of its user waits beyond the user's share;
    /// one that has had no request only if its peer answered the word before that one came (or
    /// before that one had waited half its `waitLimit`) and has been silent since for the lesser
    /// of `frameLimit` and a quarter of `waitLimit`.
    std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
    /// How long a whole frame may take to arrive once its first byte has (and the first frame, the
    /// client's answer to the word, once the word went); a slower peer is closed.
    std::chrono::milliseconds frameLimit = std::chrono::seconds(5);
    /// How long the peer may take to take a reply; a peer that does not read is closed.
    std::chrono::milliseconds writeLimit = std::chrono::seconds(5);
    /// Requests of one connection handed to the handler and not yet answered; no further frame is
    /// read until one is answered.
    std::size_t maximumUnanswered = 8;
    /// The socket's permission bits: by default every user may connect and the peer check decides;
    /// a service for its own user only keeps the others from connecting at all.
    std::uint32_t socketMode = 0666;
};

class XPCListener {
public:
    /// Whether an idle connection ends now to make room, or when to ask again.
    struct MakingWay {
        bool now = false;
        std::optional<std::chrono::milliseconds> askAgainIn = std::nullopt;
    };

    /// Runs on the connection's own thread, one request after another per connection.
    using RequestHandler = std::function<void(const XPCPeer& peer, const XPCMessage& request, XPCReply reply)>;

    /// Binds the socket (replacing a stale one) and starts accepting. Errors: a bad service name,
    /// an unusable folder, a socket that cannot be bound.
    static fs::Result<std::unique_ptr<XPCListener>> listen(XPCListenerOptions options, RequestHandler handler);

    /// Stops accepting, closes every connection and waits for their handlers; removes the socket.
    ~XPCListener();
    XPCListener(const XPCListener&) = delete;
    XPCListener& operator=(const XPCListener&) = delete;

    /// The socket's Mac path.
    std::string socketPath() const;

private:
    struct Connection;
    struct Waiting;
    struct UserShare;
    XPCListener(XPCListenerOptions options, RequestHandler handler, int folderFd, int socketFd, int wakeFd);
    void acceptLoop();
    /// Takes what the backlog holds now; false when the service must pause (it has no descriptor
    /// or memory for another connection).
    bool acceptWaiting();
    void admit(int client);
    /// Closes a waiting connection and gives back its place; the next one.
    std::list<Waiting>::iterator dropWaiting(std::list<Waiting>::iterator waiting);
    /// Closes the connections that have waited their limit, and takes those waiting beyond their
    /// user's share into it where it has room, in the order they came; one still beyond it halfway
    /// to its limit counts as come anew.
    void takeIntoShares();
    /// Counts a connection of the user as come to wait beyond its share, and wakes the user's
    /// connections to make room for it; the caller holds `mutex_`.
    void comeToWaitLocked(uid_t user, UserShare& share);
    /// Starts the waiting connections that may start now; the time until the next one may or the
    /// first has waited its limit, or none when nothing waits.
    std::optional<std::chrono::steady_clock::duration> startWaiting();
    void serve(const std::shared_ptr<Connection>& connection);
    /// Checks the peer and serves its requests until the connection ends.
    void converse(Connection& connection);
    void reapFinished();
    void finish(const std::shared_ptr<Connection>& connection);
    /// Gives back a place of the user's, in its share or beyond it; the caller holds `mutex_`.
    void releaseLocked(uid_t user, bool inShare);
    /// Notes that the connection's peer has answered the word: its first request comes next.
    void hasAnswered(Connection& connection);
    /// Whether the idle connection ends to make room for one of its user's waiting beyond the
    /// share (then it counts as doing so); one that has not `heard` a request does so only for a
    /// connection that came to wait after its peer answered the word, and only once its peer has
    /// had a while since to send its first request (until then, when to ask again).
    MakingWay makesWay(Connection& connection, bool heard);
    void wake();

    XPCListenerOptions options_;
    RequestHandler handler_;
    int folderFd_;
    int socketFd_;
    int wakeFd_;
    std::string socketName_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<std::shared_ptr<Connection>> connections_;
    /// Accepted connections not yet checked, in the order they came, those beyond their user's
    /// share included (only the acceptor changes it).
    std::list<Waiting> waiting_;
    std::size_t waitingPreferred_ = 0;  ///< of them, connections of preferred users
    std::size_t active_ = 0;
    std::size_t activeOthers_ = 0;  ///< of them, connections of users who are not preferred
    std::map<uid_t, UserShare> users_;
    std::atomic<bool> stopping_{false};
};

}  // namespace pelko::platform
