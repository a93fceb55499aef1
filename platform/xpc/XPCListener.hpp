// XPCListener: the service side of the helper transport: accepts clients on a Unix-domain socket
// named after the service, checks each peer, and hands requests to a handler one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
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
    /// wrote before it was accepted is dropped, and every later frame must come from that very
    /// process, else the connection is closed with the frame unserved.
    std::function<bool(const XPCPeer&)> shouldAccept = nullptr;
    /// Asked again about the accepted peer as each of its requests arrives, before it is served;
    /// false closes the connection with the request unserved. None: the acceptance holds.
    std::function<bool(const XPCPeer&)> shouldServe = nullptr;
    /// Connections served at once; further clients wait in the backlog until one ends, so no
    /// client can make the service start threads without limit.
    std::size_t maximumConnections = 32;
    /// Connections of one user at once, being checked or served; a further one of that user is
    /// closed at once, so that no user can take every slot. None by default: a service for its own
    /// user has one user.
    std::size_t maximumConnectionsPerUser = std::numeric_limits<std::size_t>::max();
    /// A connection closes after this long without a frame; never while one of its requests is
    /// unanswered (sizing may take minutes). It says so first, and serves nothing after: a client
    /// sends a request that crossed the close again, on a new connection.
    std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
    /// How long a whole frame may take to arrive once its first byte has; a slower peer is closed.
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
    XPCListener(XPCListenerOptions options, RequestHandler handler, int folderFd, int socketFd, int wakeFd);
    void acceptLoop();
    void serve(const std::shared_ptr<Connection>& connection);
    void reapFinished();
    void finish(const std::shared_ptr<Connection>& connection);

    XPCListenerOptions options_;
    RequestHandler handler_;
    int folderFd_;
    int socketFd_;
    int wakeFd_;
    std::string socketName_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable slotFreed_;
    std::list<std::shared_ptr<Connection>> connections_;
    std::size_t active_ = 0;
    std::map<uid_t, std::size_t> activeByUser_;
    std::atomic<bool> stopping_{false};
};

}  // namespace pelko::platform
