/*
 * Tests drive a ViewHost built on an EventLoop with a TestClock and a RecordingScreen. Each test
 * builds a root closure, calls rebuild, acts on found nodes (tap, hover, type, select, shortcuts),
 * then checks visible texts, build counts and what the screen recorded. State writes and model
 * changes do not rebuild at once; they queue a rebuild on the loop, so tests call runPending
 * before checking. The task tests add a ManualRunner as the background runner, so background work
 * finishes only when a test runs it.
 */
#include "platform/ui/ViewHost.hpp"

#include <gtest/gtest.h>


#include "platform/runtime/TestClock.hpp"
#include "platform/ui/ManualRunner.hpp"
#include "testing/Patience.hpp"

namespace pelko::ui::viewHostTest {
namespace {

using namespace std::chrono_literals;

/// A view with private state: a counter button and a hover flag.
struct Counter {
    std::string name;
    Node body() const {
        // State is looked up by name within the view's identity, so each embedded Counter gets its
        // own "count" and "hovering" slots.
        auto count = state<int>("count", 0);
        auto hovering = state<bool>("hovering", false);
        // Count and hover are folded into the button text, so tests read state through
        // visibleTexts and find the button by that text; a tap increments through the captured
        // state handle.
        auto n = button(name + " " + std::to_string(count.get()) + (hovering.get() ? " hover" : ""),
                        [count] { count.set(count.get() + 1); });
        n.onHoverChange([hovering](bool inside) { hovering.set(inside); });
        return n;
    }
};

struct Fixture : ::testing::Test {
    // The loop runs on a TestClock, so nothing it schedules depends on wall time; runPending
    // executes whatever is queued.
    platform::EventLoop loop{std::make_shared<platform::TestClock>()};
    std::shared_ptr<RecordingScreen> screen = std::make_shared<RecordingScreen>();
};

using ViewHostTest = Fixture;

TEST_F(ViewHostTest, StateIsKeptPerViewIdentityAcrossRebuildsAndDroppedWhenTheViewLeaves) {
    bool showSecond = true;
    ViewHost host([&] {
        // These views are identified by position: "a" is the first child and "b", when present,
        // the second.
        std::vector<Node> rows{embed(Counter{"a"})};
        if (showSecond) rows.push_back(embed(Counter{"b"}));
        return vstack(std::move(rows));
    }, loop, screen);
    host.rebuild();

    // Two views of one type beside each other keep their own state.
    ASSERT_TRUE(find(host.tree(), Role::button, "b 0")->tap());
    // The tree is still the one from the last build, so after the first tap the button still reads
    // "b 0" and the same search finds it again.
    ASSERT_TRUE(find(host.tree(), Role::button, "b 0")->tap());
    // The two writes only marked the host dirty; the rebuild waits on the loop.
    EXPECT_TRUE(host.needsRebuild());
    loop.runPending();
    // The build count is the initial rebuild plus the single queued one.
    EXPECT_EQ(host.visibleTexts(), (std::vector<std::string>{"a 0", "b 2"}));
    // Two writes before the rebuild ran made one rebuild.
    EXPECT_EQ(host.buildCount(), 2u);

    find(host.tree(), Role::button, "a 0")->hover(true);
    loop.runPending();
    EXPECT_EQ(host.visibleTexts(), (std::vector<std::string>{"a 0 hover", "b 2"}));

    // Gone from the tree, the view's state is forgotten; back again, it starts afresh.
    showSecond = false;
    // For one build "b" is absent, so its state is dropped and the next build starts it again at
    // 0, while "a", present in both builds, keeps its hover.
    host.rebuild();
    showSecond = true;
    host.rebuild();
    EXPECT_EQ(host.visibleTexts(), (std::vector<std::string>{"a 0 hover", "b 0"}));
}

TEST_F(ViewHostTest, RowsKeepTheirStateByIdentityWhenReordered) {
    std::vector<std::string> ids{"x", "y"};
    ViewHost host([&] {
        std::vector<Node> rows;
        // scoped gives each row an identity keyed by its id rather than its position, so after the
        // swap "y" still holds count 1 and "x" holds 0.
        for (const auto& id : ids) rows.push_back(scoped(id, [&] { return embed(Counter{id}); }));
        return list(std::move(rows));
    }, loop, screen);
    host.rebuild();
    find(host.tree(), Role::button, "y 0")->tap();
    loop.runPending();
    ids = {"y", "x"};
    host.rebuild();
    EXPECT_EQ(host.visibleTexts(), (std::vector<std::string>{"y 1", "x 0"}));
}

TEST_F(ViewHostTest, ControlsActThroughTheirBindingsAndDisabledOnesDoNothing) {
    bool on = false;
    std::string query;
    std::optional<std::string> highlighted;
    int pressed = 0;
    bool locked = true;
    ViewHost host([&] {
        return vstack({
            toggle("Tick", Binding<bool>::to(on)).isDisabled(locked),
            textField("Search apps", Binding<std::string>::to(query)),
            button("Go", [&] { ++pressed; }).isDisabled(locked),
            button("Close", [&] { ++pressed; }).keyboardShortcut(KeyboardShortcut::cancelAction()),
            table({{"", 32}, {"Name", std::nullopt}},
                  {tableRow("r1", {text("one")}), tableRow("r2", {text("two")})},
                  Binding<std::optional<std::string>>::to(highlighted)),
        });
    }, loop, screen);
    host.rebuild();
    const Node& tree = host.tree();
    // While locked is true, Tick and Go are disabled: tap and flip return false and leave pressed
    // and on untouched.
    EXPECT_TRUE(find(tree, Role::button, "Go")->disabled);
    EXPECT_FALSE(find(tree, Role::button, "Go")->tap());
    EXPECT_FALSE(find(tree, Role::toggle, "Tick")->flip());
    EXPECT_EQ(pressed, 0);
    EXPECT_FALSE(on);

    // The field writes straight through its binding into query, with no rebuild needed.
    EXPECT_TRUE(find(tree, Role::textField)->type("Mail"));
    EXPECT_EQ(query, "Mail");
    EXPECT_TRUE(find(tree, Role::table)->select("r2"));
    EXPECT_EQ(highlighted, "r2");
    // Close carries the cancelAction shortcut, so pressShortcut finds and invokes it; no control
    // has defaultAction, so that press returns false, and pressed ends at 1.
    EXPECT_TRUE(host.pressShortcut(KeyboardShortcut::Kind::cancelAction));
    EXPECT_FALSE(host.pressShortcut(KeyboardShortcut::Kind::defaultAction));
    EXPECT_EQ(pressed, 1);

    locked = false;
    // The rebuild is needed so the tree picks up locked = false; the previous tree still holds
    // disabled nodes.
    host.rebuild();
    EXPECT_TRUE(find(host.tree(), Role::toggle, "Tick")->flip());
    EXPECT_TRUE(on);
    // The field shows its value once it has one; column titles and cells read in order.
    EXPECT_EQ(host.visibleTexts(), (std::vector<std::string>{"Tick", "Mail", "Go", "Close", "Name", "one", "two"}));
}

TEST_F(ViewHostTest, FindsTheInnermostContainerOfAText) {
    ViewHost host([] {
        return vstack({button(hstack({label("Delete …", "trash")}), [] {}), button("Other", [] {})});
    }, loop, screen);
    host.rebuild();
    // The button wraps an hstack that wraps the label, so the innermost button containing the
    // label text is that button; a text found nowhere gives nullptr.
    const Node* b = findContaining(host.tree(), Role::button, Role::label, "Delete …");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->role, Role::button);
    EXPECT_EQ(b->children.front().role, Role::hstack);
    EXPECT_EQ(findContaining(host.tree(), Role::button, Role::label, "Missing"), nullptr);
}

class Model : public ObservableObject {
public:
    Published<std::string> title{*this, "first"};
};

TEST_F(ViewHostTest, AChangeOfAnObservedModelRebuildsOnceOnTheMainQueue) {
    Model model;
    ViewHost host([&] {
        // Observing the model inside the root closure subscribes this host to later changes of
        // model.
        observe(model);
        return text(model.title.get());
    }, loop, screen);
    host.rebuild();
    // Two assignments before the loop runs coalesce into one queued rebuild, so runPending runs
    // one task and the tree shows only the last value.
    model.title = "second";
    model.title = "third";
    EXPECT_EQ(host.visibleTexts(), (std::vector<std::string>{"first"}));
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(host.visibleTexts(), (std::vector<std::string>{"third"}));
    EXPECT_EQ(host.buildCount(), 2u);
}

TEST_F(ViewHostTest, AHostThatIsGoneIgnoresItsQueuedRebuildAndModelChanges) {
    Model model;
    {
        ViewHost host([&] {
            observe(model);
            return text(model.title.get());
        }, loop, screen);
        host.rebuild();
        // This assignment queues a rebuild while the host lives; the host is then destroyed, and
        // the later change queues nothing more, so the loop holds exactly one task.
        model.title = "queued";
    }
    model.title = "after";
    EXPECT_EQ(loop.runPending(), 1);  // the stale rebuild ran and did nothing
}

TEST_F(ViewHostTest, AlertsAreReportedOnceAndTheirButtonsClearTheFlagBeforeActing) {
    bool confirm = false;
    bool flagSeenByAction = true;
    ViewHost host([&] {
        return vstack({text("body")}).withAlert(Alert{
            "Delete …", "Selected items will be moved to the Trash.", Binding<bool>::to(confirm),
            {{"Cancel", ButtonRole::cancel, nullptr},
             {"Delete …", ButtonRole::destructive, [&] { flagSeenByAction = confirm; }}}});
    }, loop, screen);
    host.rebuild();
    EXPECT_TRUE(host.presentedAlerts().empty());
    // Two rebuilds with confirm true must still present the alert once, as the single recorded
    // presentation checks.
    confirm = true;
    host.rebuild();
    host.rebuild();
    ASSERT_EQ(host.presentedAlerts().size(), 1u);
    EXPECT_EQ(screen->presentations("alert"),
              (std::vector<Presentation>{{"alert", "Delete …", std::nullopt, std::nullopt,
                                          {"Delete …", "Selected items will be moved to the Trash.", "Cancel", "Delete …"}}}));
    // A title the alert does not hold presses nothing and returns false.
    EXPECT_FALSE(host.pressAlertButton("Delete …", "OK"));
    // The destructive button clears confirm before its action runs, so the action reads false.
    EXPECT_TRUE(host.pressAlertButton("Delete …", "Delete …"));
    EXPECT_FALSE(confirm);
    EXPECT_FALSE(flagSeenByAction);
    // With the flag cleared, this rebuild drops the alert and the screen records a dismissal as
    // its last event.
    host.rebuild();
    EXPECT_TRUE(host.presentedAlerts().empty());
    EXPECT_EQ(screen->events().back().what, RecordingScreen::What::dismissed);
}

TEST_F(ViewHostTest, AnAttachedPopoverFollowsItsBindingAndIsReportedWhenShown) {
    struct Hovered {
        Node body() const {
            auto hovering = state<bool>("isHovering", false);
            auto n = symbol("lock.fill");
            n.onHoverChange([hovering](bool inside) { hovering.set(inside); });
            // The popover is presented only while the hover binding is true.
            n.withPopover(hovering.binding(), Edge::bottom, vstack({text("Protected")}));
            return n;
        }
    };
    ViewHost host(ViewHost::rootOf(Hovered{}), loop, screen);
    host.rebuild();
    EXPECT_TRUE(host.presentedPopovers().empty());
    // Popover content is not part of the host's visible texts, so the tree alone shows nothing.
    EXPECT_EQ(host.visibleTexts(), std::vector<std::string>{});
    find(host.tree(), Role::symbol)->hover(true);
    loop.runPending();
    ASSERT_EQ(host.presentedPopovers().size(), 1u);
    EXPECT_EQ(visibleTexts(*host.presentedPopovers().front()), std::vector<std::string>{"Protected"});
    EXPECT_EQ(screen->presentations("popover").size(), 1u);
    // The dismissal takes effect only once the loop has run.
    host.dismissPopovers();
    loop.runPending();
    EXPECT_TRUE(host.presentedPopovers().empty());
}

TEST_F(ViewHostTest, AContextMenuIsReportedWhenOpened) {
    ViewHost host([] {
        return text("row").withContextMenu({button(label("Show in Finder", "folder"), [] {}), divider(),
                                            button(label("Copy Path", "doc.on.doc"), [] {})});
    }, loop, screen);
    host.rebuild();
    // The menu holds three items including the divider, but the recorded presentation lists only
    // the two button texts.
    EXPECT_EQ(host.openContextMenu(host.tree()).size(), 3u);
    EXPECT_EQ(screen->presentations("menu").front().texts, (std::vector<std::string>{"Show in Finder", "Copy Path"}));
}

/// A view whose task shows a placeholder at once, then what the background work returns.
struct Loader {
    std::string path;
    std::vector<std::string>* started;
    Node body() const {
        auto shown = state<std::string>("shown", "");
        auto n = text(shown.get());
        // The closure captures copies of the state handle and the path, not the Loader; it records
        // the start, shows a placeholder, then hands work to the background and shows its result
        // through the second callback.
        n.withTask(path, [shown, p = path, started = started](const std::shared_ptr<ViewTask>& task) {
            started->push_back(p);
            shown.set("placeholder " + p);
            task->await<std::string>([p] { return "resolved " + p; }, [shown](std::string v) { shown.set(std::move(v)); });
        });
        return n;
    }
};

struct TaskViewTest : Fixture {
    ManualRunner background;
    std::vector<std::string> started;
    std::string path = "/a";
    // The host gets the ManualRunner's runner, so awaited work waits in background until the test
    // runs it.
    ViewHost host{[this] { return embed(Loader{path, &started}); }, loop, screen, background.runner()};

    // Running one pending task can queue more, such as the rebuild after a state write, so the
    // loop runs until a pass finds nothing.
    std::vector<std::string> settle() {
        while (loop.runPending() > 0) {
        }
        return host.visibleTexts();
    }
};

TEST_F(TaskViewTest, ATaskRestartsWhenItsIDChangesAndAStaleResultNeverReachesTheTree) {
    host.rebuild();
    EXPECT_TRUE(started.empty());  // tasks start on the main queue after the build
    EXPECT_EQ(settle(), std::vector<std::string>{"placeholder /a"});

    // A rebuild with the same id keeps the running task.
    host.rebuild();
    // Same task id, so the task is not restarted and started keeps one entry.
    settle();
    EXPECT_EQ(started, std::vector<std::string>{"/a"});

    path = "/b";
    host.rebuild();
    EXPECT_EQ(settle(), std::vector<std::string>{"placeholder /b"});
    // Both lookups are queued in start order: the one for "/a" at index 0, then "/b".
    ASSERT_EQ(background.pending(), 2u);
    // The first path's lookup ends last-but-one: its result arrives after the change and is dropped.
    background.run(0);
    // The "/a" result was dropped; the "/b" lookup now sits at index 0.
    EXPECT_EQ(settle(), std::vector<std::string>{"placeholder /b"});
    background.run(0);
    EXPECT_EQ(settle(), std::vector<std::string>{"resolved /b"});
    EXPECT_EQ(started, (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(TaskViewTest, AResultThatArrivesAfterTheHostIsGoneIsDropped) {
    host.rebuild();
    settle();
    // A second host shares the runner; its "/c" lookup queues behind "/a", and destroying it
    // before runAll means only "/a" reaches a tree.
    auto other = std::make_unique<ViewHost>([this] { return embed(Loader{"/c", &started}); }, loop, screen, background.runner());
    other->rebuild();
    settle();
    other.reset();
    background.runAll();
    EXPECT_EQ(settle(), std::vector<std::string>{"resolved /a"});
}

TEST(TaskViewThreadTest, BackgroundWorkOnItsOwnThreadComesBackOnTheMainQueue) {
    // A default loop and no runner argument, so background work runs on its own thread; runUntil
    // polls the loop until the text appears or testing::patience runs out.
    platform::EventLoop loop;
    std::vector<std::string> started;
    ViewHost host([&] { return embed(Loader{"/x", &started}); }, loop, std::make_shared<RecordingScreen>());
    host.rebuild();
    ASSERT_TRUE(loop.runUntil([&] { return host.visibleTexts() == std::vector<std::string>{"resolved /x"}; }, testing::patience));
}

TEST_F(ViewHostTest, ATaskIsCancelledWhenItsNodeLeavesTheTreeOrTheHostGoes) {
    bool shown = true;
    std::vector<std::shared_ptr<ViewTask>> runs;
    auto host = std::make_unique<ViewHost>(
        [&] {
            std::vector<Node> children;
            auto record = [&](const std::shared_ptr<ViewTask>& t) { runs.push_back(t); };
            // Both nodes use the task id "id" but sit in different scopes, so each gets its own
            // task.
            if (shown) children.push_back(scoped("x", [&] { return text("x").withTask("id", record); }));
            children.push_back(scoped("y", [&] { return text("y").withTask("id", record); }));
            return vstack(std::move(children));
        },
        loop, screen);
    host->rebuild();
    loop.runPending();
    ASSERT_EQ(runs.size(), 2u);
    shown = false;
    host->rebuild();
    // Removing "x" cancels only its task; "y" keeps running until the host is destroyed.
    EXPECT_TRUE(runs[0]->isCancelled());
    EXPECT_FALSE(runs[1]->isCancelled());
    host.reset();
    EXPECT_TRUE(runs[1]->isCancelled());
}

}  // namespace
}  // namespace pelko::ui::viewHostTest
