// Accessibility: what assistive software of this user may read of a process's shown windows and
// do with them and with its menu-bar items. The headless toolkit serves it on a socket when
// PELKO_ACCESSIBILITY is set, so an end-to-end run can look, click and close as a person would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/fs/Result.hpp"

namespace pelko::platform {
class EventLoop;
class XPCListener;
}  // namespace pelko::platform

namespace pelko::ui {

class StatusBarHost;
class WindowHost;

struct Accessibility {
    Accessibility() = delete;

    /// Set to "1", the process serves its windows from its first shown window on.
    static constexpr const char* environmentVariable = "PELKO_ACCESSIBILITY";
    static constexpr const char* windowsSelector = "windows";
    static constexpr const char* closeWindowSelector = "closeWindow";
    static constexpr const char* clickStatusItemSelector = "clickStatusItem";

    /// "/tmp/pelko-<uid>/accessibility": this user's processes' sockets (a Mac path, made 0700).
    static std::string socketFolder();
    /// "io.munvo.pelko.accessibility.<pid>".
    static std::string serviceName(pid_t pid);

    // In the process that shows the windows; main queue only.

    /// A window came on screen; the first window or status bar starts serving when the
    /// environment asks for it.
    static void windowDidAppear(WindowHost& window);
    /// A window left the screen or was destroyed.
    static void windowDidDisappear(WindowHost& window);
    /// A status bar was made (serving, as above, on the process's main loop) or destroyed.
    static void statusBarDidAppear(StatusBarHost& bar);
    static void statusBarDidDisappear(StatusBarHost& bar);
    /// The shown windows in the order they appeared, as JSON: [{"title","width","height","level",
    /// "tree"}], where a node is {"role","text","id","disabled","isOn","children"} (empty and
    /// false members left out).
    static std::string describeWindows();
    /// Closes the first shown window of the title, as its close button does; false when none.
    static bool closeWindow(const std::string& title);
    /// Clicks the menu-bar item at `index` (the items of every status bar, in the order they were
    /// added); false when there is none or it takes no click.
    static bool clickStatusItem(std::size_t index);

    // From another process of this user; any thread. None when the process did not answer in time.

    static std::optional<std::string> windows(pid_t pid, std::chrono::milliseconds timeout);
    static std::optional<bool> closeWindow(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
    static std::optional<bool> clickStatusItem(pid_t pid, std::size_t index, std::chrono::milliseconds timeout);

private:
    static void serveIfRequested(platform::EventLoop& mainQueue);
};

/// Answers the requests of Accessibility's client side on the socket of this process, doing the
/// work on `mainQueue`. Stopping waits for requests in flight (each waits at most a few seconds
/// for the main queue).
class AccessibilityServer {
public:
    static fs::Result<std::unique_ptr<AccessibilityServer>> start(platform::EventLoop& mainQueue);
    ~AccessibilityServer();
    AccessibilityServer(const AccessibilityServer&) = delete;
    AccessibilityServer& operator=(const AccessibilityServer&) = delete;

private:
    explicit AccessibilityServer(std::unique_ptr<platform::XPCListener> listener);
    std::unique_ptr<platform::XPCListener> listener_;
};

}  // namespace pelko::ui
