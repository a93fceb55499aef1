/*
 * Keeps process-wide lists of the shown windows, menu-bar popovers and status bars, filled by the
 * appear and disappear hooks, and answers assistive reads and actions from them. The describe
 * functions rebuild each surface's tree and write it as ordered JSON. Each node gets a path
 * identity built from its surface's prefix, its child indexes and any row id, such as "w3/0/2:r9".
 * The actions recompute those identities to find the node again, refuse while an alert is
 * presented, and run a copied action. In socket builds, the first window or status bar to appear
 * starts a server once, if the environment asks for it, and stopServing blocks any later start.
 */
#include "platform/ui/Accessibility.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/base/Everlasting.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/ui/PopoverHost.hpp"
#include "platform/ui/StatusBarHost.hpp"
#include "platform/ui/WindowHost.hpp"
#if PELKO_ACCESSIBILITY_SOCKET
#include "platform/ui/AccessibilitySocket.hpp"
#endif

namespace pelko::ui {

namespace {

/// A shown window or menu-bar popover, under the serial number that its nodes' identities begin
/// with ("w3", "p4"), so an identity read before a popover's next presentation names nothing after.
struct Surface {
    // Exactly one of window and popover is set, because the appear hooks always pass the other as
    // null; prefix() and content() choose by whether window is set.
    WindowHost* window = nullptr;
    PopoverHost* popover = nullptr;
    std::uint64_t serial = 0;

    // A window with serial 3 gives "w3" and a popover with serial 4 gives "p4"; both kinds draw on
    // one counter, so no two surfaces of this process share a prefix.
    std::string prefix() const { return (window ? "w" : "p") + std::to_string(serial); }
    // Only a popover can yield null here; surfaceOf, describePopovers and pressTitle test for it
    // before use.
    ViewHost* content() const { return window ? &window->content() : popover->content(); }
};

/// The shown surfaces and the status bars, in the order they appeared. They are shown and read on
/// the main queue; the lock only keeps one destroyed elsewhere from corrupting the lists.
struct Shown {
    std::mutex mutex;
    // Starts at 1 and only grows, so a popover removed and shown again gets a new serial, and
    // identities read before then stop matching.
    std::uint64_t nextSerial = 1;
    std::vector<Surface> surfaces;
    std::vector<StatusBarHost*> bars;
};

Shown& shown() {
    static platform::Everlasting<Shown> lists;
    return *lists;
}

/// The shown windows first, then the shown popovers, each in the order they appeared.
std::vector<Surface> shownSurfaces() {
    std::vector<Surface> out;
    {
        std::lock_guard lock(shown().mutex);
        // Copied under the lock so callers can iterate and run actions without holding it: an
        // action that closes a window calls removeSurface, which takes this same non-recursive
        // mutex.
        out = shown().surfaces;
    }
    // The stable partition keeps appearance order within each group, so shown order [p1, w2, p3,
    // w4] becomes [w2, w4, p1, p3].
    std::stable_partition(out.begin(), out.end(), [](const Surface& s) { return s.window != nullptr; });
    return out;
}

void addSurface(WindowHost* window, PopoverHost* popover) {
    std::lock_guard lock(shown().mutex);
    auto& list = shown().surfaces;
    const bool known = std::any_of(list.begin(), list.end(), [&](const Surface& s) {
        return s.window == window && s.popover == popover;
    });
    // A repeated appear call for the same host keeps its first serial, so identities handed out
    // earlier stay valid.
    if (!known) list.push_back(Surface{window, popover, shown().nextSerial++});
}

void removeSurface(WindowHost* window, PopoverHost* popover) {
    std::lock_guard lock(shown().mutex);
    // Matches on both pointers; a host that was never added leaves the list unchanged.
    std::erase_if(shown().surfaces, [&](const Surface& s) { return s.window == window && s.popover == popover; });
}

std::vector<StatusBarHost*> statusBars() {
    std::lock_guard lock(shown().mutex);
    // Returned as a copy, so the clicks and drops that loop over it run without the lock.
    return shown().bars;
}

/// The identity of a node's child: its place, and its own id where it has one (a row), so an
/// identity read before rows changed does not name another row after.
std::string childIdentity(const std::string& parent, std::size_t index, const Node& child) {
    // For parent "w3", a third child with id "r9" gives "w3/2:r9", and one without an id gives
    // "w3/2".
    return parent + "/" + std::to_string(index) + (child.id.empty() ? "" : ":" + child.id);
}

/// The node of that identity in a tree whose root has identity `key`; none when it is gone.
const Node* findIdentified(const Node& node, const std::string& key, const std::string& wanted) {
    if (key == wanted) return &node;
    // Prunes any branch that wanted cannot lie under, which needs key followed by '/': for key
    // "w3/1", the identity "w3/10" is rejected because the next character is '0'.
    if (wanted.compare(0, key.size(), key) != 0 || wanted.size() <= key.size() || wanted[key.size()] != '/') return nullptr;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        // Child identities are recomputed from the current tree, so when a different row now sits
        // at that index, its id differs and the old identity finds nothing.
        if (const Node* found = findIdentified(node.children[i], childIdentity(key, i, node.children[i]), wanted)) return found;
    }
    return nullptr;
}

// Walks the tree depth-first and derives child identities with childIdentity, the same way
// findIdentified does, so every "node" written here can be found again.
nlohmann::ordered_json describe(const Node& node, const std::string& key) {
    nlohmann::ordered_json j;
    j["node"] = key;
    j["role"] = toString(node.role);
    if (!node.text.empty()) j["text"] = node.text;
    if (!node.id.empty()) j["id"] = node.id;
    if (const auto name = Accessibility::name(node); !name.empty()) j["name"] = name;
    if (node.role == Role::textField && !node.value.get().empty()) j["value"] = node.value.get();
    // A set accessibilityHint wins over helpText even when it is empty, and then no help is
    // written at all.
    if (const auto& help = node.accessibilityHint ? node.accessibilityHint : node.helpText; help && !help->empty()) {
        j["help"] = *help;
    }
    if (node.disabled) j["disabled"] = true;
    // Written for every toggle, including false, unlike the flags above, which appear only when
    // set.
    if (node.role == Role::toggle) j["isOn"] = node.isOn.get();
    if (node.role == Role::table) {
        // A table always gets a columns array, which may be empty.
        auto& columns = j["columns"] = nlohmann::ordered_json::array();
        for (const auto& column : node.columns) columns.push_back(column.title);
    }
    if (!node.contextMenu.empty()) {
        auto& menu = j["menu"] = nlohmann::ordered_json::array();
        for (const auto& item : node.contextMenu) {
            // Only button items are listed, under the same name that chooseMenuItem compares
            // against.
            if (item.role == Role::button) menu.push_back(Accessibility::name(item));
        }
    }
    if (!node.children.empty()) {
        auto& children = j["children"] = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            children.push_back(describe(node.children[i], childIdentity(key, i, node.children[i])));
        }
    }
    return j;
}

nlohmann::ordered_json describeAlerts(const ViewHost& content) {
    // Always an array, empty when no alert is presented.
    auto alerts = nlohmann::ordered_json::array();
    for (const Alert* alert : content.presentedAlerts()) {
        nlohmann::ordered_json a;
        a["title"] = alert->title;
        if (!alert->message.empty()) a["message"] = alert->message;
        auto& buttons = a["buttons"] = nlohmann::ordered_json::array();
        for (const auto& b : alert->buttons) buttons.push_back(b.title);
        alerts.push_back(std::move(a));
    }
    return alerts;
}

/// The shown surface whose node identities begin as `nodeID` does, brought up to date.
std::optional<Surface> surfaceOf(const std::string& nodeID) {
    for (const Surface& surface : shownSurfaces()) {
        const std::string prefix = surface.prefix();
        // A prefix matches whole or followed by '/': "w3" and "w3/0" hit surface w3, while "w31"
        // does not.
        if (nodeID.compare(0, prefix.size(), prefix) != 0 || (nodeID.size() > prefix.size() && nodeID[prefix.size()] != '/')) {
            continue;
        }
        // A matching popover without content ends the search with none; no later surface is tried.
        if (!surface.content()) return std::nullopt;
        // Rebuilt before returning, so the tree the caller walks reflects the current state.
        surface.content()->rebuildIfNeeded();
        return surface;
    }
    return std::nullopt;
}

/// The node a person could reach now: in a shown surface without an alert over it.
const Node* reachableNode(const std::string& nodeID, ViewHost** host = nullptr) {
    const auto surface = surfaceOf(nodeID);
    // Any presented alert blocks tree actions on that surface, as it would for a person.
    if (!surface || !surface->content()->presentedAlerts().empty()) return nullptr;
    // Reports the surface's content so chooseMenuItem can open the menu on it.
    if (host) *host = surface->content();
    return findIdentified(surface->content()->tree(), surface->prefix(), nodeID);
}

/// Runs a button's action from a copy: the action may close the window that holds the node.
bool pressButton(const Node& node) {
    if (node.role != Role::button || node.disabled || !node.action) return false;
    // The copy keeps the callable alive when the action destroys the window, and with it the node
    // it came from.
    auto action = node.action;
    action();
    return true;
}


}  // namespace

std::string Accessibility::name(const Node& node) {
    // A set label wins even when it is empty.
    if (node.accessibilityLabel) return *node.accessibilityLabel;
    switch (node.role) {
        case Role::text:
        case Role::label:
        case Role::toggle:
        case Role::textField:
        case Role::progress:
        case Role::emptyState:
            return node.text;
        case Role::button: {
            if (!node.text.empty()) return node.text;
            std::string joined;
            for (const auto& child : node.children) {
                // A button without text whose children show "Save" and "All" is named "Save All".
                for (const auto& t : visibleTexts(child)) joined += (joined.empty() ? "" : " ") + t;
            }
            return joined;
        }
        default:
            return {};
    }
}

void Accessibility::windowDidAppear(WindowHost& window) {
    addSurface(&window, nullptr);
    // Serving starts on this window's content's main queue; once started, later calls return
    // early.
    serveIfRequested(window.content().mainQueue());
}

void Accessibility::windowDidDisappear(WindowHost& window) { removeSurface(&window, nullptr); }

// Popovers never start serving; only a window or a status bar does.
void Accessibility::popoverDidAppear(PopoverHost& popover) { addSurface(nullptr, &popover); }

void Accessibility::popoverDidDisappear(PopoverHost& popover) { removeSurface(nullptr, &popover); }

void Accessibility::statusBarDidAppear(StatusBarHost& bar) {
    {
        std::lock_guard lock(shown().mutex);
        // A bar reported twice is listed once.
        if (std::find(shown().bars.begin(), shown().bars.end(), &bar) == shown().bars.end()) shown().bars.push_back(&bar);
    }
    serveIfRequested(platform::EventLoop::main());
}

void Accessibility::statusBarDidDisappear(StatusBarHost& bar) {
    std::lock_guard lock(shown().mutex);
    std::erase(shown().bars, &bar);
}

#if PELKO_ACCESSIBILITY_SOCKET
namespace {

/// The server of this process: started once, when asked for, and stopped by the program's end.
struct Serving {
    std::mutex mutex;
    bool started = false;  ///< also once stopped, so it never starts again
    std::unique_ptr<AccessibilityServer> server;
};

Serving& serving() {
    static platform::Everlasting<Serving> state;
    return *state;
}

}  // namespace
#endif

void Accessibility::serveIfRequested([[maybe_unused]] platform::EventLoop& mainQueue) {
#if PELKO_ACCESSIBILITY_SOCKET
    // Read once per process, so later changes to the environment are ignored; only exactly "1"
    // asks for serving.
    static const bool requested = [] {
        const char* value = std::getenv(AccessibilitySocket::environmentVariable);
        return value && std::string_view(value) == "1";
    }();
    if (!requested) return;
    std::lock_guard lock(serving().mutex);
    if (serving().started) return;
    // Set before trying, so a start that failed is never retried.
    serving().started = true;
    auto started = AccessibilityServer::start(mainQueue);
    if (started) {
        serving().server = *std::move(started);
    } else {
        // Asked for, yet not served: whoever waits on the socket learns why.
        std::fprintf(stderr, "The accessibility socket is not served: %s\n", started.error().description.c_str());
    }
#endif
}

void Accessibility::stopServing() {
#if PELKO_ACCESSIBILITY_SOCKET
    std::unique_ptr<AccessibilityServer> server;
    {
        std::lock_guard lock(serving().mutex);
        // Set even when nothing was started, so a later appear hook cannot start serving after the
        // stop.
        serving().started = true;
        // Moved out under the lock so that the destruction below happens after the lock is
        // released.
        server = std::move(serving().server);
    }
    server.reset();  // waits for the requests in flight, outside the lock
#endif
}

std::string Accessibility::describeWindows() {
    auto list = nlohmann::ordered_json::array();
    for (const Surface& surface : shownSurfaces()) {
        // Popovers are left to describePopovers.
        if (!surface.window) continue;
        WindowHost& window = *surface.window;
        window.content().rebuildIfNeeded();
        nlohmann::ordered_json j;
        j["title"] = window.options().title;
        j["width"] = window.options().width;
        j["height"] = window.options().height;
        // Any level other than floating is reported as "normal".
        j["level"] = window.options().level == WindowLevel::floating ? "floating" : "normal";
        j["alerts"] = describeAlerts(window.content());
        j["tree"] = describe(window.content().tree(), surface.prefix());
        list.push_back(std::move(j));
    }
    return json::textOf(list);
}

std::string Accessibility::describePopovers() {
    auto list = nlohmann::ordered_json::array();
    for (const Surface& surface : shownSurfaces()) {
        // Popovers without content are skipped.
        if (!surface.popover || !surface.popover->content()) continue;
        ViewHost& content = *surface.popover->content();
        content.rebuildIfNeeded();
        nlohmann::ordered_json j;
        j["width"] = surface.popover->width();
        j["height"] = surface.popover->height();
        j["alerts"] = describeAlerts(content);
        j["tree"] = describe(content.tree(), surface.prefix());
        list.push_back(std::move(j));
    }
    return json::textOf(list);
}

bool Accessibility::closeWindow(const std::string& title) {
    for (const Surface& surface : shownSurfaces()) {
        if (!surface.window || surface.window->options().title != title) continue;
        // True once performClose is called, whatever the window then does; only the first window
        // with that title is closed.
        surface.window->performClose();
        return true;
    }
    return false;
}

bool Accessibility::clickStatusItem(std::size_t index) {
    for (StatusBarHost* bar : statusBars()) {
        const auto items = bar->items();
        if (index < items.size()) return bar->click(*items[index]);
        // The index runs across every bar in turn: with bars of 2 and 3 items, index 3 becomes 1
        // and picks the second bar's second item.
        index -= items.size();
    }
    return false;
}

bool Accessibility::dropOnStatusItem(std::size_t index, const std::vector<std::string>& paths) {
    std::vector<URL> urls;
    // Paths become file URLs before any bar is searched.
    for (const auto& path : paths) urls.push_back(URL::fileURLWithPath(path));
    for (StatusBarHost* bar : statusBars()) {
        const auto items = bar->items();
        if (index < items.size()) return bar->drop(*items[index], urls);
        index -= items.size();
    }
    return false;
}

bool Accessibility::pressNode(const std::string& nodeID) {
    const Node* node = reachableNode(nodeID);
    return node && pressButton(*node);
}

bool Accessibility::pressTitle(const std::string& title) {
    for (const Surface& surface : shownSurfaces()) {
        ViewHost* content = surface.content();
        if (!content) continue;
        content->rebuildIfNeeded();
        const auto alerts = content->presentedAlerts();
        // A surface with alerts accepts only alert buttons; when none is named title, the search
        // moves on to the next surface rather than into its tree.
        if (!alerts.empty()) {
            for (const Alert* alert : alerts) {
                if (content->pressAlertButton(alert->title, title)) return true;
            }
            continue;
        }
        const Node* found = nullptr;
        for (const Node* button : findAll(content->tree(), Role::button)) {
            // A disabled button with the title is passed over, so an enabled one later in the same
            // tree can still be found.
            if (name(*button) == title && !button->disabled) {
                found = button;
                break;
            }
        }
        // The first surface with an enabled match decides the result; if that button has no action
        // this is false, and no later surface is tried.
        if (found) return pressButton(*found);
    }
    return false;
}

bool Accessibility::toggle(const std::string& nodeID) {
    const Node* node = reachableNode(nodeID);
    return node && node->flip();
}

bool Accessibility::chooseMenuItem(const std::string& nodeID, const std::string& itemTitle) {
    ViewHost* host = nullptr;
    const Node* node = reachableNode(nodeID, &host);
    // A node without a context menu is refused before anything is opened.
    if (!node || node->contextMenu.empty()) return false;
    // A copy: choosing an item may rebuild the tree that holds the menu.
    const std::vector<Node> items = host->openContextMenu(*node);
    for (const auto& item : items) {
        // The first button item with that name is pressed; items of other roles are never matched.
        if (item.role == Role::button && name(item) == itemTitle) return pressButton(item);
    }
    return false;
}

}  // namespace pelko::ui
