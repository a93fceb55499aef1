// PelkoAgentStatusItemController: the agent's menu-bar item: its icon, its one popover and what
// the popover shows after a click or a drop, the busy indicator, and the menu-bar settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/drop/PelkoAgentQuarantineDropViewModel.hpp"
#include "agent/statusitem/PelkoAgentStatusItemView.hpp"
#include "models/PelkoIPC.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/notify/ObserverList.hpp"
#include "platform/runtime/QueueTimer.hpp"
#include "platform/ui/PopoverHost.hpp"
#include "platform/ui/StatusBarHost.hpp"

namespace pelko::platform {
class DistributedNotificationCenter;
class EventLoop;
class NotificationCenter;
}  // namespace pelko::platform

namespace pelko::agent {

/// The contents the controller shows but does not make itself: the shell hands in how to make the
/// inspection of an app and the app search, and how to open the main application.
struct StatusItemPresentations {
    struct Inspection {
        ui::ViewHost::Root root{};
        /// Runs right after the popover is shown (the inspection's scan starts then).
        std::function<void()> didPresent{};
    };
    /// The inspection of `appURL` from the menu bar, whose close request runs `onRequestClose`.
    std::function<Inspection(const URL& appURL, std::function<void()> onRequestClose)> inspection{};
    /// The app search (its catalog loading if it has none yet), reporting a picked app and the
    /// "Open Pelko" button.
    std::function<ui::ViewHost::Root(std::function<void(const URL&)> onSelectApp, std::function<void()> onOpenPelko)>
        search{};
    std::function<void()> openMainApp{};
};

/// What the controller runs on; production uses the defaults (the process's main loop, screen and
/// notification centers, the shared settings suite, the system clock).
struct StatusItemEnvironment {
    ui::StatusBarHost* statusBar = nullptr;  ///< required
    platform::EventLoop* mainQueue = nullptr;
    std::shared_ptr<ui::Screen> screen{};
    platform::NotificationCenter* localCenter = nullptr;
    platform::DistributedNotificationCenter* distributedCenter = nullptr;
    bool observesDistributedCenter = true;  ///< false: only the local center (tests on the in-memory bus)
    std::optional<platform::UserDefaults> settingsDefaults{};
    std::function<std::chrono::system_clock::time_point()> now{};
    /// How quarantine drops run their work; the main queue defaults to this controller's.
    QuarantineDropServices quarantineServices{};
    StatusItemPresentations presentations{};
};

/// Main queue only. Every callback it hands out holds it weakly and does nothing once it is gone.
class PelkoAgentStatusItemController : public std::enable_shared_from_this<PelkoAgentStatusItemController> {
public:
    static constexpr double itemLength = 28;
    static constexpr double quarantineDropPopoverWidth = 420;
    /// A busy state lasts at most this long past its delivery, whatever expiry it names.
    static constexpr std::chrono::hours maximumBusyLifetime{1};
    static constexpr std::chrono::seconds busyPruneInterval{2};

    /// Puts the item in the bar, applies the settings, and starts observing.
    static std::shared_ptr<PelkoAgentStatusItemController> make(StatusItemEnvironment environment);
    ~PelkoAgentStatusItemController();

    /// Removes the observers, stops both timers and removes the item from the bar.
    void teardown();

    const std::shared_ptr<ui::StatusItem>& statusItem() const { return statusItem_; }
    const std::shared_ptr<PelkoAgentStatusItemView>& statusView() const { return statusView_; }
    ui::PopoverHost& popover() { return popover_; }
    /// The busy sources and when each expires.
    const std::map<std::string, std::chrono::system_clock::time_point>& busySources() const { return busySources_; }

    /// The quarantine popover's height: 44 per previewed item (at least one) plus 220, 34 more
    /// with a "more" line, within 270 … 430.
    static double quarantineDropPopoverHeight(std::size_t previewItems, std::int64_t hiddenItems);

private:
    struct Key {};

public:
    PelkoAgentStatusItemController(Key, StatusItemEnvironment environment);

private:
    void install();
    void handleClick();
    void handleDrop(const std::vector<URL>& urls);
    void showInspection(const URL& appURL);
    void showMixedDrop(const URL& appURL, const std::vector<URL>& fileURLs);
    void showQuarantineDrop(const std::vector<URL>& fileURLs);
    void showPopover(ui::ViewHost::Root root, double width, double height);
    void closePopover();
    void openMainApp();
    void handleBusyState(const PelkoIPC::BusyState& state);
    void refreshBusyIndicator();
    void applyMenuBarSettings();
    /// `work` with this controller, run only while it lives.
    std::function<void()> weakly(std::function<void(PelkoAgentStatusItemController&)> work);

    StatusItemEnvironment env_;
    platform::EventLoop& mainQueue_;
    platform::NotificationCenter& localCenter_;
    platform::DistributedNotificationCenter* distributedCenter_;
    std::shared_ptr<ui::StatusItem> statusItem_;
    std::shared_ptr<PelkoAgentStatusItemView> statusView_;
    ui::PopoverHost popover_;
    std::optional<platform::ObserverToken> localBusyObserver_;
    std::optional<platform::ObserverToken> distributedBusyObserver_;
    std::optional<platform::ObserverToken> localMenuBarSettingsObserver_;
    std::optional<platform::ObserverToken> distributedMenuBarSettingsObserver_;
    std::shared_ptr<platform::QueueTimer> busyPruneTimer_;
    std::map<std::string, std::chrono::system_clock::time_point> busySources_;
};

}  // namespace pelko::agent
