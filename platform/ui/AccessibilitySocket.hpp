// AccessibilitySocket: Accessibility served to this user's other processes on a socket, so that
// the end-to-end tests can read and drive a running agent as a person would. Built only with
// PELKO_ACCESSIBILITY_SOCKET (the test build): no installed program carries it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/Result.hpp"

namespace pelko::platform {
class EventLoop;
class XPCListener;
}  // namespace pelko::platform

namespace pelko::ui {

struct AccessibilitySocket {
    AccessibilitySocket() = delete;

    /// Set to "1", a process of the test build serves its windows from its first shown window on.
    static constexpr const char* environmentVariable = "PELKO_ACCESSIBILITY";
    static constexpr const char* windowsSelector = "windows";
    static constexpr const char* popoversSelector = "popovers";
    static constexpr const char* closeWindowSelector = "closeWindow";
    static constexpr const char* clickStatusItemSelector = "clickStatusItem";
    static constexpr const char* pressNodeSelector = "pressNode";
    static constexpr const char* pressTitleSelector = "pressTitle";
    static constexpr const char* toggleSelector = "toggle";
    static constexpr const char* chooseMenuItemSelector = "chooseMenuItem";
    static constexpr const char* dropOnStatusItemSelector = "dropOnStatusItem";

    /// "~/Library/Caches/io.munvo.pelko.accessibility": this user's processes' sockets (a Mac path,
    /// made 0700 where only this user can make it).
    static std::string socketFolder();
    static constexpr const char* socketFolderName = "io.munvo.pelko.accessibility";
    /// "io.munvo.pelko.accessibility.<pid>".
    static std::string serviceName(pid_t pid);

    // Accessibility's actions, asked of another process of this user; any thread. None when the
    // process did not answer in time.

    static std::optional<std::string> windows(pid_t pid, std::chrono::milliseconds timeout);
    static std::optional<std::string> popovers(pid_t pid, std::chrono::milliseconds timeout);
    static std::optional<bool> closeWindow(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
    static std::optional<bool> clickStatusItem(pid_t pid, std::size_t index, std::chrono::milliseconds timeout);
    static std::optional<bool> dropOnStatusItem(pid_t pid, std::size_t index, const std::vector<std::string>& paths,
                                                std::chrono::milliseconds timeout);
    static std::optional<bool> pressNode(pid_t pid, const std::string& nodeID, std::chrono::milliseconds timeout);
    static std::optional<bool> pressTitle(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
    static std::optional<bool> toggle(pid_t pid, const std::string& nodeID, std::chrono::milliseconds timeout);
    static std::optional<bool> chooseMenuItem(pid_t pid, const std::string& nodeID, const std::string& itemTitle,
                                              std::chrono::milliseconds timeout);
};

/// Answers AccessibilitySocket's requests on the socket of this process, doing the work on
/// `mainQueue`. Stopping waits for requests in flight (each waits at most a few seconds for the
/// main queue).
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
