#include "platform/ui/Accessibility.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/ui/StatusBarHost.hpp"
#include "platform/ui/WindowHost.hpp"
#include "platform/xpc/XPCConnection.hpp"
#include "platform/xpc/XPCListener.hpp"

namespace pelko::ui {

namespace {

/// How long a request waits for the main queue before it is left unanswered.
constexpr std::chrono::seconds mainQueueWait{10};

/// The shown windows and the status bars, in the order they appeared. They are shown and read on
/// the main queue; the lock only keeps one destroyed elsewhere from corrupting the lists.
struct Shown {
    std::mutex mutex;
    std::vector<WindowHost*> windows;
    std::vector<StatusBarHost*> bars;
};

Shown& shown() {
    static Shown lists;
    return lists;
}

std::vector<WindowHost*> shownWindows() {
    std::lock_guard lock(shown().mutex);
    return shown().windows;
}

std::vector<StatusBarHost*> statusBars() {
    std::lock_guard lock(shown().mutex);
    return shown().bars;
}

template <class T>
void add(std::vector<T*>& list, T* entry) {
    std::lock_guard lock(shown().mutex);
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

template <class T>
void remove(std::vector<T*>& list, T* entry) {
    std::lock_guard lock(shown().mutex);
    std::erase(list, entry);
}

bool isSameUser(const platform::XPCPeer& peer) { return peer.uid == ::getuid(); }

nlohmann::ordered_json describe(const Node& node) {
    nlohmann::ordered_json j;
    j["role"] = toString(node.role);
    if (!node.text.empty()) j["text"] = node.text;
    if (!node.id.empty()) j["id"] = node.id;
    if (node.disabled) j["disabled"] = true;
    if (node.role == Role::toggle) j["isOn"] = node.isOn.get();
    if (!node.children.empty()) {
        auto& children = j["children"] = nlohmann::ordered_json::array();
        for (const auto& child : node.children) children.push_back(describe(child));
    }
    return j;
}

/// Runs `work` on the main queue and waits for its answer; none when the queue did not get to it.
std::optional<platform::XPCValue> onMainQueue(platform::EventLoop& mainQueue, std::function<platform::XPCValue()> work) {
    auto answer = std::make_shared<std::promise<platform::XPCValue>>();
    auto future = answer->get_future();
    mainQueue.post([answer, work = std::move(work)] { answer->set_value(work()); });
    if (future.wait_for(mainQueueWait) != std::future_status::ready) return std::nullopt;
    return future.get();
}

std::optional<platform::XPCMessage> request(pid_t pid, std::string selector, std::vector<platform::XPCValue> arguments,
                                            std::chrono::milliseconds timeout) {
    auto connection = platform::XPCConnection::connect(platform::XPCConnectionOptions{
        .serviceName = Accessibility::serviceName(pid),
        .socketFolder = Accessibility::socketFolder(),
        .serviceRequirement = isSameUser});
    if (!connection) return std::nullopt;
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

}  // namespace

std::string Accessibility::socketFolder() { return "/tmp/pelko-" + std::to_string(::getuid()) + "/accessibility"; }

std::string Accessibility::serviceName(pid_t pid) { return "io.munvo.pelko.accessibility." + std::to_string(pid); }

void Accessibility::windowDidAppear(WindowHost& window) {
    add(shown().windows, &window);
    serveIfRequested(window.content().mainQueue());
}

void Accessibility::windowDidDisappear(WindowHost& window) { remove(shown().windows, &window); }

void Accessibility::statusBarDidAppear(StatusBarHost& bar) {
    add(shown().bars, &bar);
    serveIfRequested(platform::EventLoop::main());
}

void Accessibility::statusBarDidDisappear(StatusBarHost& bar) { remove(shown().bars, &bar); }

void Accessibility::serveIfRequested(platform::EventLoop& mainQueue) {
    static const bool requested = [] {
        const char* value = std::getenv(environmentVariable);
        return value && std::string_view(value) == "1";
    }();
    if (!requested) return;
    // Served for the rest of the process's life; made after the main queue it uses, so it is
    // destroyed (and its requests finished) before that queue.
    static const std::unique_ptr<AccessibilityServer> server = [&mainQueue]() -> std::unique_ptr<AccessibilityServer> {
        auto started = AccessibilityServer::start(mainQueue);
        return started ? *std::move(started) : nullptr;
    }();
}

std::string Accessibility::describeWindows() {
    auto list = nlohmann::ordered_json::array();
    for (WindowHost* window : shownWindows()) {
        nlohmann::ordered_json j;
        j["title"] = window->options().title;
        j["width"] = window->options().width;
        j["height"] = window->options().height;
        j["level"] = window->options().level == WindowLevel::floating ? "floating" : "normal";
        j["tree"] = describe(window->content().tree());
        list.push_back(std::move(j));
    }
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool Accessibility::closeWindow(const std::string& title) {
    for (WindowHost* window : shownWindows()) {
        if (window->options().title != title) continue;
        window->performClose();
        return true;
    }
    return false;
}

bool Accessibility::clickStatusItem(std::size_t index) {
    for (StatusBarHost* bar : statusBars()) {
        const auto items = bar->items();
        if (index < items.size()) return bar->click(*items[index]);
        index -= items.size();
    }
    return false;
}

std::optional<std::string> Accessibility::windows(pid_t pid, std::chrono::milliseconds timeout) {
    auto reply = request(pid, windowsSelector, {}, timeout);
    return reply ? reply->stringAt(0) : std::nullopt;
}

std::optional<bool> Accessibility::closeWindow(pid_t pid, const std::string& title, std::chrono::milliseconds timeout) {
    auto reply = request(pid, closeWindowSelector, {title}, timeout);
    return reply ? reply->boolAt(0) : std::nullopt;
}

std::optional<bool> Accessibility::clickStatusItem(pid_t pid, std::size_t index, std::chrono::milliseconds timeout) {
    auto reply = request(pid, clickStatusItemSelector, {static_cast<std::int64_t>(index)}, timeout);
    return reply ? reply->boolAt(0) : std::nullopt;
}

fs::Result<std::unique_ptr<AccessibilityServer>> AccessibilityServer::start(platform::EventLoop& mainQueue) {
    const std::string folder = Accessibility::socketFolder();
    if (auto made = fs::createDirectory(folder, {.withIntermediateDirectories = true, .mode = 0700}); !made) {
        return made.error();
    }
    auto listener = platform::XPCListener::listen(
        platform::XPCListenerOptions{
            .serviceName = Accessibility::serviceName(::getpid()), .socketFolder = folder, .shouldAccept = isSameUser},
        [&mainQueue](const platform::XPCPeer&, const platform::XPCMessage& request, platform::XPCReply reply) {
            std::optional<platform::XPCValue> answer;
            if (request.selector == Accessibility::windowsSelector) {
                answer = onMainQueue(mainQueue, [] { return platform::XPCValue(Accessibility::describeWindows()); });
            } else if (auto title = request.stringAt(0); request.selector == Accessibility::closeWindowSelector && title) {
                answer = onMainQueue(mainQueue, [title] { return platform::XPCValue(Accessibility::closeWindow(*title)); });
            } else if (auto index = request.integerAt(0);
                       request.selector == Accessibility::clickStatusItemSelector && index && *index >= 0) {
                answer = onMainQueue(mainQueue, [index] {
                    return platform::XPCValue(Accessibility::clickStatusItem(static_cast<std::size_t>(*index)));
                });
            }
            // Unanswered, the transport reports a failure to the client.
            if (answer) reply.send({*answer});
        });
    if (!listener) return listener.error();
    return std::unique_ptr<AccessibilityServer>(new AccessibilityServer(*std::move(listener)));
}

AccessibilityServer::AccessibilityServer(std::unique_ptr<platform::XPCListener> listener) : listener_(std::move(listener)) {}

AccessibilityServer::~AccessibilityServer() = default;

}  // namespace pelko::ui
