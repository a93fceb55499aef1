/*
 * Holds both ends of the accessibility socket. Each client call connects to the service named
 * after the target pid in this user's private folder, sends one selector with its arguments, and
 * waits up to the timeout. It then closes the connection; no reply or a transport error both give
 * none. The server listens under this process's pid and accepts only peers of the same uid.
 * requestedWork turns each request into a closure, onMainQueue runs it on the main queue, and the
 * result is sent back; an unknown or malformed request is never answered.
 */
#include "platform/ui/AccessibilitySocket.hpp"

#include <unistd.h>

#include <functional>
#include <future>

#include "platform/fs/Folder.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/xpc/XPCConnection.hpp"
#include "platform/xpc/XPCListener.hpp"

namespace pelko::ui {

namespace {

/// How long a request waits for the main queue before it is left unanswered.
constexpr std::chrono::seconds mainQueueWait{10};

// Used on both sides: the server accepts only clients of this user, and a client talks only to a
// service run by this user.
bool isSameUser(const platform::XPCPeer& peer) { return peer.uid == ::getuid(); }

/// Runs `work` on the main queue and waits for its answer; none when the queue did not get to it.
std::optional<platform::XPCValue> onMainQueue(platform::EventLoop& mainQueue, std::function<platform::XPCValue()> work) {
    // Shared with the posted task, so the promise outlives this function when the wait times out
    // and the task runs later.
    auto answer = std::make_shared<std::promise<platform::XPCValue>>();
    auto future = answer->get_future();
    mainQueue.post([answer, work = std::move(work)] { answer->set_value(work()); });
    // Blocks the listener's request thread for up to ten seconds.
    if (future.wait_for(mainQueueWait) != std::future_status::ready) return std::nullopt;
    return future.get();
}

std::optional<platform::XPCMessage> request(pid_t pid, std::string selector, std::vector<platform::XPCValue> arguments,
                                            std::chrono::milliseconds timeout) {
    auto connection = platform::XPCConnection::connect(platform::XPCConnectionOptions{
        .serviceName = AccessibilitySocket::serviceName(pid),
        .socketFolder = AccessibilitySocket::socketFolder(),
        .serviceRequirement = isSameUser});
    if (!connection) return std::nullopt;
    // Shared because a callback can fire after this function has returned on timeout.
    auto answer = std::make_shared<std::promise<std::optional<platform::XPCMessage>>>();
    auto future = answer->get_future();
    (*connection)->send(
        std::move(selector), std::move(arguments), [answer](const platform::XPCMessage& reply) { answer->set_value(reply); },
        [answer](const platform::Error&) { answer->set_value(std::nullopt); });
    std::optional<platform::XPCMessage> reply;
    if (future.wait_for(timeout) == std::future_status::ready) reply = future.get();
    (*connection)->invalidate();
    return reply;
}

std::optional<bool> requestBool(pid_t pid, std::string selector, std::vector<platform::XPCValue> arguments,
                                std::chrono::milliseconds timeout) {
    auto reply = request(pid, std::move(selector), std::move(arguments), timeout);
    // The reply's first value, read as a bool; a missing reply gives none.
    return reply ? reply->boolAt(0) : std::nullopt;
}

}  // namespace

std::string AccessibilitySocket::socketFolder() { return fs::Folder::userPrivatePath(socketFolderName); }

// For pid 512 this gives "io.munvo.pelko.accessibility.512".
std::string AccessibilitySocket::serviceName(pid_t pid) { return "io.munvo.pelko.accessibility." + std::to_string(pid); }

std::optional<std::string> AccessibilitySocket::windows(pid_t pid, std::chrono::milliseconds timeout) {
    auto reply = request(pid, windowsSelector, {}, timeout);
    return reply ? reply->stringAt(0) : std::nullopt;
}

std::optional<std::string> AccessibilitySocket::popovers(pid_t pid, std::chrono::milliseconds timeout) {
    auto reply = request(pid, popoversSelector, {}, timeout);
    return reply ? reply->stringAt(0) : std::nullopt;
}

std::optional<bool> AccessibilitySocket::closeWindow(pid_t pid, const std::string& title, std::chrono::milliseconds timeout) {
    return requestBool(pid, closeWindowSelector, {title}, timeout);
}

std::optional<bool> AccessibilitySocket::clickStatusItem(pid_t pid, std::size_t index, std::chrono::milliseconds timeout) {
    // The index travels as a signed 64-bit integer; the server refuses negative values.
    return requestBool(pid, clickStatusItemSelector, {static_cast<std::int64_t>(index)}, timeout);
}

std::optional<bool> AccessibilitySocket::dropOnStatusItem(pid_t pid, std::size_t index, const std::vector<std::string>& paths,
                                                          std::chrono::milliseconds timeout) {
    return requestBool(pid, dropOnStatusItemSelector, {static_cast<std::int64_t>(index), paths}, timeout);
}

std::optional<bool> AccessibilitySocket::pressNode(pid_t pid, const std::string& nodeID, std::chrono::milliseconds timeout) {
    return requestBool(pid, pressNodeSelector, {nodeID}, timeout);
}

std::optional<bool> AccessibilitySocket::pressTitle(pid_t pid, const std::string& title, std::chrono::milliseconds timeout) {
    return requestBool(pid, pressTitleSelector, {title}, timeout);
}

std::optional<bool> AccessibilitySocket::toggle(pid_t pid, const std::string& nodeID, std::chrono::milliseconds timeout) {
    return requestBool(pid, toggleSelector, {nodeID}, timeout);
}

std::optional<bool> AccessibilitySocket::chooseMenuItem(pid_t pid, const std::string& nodeID, const std::string& itemTitle,
                                                        std::chrono::milliseconds timeout) {
    return requestBool(pid, chooseMenuItemSelector, {nodeID, itemTitle}, timeout);
}

namespace {

/// The main-queue work a request asks for; none for an unknown selector or bad arguments.
std::function<platform::XPCValue()> requestedWork(const platform::XPCMessage& request) {
    using A = Accessibility;
    using S = AccessibilitySocket;
    const std::string& selector = request.selector;
    // Both are read at position 0 up front, and each selector uses whichever its arguments need.
    const auto text = request.stringAt(0);
    const auto index = request.integerAt(0);
    if (selector == S::windowsSelector) return [] { return platform::XPCValue(A::describeWindows()); };
    if (selector == S::popoversSelector) return [] { return platform::XPCValue(A::describePopovers()); };
    // [=] copies the optional strings into the closure, because the work runs later on the main
    // queue after this message's handler has moved on.
    if (selector == S::closeWindowSelector && text) return [=] { return platform::XPCValue(A::closeWindow(*text)); };
    if (selector == S::pressNodeSelector && text) return [=] { return platform::XPCValue(A::pressNode(*text)); };
    if (selector == S::pressTitleSelector && text) return [=] { return platform::XPCValue(A::pressTitle(*text)); };
    if (selector == S::toggleSelector && text) return [=] { return platform::XPCValue(A::toggle(*text)); };
    if (auto item = request.stringAt(1); selector == S::chooseMenuItemSelector && text && item) {
        return [=] { return platform::XPCValue(A::chooseMenuItem(*text, *item)); };
    }
    // Negative indexes are refused before the cast to size_t.
    if (index && *index >= 0) {
        const auto place = static_cast<std::size_t>(*index);
        if (selector == S::clickStatusItemSelector) return [=] { return platform::XPCValue(A::clickStatusItem(place)); };
        if (auto paths = request.stringsAt(1); selector == S::dropOnStatusItemSelector && paths) {
            return [=] { return platform::XPCValue(A::dropOnStatusItem(place, *paths)); };
        }
    }
    // Null means no work, and the listener sends no reply.
    return nullptr;
}

}  // namespace

fs::Result<std::unique_ptr<AccessibilityServer>> AccessibilityServer::start(platform::EventLoop& mainQueue) {
    // Private to this user, so nobody else can hold the socket's place or reach the windows.
    auto folder = fs::Folder::openUserPrivate(AccessibilitySocket::socketFolderName);
    if (!folder) return folder.error();
    auto listener = platform::XPCListener::listen(
        platform::XPCListenerOptions{.serviceName = AccessibilitySocket::serviceName(::getpid()),
                                     .socketFolder = folder->path(),
                                     .folder = &*folder,
                                     .shouldAccept = isSameUser},
        [&mainQueue](const platform::XPCPeer&, const platform::XPCMessage& request, platform::XPCReply reply) {
            if (auto work = requestedWork(request)) {
                // Unanswered, the transport reports a failure to the client.
                if (auto answer = onMainQueue(mainQueue, std::move(work))) reply.send({*answer});
            }
        });
    if (!listener) return listener.error();
    // Built with new because the constructor is private and out of make_unique's reach.
    return std::unique_ptr<AccessibilityServer>(new AccessibilityServer(*std::move(listener)));
}

AccessibilityServer::AccessibilityServer(std::unique_ptr<platform::XPCListener> listener) : listener_(std::move(listener)) {}

// Defaulted here, where XPCListener is a complete type, since the header only forward-declares it.
AccessibilityServer::~AccessibilityServer() = default;


}  // namespace pelko::ui
