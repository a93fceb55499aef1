/*
 * Runs the agent's menu-bar item. make builds the controller and then installs it: the status item
 * and its view, click and drop handlers, observers for busy-state and menu-bar settings
 * notifications on the local center and optionally the distributed one, and a repeating timer that
 * prunes expired busy entries. A click toggles a search popover; a drop is split into apps and
 * files and routed to an inspection, mixed-drop or quarantine popover that replaces any open one.
 * Busy state is a map from source to expiry, and the icon shows busy while any entry is unexpired.
 * Callbacks hold the controller weakly and do nothing once it is destroyed; the destructor tears
 * down observers, timer and item.
 */
#include "agent/statusitem/PelkoAgentStatusItemController.hpp"

#include <algorithm>

#include "agent/drop/PelkoAgentQuarantineDropPopover.hpp"
#include "models/PelkoAgentMenuBarSettings.hpp"
#include "models/PelkoDropRouting.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "platform/runtime/EventLoop.hpp"

namespace pelko::agent {

namespace {

using Controller = PelkoAgentStatusItemController;

// Fixed popover content sizes, given as width then height.
constexpr double searchWidth = 360, searchHeight = 470;
constexpr double inspectionWidth = 544, inspectionHeight = 520;
constexpr double mixedDropWidth = 380, mixedDropHeight = 230;

}  // namespace

// install runs only after make_shared returns, because weak_from_this yields an empty pointer
// inside the constructor and every handler captures it.
std::shared_ptr<Controller> Controller::make(StatusItemEnvironment environment) {
    auto controller = std::make_shared<Controller>(Key{}, std::move(environment));
    controller->install();
    return controller;
}

// distributedCenter_ stays null when observesDistributedCenter is false; otherwise it is the
// injected center or the process default. The body fills in the clock, settings store and
// quarantine main queue when the environment leaves them empty.
Controller::PelkoAgentStatusItemController(Key, StatusItemEnvironment environment)
    : env_(std::move(environment)),
      mainQueue_(env_.mainQueue ? *env_.mainQueue : platform::EventLoop::main()),
      localCenter_(env_.localCenter ? *env_.localCenter : platform::NotificationCenter::defaultCenter()),
      distributedCenter_(!env_.observesDistributedCenter ? nullptr
                         : env_.distributedCenter        ? env_.distributedCenter
                                                         : &platform::DistributedNotificationCenter::defaultCenter()),
      popover_(mainQueue_, env_.screen ? env_.screen : ui::Screen::shared()) {
    if (!env_.now) env_.now = [] { return std::chrono::system_clock::now(); };
    if (!env_.settingsDefaults) env_.settingsDefaults = PelkoAgentMenuBarSettings::defaults();
    if (!env_.quarantineServices.mainQueue) env_.quarantineServices.mainQueue = &mainQueue_;
}

Controller::~PelkoAgentStatusItemController() { teardown(); }

// Wraps work so that it runs only while the controller is alive and otherwise does nothing;
// holders such as the view and timer never keep the controller alive.
std::function<void()> Controller::weakly(std::function<void(Controller&)> work) {
    return [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    };
}

void Controller::install() {
    statusItem_ = env_.statusBar->statusItem(itemLength);
    statusView_ = PelkoAgentStatusItemView::make(PelkoAgentStatusItemView::itemWidth, env_.statusBar->thickness(), mainQueue_);
    statusView_->onClick = weakly([](Controller& c) { c.handleClick(); });
    // Written out by hand because weakly only wraps work that takes no arguments.
    statusView_->onDrop = [weak = weak_from_this()](const std::vector<URL>& urls) {
        if (auto self = weak.lock()) self->handleDrop(urls);
    };
    statusItem_->setView(statusView_);
    applyMenuBarSettings();
    popover_.behavior = ui::PopoverBehavior::transient;

    // The busy state is read at delivery, so its default expiry counts from then.
    const auto onBusy = [weak = weak_from_this()](const platform::Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        if (auto state = PelkoIPC::readBusyState(n, self->env_.now())) self->handleBusyState(*state);
    };
    const std::string busyName(PelkoIPC::busyStateNotification);
    const std::string settingsName(PelkoAgentMenuBarSettings::didChangeNotification);
    auto* queue = &mainQueue_.queue();
    // The same handler serves both centers, and deliveries are scheduled on the main queue.
    localBusyObserver_ = localCenter_.addObserver(busyName, queue, onBusy);
    if (distributedCenter_) distributedBusyObserver_ = distributedCenter_->addObserver(busyName, queue, onBusy);
    const auto interval = std::chrono::duration_cast<platform::Clock::Duration>(busyPruneInterval);
    // Fires first after one interval and then every interval; without it an expired entry would
    // keep the icon busy until the next busy-state notification.
    busyPruneTimer_ = queue->scheduleTimer(interval, interval, platform::Clock::Duration::zero(),
                                           weakly([](Controller& c) { c.refreshBusyIndicator(); }));

    const auto onSettings = [apply = weakly([](Controller& c) { c.applyMenuBarSettings(); })](const platform::Notification&) {
        apply();
    };
    localMenuBarSettingsObserver_ = localCenter_.addObserver(settingsName, queue, onSettings);
    if (distributedCenter_) {
        distributedMenuBarSettingsObserver_ = distributedCenter_->addObserver(settingsName, queue, onSettings);
    }
}

void Controller::teardown() {
    // Tokens are reset after removal, so a second teardown does nothing; distributed tokens are
    // skipped when no distributed center was chosen.
    const auto remove = [&](std::optional<platform::ObserverToken>& local, std::optional<platform::ObserverToken>& distributed) {
        if (local) localCenter_.removeObserver(*local);
        local.reset();
        if (distributed && distributedCenter_) distributedCenter_->removeObserver(*distributed);
        distributed.reset();
    };
    remove(localBusyObserver_, distributedBusyObserver_);
    remove(localMenuBarSettingsObserver_, distributedMenuBarSettingsObserver_);
    if (busyPruneTimer_) busyPruneTimer_->cancel();
    busyPruneTimer_.reset();
    if (statusView_) statusView_->invalidateAnimationTimer();
    // The isRemoved check keeps the item from being removed from the status bar twice.
    if (statusItem_ && !statusItem_->isRemoved()) env_.statusBar->removeStatusItem(statusItem_);
}

void Controller::applyMenuBarSettings() {
    const auto settings = PelkoAgentMenuBarSettings::read(*env_.settingsDefaults);
    statusItem_->setVisible(!settings.isHidden);
    statusView_->setUsesColor(settings.usesColor);
    // An open popover is closed when the item is hidden, so it is not left open without its item
    // showing.
    if (settings.isHidden && popover_.isShown()) popover_.performClose();
}

void Controller::handleBusyState(const PelkoIPC::BusyState& state) {
    // A state without a source cannot be keyed in busySources_ and is ignored.
    if (state.source.empty()) return;
    if (state.active) {
        // No process keeps the icon busy for longer than the cap, whatever expiry it names.
        busySources_[state.source] = std::min(state.expiresAt, env_.now() + maximumBusyLifetime);
    } else {
        busySources_.erase(state.source);
    }
    refreshBusyIndicator();
}

void Controller::refreshBusyIndicator() {
    const auto now = env_.now();
    // An entry whose expiry equals now already counts as expired.
    std::erase_if(busySources_, [&](const auto& entry) { return entry.second <= now; });
    statusView_->setBusy(!busySources_.empty());
}

void Controller::handleClick() {
    // A second click on the item closes an open popover instead of reopening search.
    if (popover_.isShown()) {
        popover_.performClose();
        return;
    }
    if (!env_.presentations.search) return;
    auto root = env_.presentations.search(
        [weak = weak_from_this()](const URL& app) {
            if (auto self = weak.lock()) self->showInspection(app);
        },
        weakly([](Controller& c) { c.openMainApp(); }));
    showPopover(std::move(root), searchWidth, searchHeight);
}

void Controller::handleDrop(const std::vector<URL>& urls) {
    const auto routing = PelkoDropRouting::classify(urls);
    // Apps after the first are ignored.
    if (!routing.appURLs.empty() && !routing.fileURLs.empty()) {
        // Only the first app is used; all dropped files go to the mixed-drop popover.
        showMixedDrop(routing.appURLs.front(), routing.fileURLs);
    } else if (!routing.appURLs.empty()) {
        showInspection(routing.appURLs.front());
    } else if (!routing.fileURLs.empty()) {
        showQuarantineDrop(routing.fileURLs);
    }
}

void Controller::showInspection(const URL& appURL) {
    if (!env_.presentations.inspection) return;
    auto inspection = env_.presentations.inspection(appURL, weakly([](Controller& c) { c.closePopover(); }));
    showPopover(std::move(inspection.root), inspectionWidth, inspectionHeight);
    // didPresent runs only after the popover is shown with the inspection content.
    if (inspection.didPresent) inspection.didPresent();
}

void Controller::showMixedDrop(const URL& appURL, const std::vector<URL>& fileURLs) {
    PelkoAgentMixedDropPopover view{
        .appName = appURL.deletingPathExtension().lastPathComponent(),
        .fileCount = static_cast<std::int64_t>(fileURLs.size()),
        .onInspectApp = weakly([appURL](Controller& c) { c.showInspection(appURL); }),
        .onQuarantineFiles = weakly([fileURLs](Controller& c) { c.showQuarantineDrop(fileURLs); }),
        .onCancel = weakly([](Controller& c) { c.closePopover(); }),
    };
    showPopover(ui::ViewHost::rootOf(std::move(view)), mixedDropWidth, mixedDropHeight);
}

void Controller::showQuarantineDrop(const std::vector<URL>& fileURLs) {
    auto model = PelkoAgentQuarantineDropViewModel::make(fileURLs, env_.quarantineServices);
    const double height = quarantineDropPopoverHeight(model->previewItems().size(), model->hiddenPreviewItemCount());
    PelkoAgentQuarantineDropPopover view{
        .viewModel = model,
        .onClose = weakly([](Controller& c) { c.closePopover(); }),
        .onOpenPelko = weakly([](Controller& c) { c.openMainApp(); }),
    };
    showPopover(ui::ViewHost::rootOf(std::move(view)), quarantineDropPopoverWidth, height);
}

double Controller::quarantineDropPopoverHeight(std::size_t previewItems, std::int64_t hiddenItems) {
    // Each preview row adds 44 on a base of 220, with at least one row counted; hidden items add
    // 34. For example 3 rows with hidden items give 3 * 44 + 220 + 34 = 386; 0 rows give 264,
    // raised to 270; 5 rows with hidden items give 474, lowered to 430.
    double height = static_cast<double>(std::max<std::size_t>(previewItems, 1)) * 44 + 220;
    if (hiddenItems > 0) height += 34;
    return std::clamp(height, 270.0, 430.0);
}

void Controller::showPopover(ui::ViewHost::Root root, double width, double height) {
    // Size and content are set first; an already open popover is closed and shown again with them
    // rather than left as it was.
    popover_.setContentSize(width, height);
    popover_.setContent(std::move(root));
    if (popover_.isShown()) popover_.performClose();
    popover_.show();
}

void Controller::closePopover() { popover_.performClose(); }

void Controller::openMainApp() {
    // Does nothing when the environment supplies no openMainApp action.
    if (env_.presentations.openMainApp) env_.presentations.openMainApp();
}

}  // namespace pelko::agent
