/*
 * Builds a view tree by running the root function with a Scope set as the thread's current build,
 * then works out the rest from that tree: which state slots to keep, which observed objects to
 * subscribe to, which tasks to run, and which alerts, popovers and text changes to report to the
 * Screen. Rebuilds are merged through flags in Core and a single post to the main queue. Queued
 * callbacks hold only a weak pointer to Core, so once the host is gone they do nothing. The lookup
 * functions search the built tree for texts, alerts, popovers, shortcuts and nodes by role and
 * text.
 */
#include "platform/ui/ViewHost.hpp"

#include <algorithm>

namespace pelko::ui {

class ViewHost::Scope final : public detail::BuildScope {
public:
    explicit Scope(ViewHost& host) : host_(host) {}

    // Joins the path with leading slashes: after enter("A#0") and enter("row") the key is
    // "/A#0/row"; at the root it is empty.
    std::string currentKey() const override {
        std::string key;
        for (const auto& c : path_) key += "/" + c;
        return key;
    }
    void enter(const std::string& component) override { path_.push_back(component); }
    void leave() override { path_.pop_back(); }
    std::string nextComponent(const std::string& kind) override {
        // Counters are kept per identity and kind, and each build gets a fresh Scope. So the first
        // two views of kind K under "/A" are named "K#0" and "K#1" in every build, and their state
        // is found again.
        const int n = counters_[currentKey() + "|" + kind]++;
        return kind + "#" + std::to_string(n);
    }
    std::shared_ptr<detail::StateSlot> slot(const std::string& name,
                                            const std::function<std::shared_ptr<void>()>& make) override {
        const std::string key = currentKey() + "." + name;
        // Marking the key as used keeps the slot through the sweep at the end of rebuild; a slot
        // no view asks for during a build is dropped.
        used_.insert(key);
        auto& slot = host_.state_[key];
        // make runs only for a new key, so the initial value is applied once in the slot's
        // lifetime.
        if (!slot) slot = std::make_shared<detail::StateSlot>(detail::StateSlot{make()});
        return slot;
    }
    void observe(ObservableObject& object) override {
        // Each object is kept once, so it gets one subscription per build however many views
        // observe it.
        if (std::find(observed_.begin(), observed_.end(), &object) == observed_.end()) observed_.push_back(&object);
    }
    std::function<void()> invalidator() override {
        // The weak pointer lets state handles outlive the host: a write after the host is
        // destroyed does nothing.
        std::weak_ptr<Core> weak = host_.core_;
        return [weak] {
            if (auto core = weak.lock()) core->host->invalidate();
        };
    }

    const std::set<std::string>& used() const { return used_; }
    const std::vector<ObservableObject*>& observed() const { return observed_; }

private:
    ViewHost& host_;
    std::vector<std::string> path_;
    std::map<std::string, int> counters_;
    std::set<std::string> used_;
    std::vector<ObservableObject*> observed_;
};

ViewHost::ViewHost(Root root, platform::EventLoop& mainQueue, std::shared_ptr<Screen> screen, BackgroundRunner background)
    : root_(std::move(root)),
      mainQueue_(mainQueue),
      screen_(std::move(screen)),
      background_(std::move(background)),
      relay_(std::make_shared<detail::MainRelay>(mainQueue)),
      core_(std::make_shared<Core>(Core{this})) {}

ViewHost::~ViewHost() {
    // Cancelling every task stops bodies not yet run and drops pending await results; cutting the
    // relay makes background jobs that end later post nothing.
    for (auto& [key, running] : tasks_) running.task->cancel();
    relay_->cut();
}

void ViewHost::setRoot(Root root) {
    root_ = std::move(root);
    invalidate();
}

void ViewHost::rebuild() {
    // Cleared before building, so an invalidation raised during the build still asks for another
    // build.
    core_->needsRebuild = false;
    Scope scope(*this);
    // The previous scope is restored on both paths, so a throwing root leaves state_ and tree_
    // untouched and the thread's scope as it was.
    auto* previous = detail::BuildScope::current();
    detail::BuildScope::setCurrent(&scope);
    Node built;
    try {
        built = root_ ? root_() : Node{};
    } catch (...) {
        detail::BuildScope::setCurrent(previous);
        throw;
    }
    detail::BuildScope::setCurrent(previous);
    tree_ = std::move(built);
    ++buildCount_;

    // State of views that left the tree is forgotten; they start afresh if they come back.
    std::erase_if(state_, [&](const auto& entry) { return !scope.used().contains(entry.first); });

    subscriptions_.clear();
    auto invalidate = scope.invalidator();
    for (auto* object : scope.observed()) subscriptions_.push_back(object->subscribe(invalidate));

    reconcileTasks();
    if (!presentationsHeld_) reportPresentations();
    // Change reports are made only after reportChangesAs has recorded what the host is shown as.
    if (shownAs_) queueChangeReport();
}

void ViewHost::reportChangesAs(std::optional<Presentation> shown) { shownAs_ = std::move(shown); }

void ViewHost::queueChangeReport() {
    // Every rebuild in one turn shares a single queued report.
    if (core_->changeReportQueued) return;
    core_->changeReportQueued = true;
    // Reported when the turn's work is done, so a turn that builds twice shows once.
    std::weak_ptr<Core> weak = core_;
    mainQueue_.post([weak] {
        auto core = weak.lock();
        if (!core) return;
        core->changeReportQueued = false;
        auto& host = *core->host;
        if (!host.shownAs_) return;
        auto texts = host.visibleTexts();
        // Compared with the texts last reported, so a rebuild that leaves the texts as they were
        // reports nothing.
        if (texts == host.shownAs_->texts) return;
        host.shownAs_->texts = std::move(texts);
        host.screen_->change(*host.shownAs_);
    });
}

void ViewHost::holdPresentations(bool hold) {
    presentationsHeld_ = hold;
    // Releasing the hold at once reports what was presented or went away while reports were held.
    if (!hold) reportPresentations();
}

void ViewHost::rebuildIfNeeded() {
    if (core_->needsRebuild) rebuild();
}

void ViewHost::invalidate() {
    core_->needsRebuild = true;
    // The first invalidation in a turn posts the rebuild; the later ones only set needsRebuild.
    if (core_->rebuildQueued) return;
    core_->rebuildQueued = true;
    std::weak_ptr<Core> weak = core_;
    mainQueue_.post([weak] {
        auto core = weak.lock();
        if (!core) return;
        core->rebuildQueued = false;
        // Checked again because rebuildIfNeeded may already have rebuilt before this post ran.
        if (core->needsRebuild) core->host->rebuild();
    });
}

namespace {

/// Visits the tree and the contents of the popovers shown now.
void visitShown(const Node& node, const std::function<void(const Node&)>& visit) {
    visit(node);
    for (const auto& child : node.children) visitShown(child, visit);
    // Popover content is visited only while presented, so its tasks and alerts count only while it
    // is shown.
    if (node.popover && node.popover->content && node.popover->isPresented.get()) visitShown(*node.popover->content, visit);
}

/// Like visitShown, with a key for each node made of its place in the tree.
void visitKeyed(const Node& node, const std::string& key, const std::function<void(const Node&, const std::string&)>& visit) {
    visit(node, key);
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const auto& child = node.children[i];
        // A key joins the index and the id: the third child, with id "x", of the root gets "/2:x",
        // and a popover presented from it gets "/2:x/popover".
        visitKeyed(child, key + "/" + std::to_string(i) + (child.id.empty() ? "" : ":" + child.id), visit);
    }
    if (node.popover && node.popover->content && node.popover->isPresented.get()) {
        visitKeyed(*node.popover->content, key + "/popover", visit);
    }
}

}  // namespace

void ViewHost::reconcileTasks() {
    std::map<std::string, const TaskSpec*> seen;
    visitShown(tree_, [&](const Node& n) {
        // For a duplicate key, emplace keeps the first node found.
        if (n.task) seen.emplace(n.task->key, &*n.task);
    });
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (!seen.contains(it->first)) {
            it->second.task->cancel();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [key, spec] : seen) {
        auto it = tasks_.find(key);
        // A task with the same key and id keeps running; a new id cancels the old run and starts
        // another.
        if (it != tasks_.end() && it->second.id == spec->id) continue;
        if (it != tasks_.end()) it->second.task->cancel();
        auto task = std::make_shared<ViewTask>(relay_, background_, platform::CancellationToken::make());
        tasks_[key] = RunningTask{spec->id, task};
        // The body runs on a later turn of the main queue, and never if the task is cancelled
        // before then.
        mainQueue_.post([task, body = spec->body] {
            if (!task->isCancelled() && body) body(task);
        });
    }
}

void ViewHost::reportPresentations() {
    std::set<std::string> alerts, popovers;
    visitKeyed(tree_, "", [&](const Node& n, const std::string& key) {
        for (const auto& alert : n.alerts) {
            if (!alert.isPresented.get()) continue;
            // An alert is known by its place and title, so a change of title dismisses it and
            // presents it again.
            const std::string alertKey = key + "|alert:" + alert.title;
            alerts.insert(alertKey);
            if (shownAlerts_.contains(alertKey)) continue;
            // The texts are the title, then the message if it is not empty, then each button
            // title.
            Presentation p{"alert", alert.title, std::nullopt, std::nullopt, {alert.title}};
            if (!alert.message.empty()) p.texts.push_back(alert.message);
            for (const auto& b : alert.buttons) p.texts.push_back(b.title);
            screen_->present(p);
        }
        if (n.popover && n.popover->content && n.popover->isPresented.get()) {
            const std::string popoverKey = key + "|popover";
            popovers.insert(popoverKey);
            if (!shownPopovers_.contains(popoverKey)) {
                const auto& content = *n.popover->content;
                // Its size comes from the fixed width and height of the content's frame, when the
                // content has one.
                Presentation p{"popover", "", std::nullopt, std::nullopt, ui::visibleTexts(content)};
                if (content.frame) {
                    p.width = content.frame->width;
                    p.height = content.frame->height;
                }
                screen_->present(p);
            }
        }
    });
    for (const auto& gone : shownAlerts_) {
        // The title is the part after the seven-character "|alert:" marker: "/0|alert:Quit" gives
        // "Quit".
        if (!alerts.contains(gone)) screen_->dismiss("alert", gone.substr(gone.find("|alert:") + 7));
    }
    for (const auto& gone : shownPopovers_) {
        if (!popovers.contains(gone)) screen_->dismiss("popover", "");
    }
    // With the shown sets replaced, the next call reports only what differs from now.
    shownAlerts_ = std::move(alerts);
    shownPopovers_ = std::move(popovers);
}

std::vector<std::string> ViewHost::visibleTexts() const { return ui::visibleTexts(tree_); }

std::vector<const Alert*> ViewHost::presentedAlerts() const {
    std::vector<const Alert*> out;
    visitShown(tree_, [&](const Node& n) {
        for (const auto& alert : n.alerts) {
            if (alert.isPresented.get()) out.push_back(&alert);
        }
    });
    return out;
}

bool ViewHost::pressAlertButton(const std::string& alertTitle, const std::string& buttonTitle) {
    // Only the first presented alert with that title is searched, and its first button with that
    // title is pressed.
    for (const auto* alert : presentedAlerts()) {
        if (alert->title != alertTitle) continue;
        for (const auto& b : alert->buttons) {
            if (b.title != buttonTitle) continue;
            // Copies first: the writes below may rebuild the tree that holds the alert.
            auto binding = alert->isPresented;
            auto action = b.action;
            binding.set(false);
            if (action) action();
            return true;
        }
    }
    return false;
}

std::vector<const Node*> ViewHost::presentedPopovers() const {
    std::vector<const Node*> out;
    visitShown(tree_, [&](const Node& n) {
        if (n.popover && n.popover->content && n.popover->isPresented.get()) out.push_back(n.popover->content.get());
    });
    return out;
}

void ViewHost::dismissPopovers() {
    std::vector<Binding<bool>> shown;
    visitShown(tree_, [&](const Node& n) {
        if (n.popover && n.popover->isPresented.get()) shown.push_back(n.popover->isPresented);
    });
    for (const auto& b : shown) b.set(false);
}

const std::vector<Node>& ViewHost::openContextMenu(const Node& node) {
    Presentation p{"menu", "", std::nullopt, std::nullopt, {}};
    for (const auto& item : node.contextMenu) {
        for (auto& t : ui::visibleTexts(item)) p.texts.push_back(std::move(t));
    }
    screen_->present(p);
    return node.contextMenu;
}

bool ViewHost::pressShortcut(KeyboardShortcut::Kind key) {
    const Node* target = nullptr;
    visitShown(tree_, [&](const Node& n) {
        // Visit order is the node, then its children, then its presented popover, and the first
        // enabled button found wins.
        if (!target && n.role == Role::button && !n.disabled && n.shortcut && n.shortcut->kind == key) target = &n;
    });
    if (!target) return false;
    // The action is copied before it runs, since it may rebuild the tree that holds the node.
    auto action = target->action;
    if (action) action();
    return true;
}

namespace {

void collectTexts(const Node& n, std::vector<std::string>& out) {
    auto add = [&](const std::string& t) {
        if (!t.empty()) out.push_back(t);
    };
    switch (n.role) {
        case Role::text:
        case Role::label:
        case Role::button:
        case Role::progress:
            add(n.text);
            break;
        case Role::toggle:
            // A toggle with a hidden label adds no text.
            if (!n.labelsHidden) add(n.text);
            break;
        case Role::textField: {
            const std::string v = n.value.get();
            // A field shows its value, or its text when the value is empty.
            add(v.empty() ? n.text : v);
            break;
        }
        case Role::table:
            // A table adds its column titles, and the recursion below then adds the texts of its
            // children.
            for (const auto& c : n.columns) add(c.title);
            break;
        case Role::emptyState:
            add(n.text);
            if (n.emptyDescription) add(*n.emptyDescription);
            break;
        default:
            break;
    }
    // Each node's own text comes before its children's, which gives reading order. Popover content
    // is not included here.
    for (const auto& child : n.children) collectTexts(child, out);
}

void collectMatches(const Node& n, Role role, const std::string& text, std::vector<const Node*>& out, bool firstOnly) {
    // In first-only mode, stop as soon as a match is found.
    if (firstOnly && !out.empty()) return;
    // An empty text matches every node of the role.
    if (n.role == role && (text.empty() || n.text == text)) {
        out.push_back(&n);
        if (firstOnly) return;
    }
    for (const auto& child : n.children) collectMatches(child, role, text, out, firstOnly);
}

}  // namespace

std::vector<std::string> visibleTexts(const Node& node) {
    std::vector<std::string> out;
    collectTexts(node, out);
    return out;
}

const Node* find(const Node& root, Role role, const std::string& text) {
    std::vector<const Node*> out;
    collectMatches(root, role, text, out, true);
    return out.empty() ? nullptr : out.front();
}

std::vector<const Node*> findAll(const Node& root, Role role, const std::string& text) {
    std::vector<const Node*> out;
    collectMatches(root, role, text, out, false);
    return out;
}

const Node* findContaining(const Node& root, Role containerRole, Role role, const std::string& text) {
    if (root.role == containerRole && find(root, role, text)) {
        // The innermost container holding the match is the one a person would press.
        for (const auto& child : root.children) {
            if (const auto* inner = findContaining(child, containerRole, role, text)) return inner;
        }
        return &root;
    }
    // When the root is not a container holding the match, the search goes down into each child in
    // turn.
    for (const auto& child : root.children) {
        if (const auto* found = findContaining(child, containerRole, role, text)) return found;
    }
    return nullptr;
}

}  // namespace pelko::ui
