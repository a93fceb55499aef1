// XPCConnection: the client side of the helper transport: one socket to a named service, requests
// with a reply handler and an error handler each, and interruption and invalidation reports.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Error.hpp"
#include "platform/fs/Result.hpp"
#include "platform/xpc/XPCListener.hpp"
#include "platform/xpc/XPCMessage.hpp"
#include "platform/xpc/XPCPeer.hpp"

namespace pelko::platform {

struct XPCConnectionOptions {
    std::string serviceName;
    std::string socketFolder = defaultXPCSocketFolder;  ///< Mac path, as the listener's
    /// Asked about the service's process at every connect; a refused service counts as no
    /// connection. None admits any. Asked on the caller's thread when the connect succeeds at
    /// once, else on the connection's, where the current task is cancelled once the connection
    /// is invalidated.
    std::function<bool(const XPCPeer&)> serviceRequirement = nullptr;
    /// How long a connection keeps waiting for the service to accept this client (a busy service
    /// lets it wait in its backlog). Requests sent meanwhile wait with it, in the background: no
    /// caller and no lock is held by that wait, and each caller keeps its own time limit.
    std::chrono::milliseconds acceptanceTimeout = std::chrono::seconds(30);
};

/// Error codes of the transport, in the Cocoa domain as the system's own connections report them.
inline constexpr long xpcConnectionInterrupted = 4097;
inline constexpr long xpcConnectionInvalid = 4099;

class XPCConnection {
public:
    using ReplyHandler = std::function<void(const XPCMessage& reply)>;
    using ErrorHandler = std::function<void(const Error& error)>;

    /// Connects now; the service's acceptance of this client is awaited in the background. An
    /// error when no connection could be made: no socket, a refused connect, an unusable folder,
    /// or a service that fails the requirement. A service that refuses this client (or does not
    /// accept it in time) leaves a connection whose requests fail as interrupted.
    static fs::Result<std::shared_ptr<XPCConnection>> connect(XPCConnectionOptions options);

    /// Invalidates: pending requests fail, and the connection's thread is waited for.
    ~XPCConnection();
    XPCConnection(const XPCConnection&) = delete;
    XPCConnection& operator=(const XPCConnection&) = delete;

    /// Called on the connection's thread when the service closes the connection: it went away
    /// (pending requests have then failed with an interruption error), or it closed the
    /// connection as idle (pending requests, which it had not read, are sent again on a new
    /// connection). The next request connects again.
    void setInterruptionHandler(std::function<void()> handler);
    /// Called once, when the connection is invalidated.
    void setInvalidationHandler(std::function<void()> handler);

    /// Sends a request. Exactly one handler runs, once: onReply with the service's reply, or
    /// onError for a transport failure (interruption, invalidation, a failed reconnect, a request
    /// too large to send, or the service's failure answer). Handlers run on the connection's
    /// thread, except errors found while sending, which run on the caller's thread before send
    /// returns.
    void send(std::string selector, std::vector<XPCValue> arguments, ReplyHandler onReply, ErrorHandler onError);

    /// Fails every pending request, closes the socket and refuses further requests. Returns once
    /// the connection's thread has ended: a check of the service under way there is told to stop
    /// (through the current task's cancellation) and waited for, so nothing of the connection runs
    /// on after its owner let it go. Called from one of the connection's own handlers, it cannot
    /// wait for that thread, which ends as soon as the handler returns.
    void invalidate();
    bool isInvalidated() const;

    const std::string& serviceName() const;

private:
    struct Core;
    explicit XPCConnection(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

}  // namespace pelko::platform
