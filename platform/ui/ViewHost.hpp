// ViewHost: keeps one view tree alive on the main queue: builds it, keeps view state by identity,
// rebuilds on changes, runs views' tasks, and shows the alerts and popovers its tree asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/EventLoop.hpp"
#include "platform/ui/Node.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/View.hpp"

namespace pelko::ui {

class ViewHost {
public:
    /// The root builder; called on the main queue for every build.
    using Root = std::function<Node()>;

    /// `mainQueue` runs the rebuilds, the tasks and their results; `screen` hears of the alerts,
    /// popovers and menus the tree presents; `background` runs the tasks' background work. Nothing
    /// is built until rebuild().
    ViewHost(Root root, platform::EventLoop& mainQueue = platform::EventLoop::main(),
             std::shared_ptr<Screen> screen = Screen::shared(), BackgroundRunner background = detachedRunner());
    /// Cancels the running tasks; queued rebuilds and task results then do nothing.
    ~ViewHost();
    ViewHost(const ViewHost&) = delete;
    ViewHost& operator=(const ViewHost&) = delete;

    /// A host of a view value (copied into the host).
    template <View V>
    static Root rootOf(V view) {
        return [view = std::move(view)] { return embed(view); };
    }

    /// Replaces the root (the next build shows it; state of views that stay in place is kept).
    void setRoot(Root root);

    /// Builds the tree now, then starts, restarts or cancels tasks and reports newly shown alerts
    /// and popovers.
    void rebuild();
    /// Rebuilds when a state write or an observed object asked for it (tests: after an action).
    void rebuildIfNeeded();
    bool needsRebuild() const { return core_->needsRebuild; }
    /// How many builds ran.
    std::uint64_t buildCount() const { return buildCount_; }

    const Node& tree() const { return tree_; }
    /// The visible texts of the tree in reading order (not those of closed popovers and alerts).
    std::vector<std::string> visibleTexts() const;

    /// The alerts shown now (their binding reads true), in tree order.
    std::vector<const Alert*> presentedAlerts() const;
    /// Presses an alert button: clears the alert's binding, then runs the button's action; false
    /// when no shown alert has a button of that title.
    bool pressAlertButton(const std::string& alertTitle, const std::string& buttonTitle);
    /// The contents of the attached popovers shown now.
    std::vector<const Node*> presentedPopovers() const;
    /// Dismisses the attached popovers shown now, as a click elsewhere does (writes false).
    void dismissPopovers();
    /// Opens a node's context menu (reports it to the screen) and returns its items.
    const std::vector<Node>& openContextMenu(const Node& node);

    /// Presses the button bound to a shortcut (Escape: cancelAction, Return: defaultAction); false
    /// when no enabled button has it.
    bool pressShortcut(KeyboardShortcut::Kind key);

    /// While held, the alerts and popovers a build shows are reported only on release, so a host
    /// can report its own window or popover first.
    void holdPresentations(bool hold);
    /// Set when the window or popover around this tree was shown as `shown`: from then on a build
    /// that changes the visible texts is reported as a change of it, at most once per main-queue
    /// turn, with the texts of that turn's last build. None stops the reports (it was closed).
    void reportChangesAs(std::optional<Presentation> shown);

    platform::EventLoop& mainQueue() const { return mainQueue_; }
    const std::shared_ptr<Screen>& screen() const { return screen_; }

private:
    class Scope;
    struct Core {
        ViewHost* host;
        bool needsRebuild = false;
        bool rebuildQueued = false;
        bool changeReportQueued = false;
    };
    struct RunningTask {
        std::string id;
        std::shared_ptr<ViewTask> task;
    };

    void invalidate();
    void reconcileTasks();
    void reportPresentations();
    void queueChangeReport();

    Root root_;
    platform::EventLoop& mainQueue_;
    std::shared_ptr<Screen> screen_;
    BackgroundRunner background_;
    std::shared_ptr<detail::MainRelay> relay_;
    std::shared_ptr<Core> core_;
    Node tree_;
    std::uint64_t buildCount_ = 0;
    bool presentationsHeld_ = false;
    std::optional<Presentation> shownAs_;  ///< as last reported to the screen
    std::map<std::string, std::shared_ptr<detail::StateSlot>> state_;
    std::vector<ObservableObject::Subscription> subscriptions_;
    std::map<std::string, RunningTask> tasks_;
    std::set<std::string> shownAlerts_;    ///< identities of the alerts shown after the last build
    std::set<std::string> shownPopovers_;  ///< identities of the popovers shown after the last build
};

/// The visible texts of a tree in reading order: texts, labels, button titles, shown toggle
/// labels, field values (or placeholders), column titles and empty-state texts; not the contents
/// of popovers, alerts or context menus.
std::vector<std::string> visibleTexts(const Node& node);

/// The first node (depth first, in order) of the role whose text equals `text` (any text when
/// empty); popover contents and context menus are not searched.
const Node* find(const Node& root, Role role, const std::string& text = {});
/// Every such node.
std::vector<const Node*> findAll(const Node& root, Role role, const std::string& text = {});
/// The first node that holds a node of the role and text somewhere below it (or is it), and whose
/// own role is `containerRole`: e.g. the button around a label.
const Node* findContaining(const Node& root, Role containerRole, Role role, const std::string& text);

}  // namespace pelko::ui
