/*
 * Checks the accessibility layer end to end. Shown windows and popovers are described as JSON
 * trees, and their node identities can then be pressed, toggled or have menu items chosen; status
 * bar items are clicked and dropped on by their place across bars. Each test builds hosts on its
 * own loop and recording screen, presents them, reads the description, acts, and checks the bound
 * state. With the socket enabled, another thread plays a separate process that asks over the
 * socket while this thread runs the main queue.
 */
#include "platform/ui/Accessibility.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/runtime/EventLoop.hpp"
#include "platform/ui/PopoverHost.hpp"
#include "platform/ui/StatusBarHost.hpp"
#include "platform/ui/WindowHost.hpp"
#include "testing/MacRoot.hpp"

#if PELKO_ACCESSIBILITY_SOCKET
#include <unistd.h>

#include <future>

#include "platform/ui/AccessibilitySocket.hpp"
#include "testing/Unprivileged.hpp"
#include "testing/Patience.hpp"
#endif

namespace pelko::ui {
namespace {

using nlohmann::json;

// Each test gets its own loop and recording screen, and the windows made here use both.
struct AccessibilityTest : ::testing::Test {
    platform::EventLoop loop;
    std::shared_ptr<RecordingScreen> screen = std::make_shared<RecordingScreen>();

    // The row's toggle reads `on`, ignores writes and is disabled, so its description carries both
    // isOn and disabled; the row is identified by its path.
    std::unique_ptr<WindowHost> makeWindow(std::string title, bool on) {
        return std::make_unique<WindowHost>(
            [on] {
                Node tick = toggle("", Binding<bool>([on] { return on; }, [](bool) {}));
                tick.isDisabled(true);
                return vstack({tableRow("/Applications/Foo.app", {tick, text("Foo")}), button("Close", [] {})});
            },
            WindowOptions{.title = std::move(title), .width = 544, .height = 520, .level = WindowLevel::floating}, loop,
            screen);
    }
};

TEST_F(AccessibilityTest, ShownWindowsAreDescribedInOrderAndLeaveWhenClosedOrDestroyed) {
    auto first = makeWindow("Pelko Agent", true);
    auto second = makeWindow("Other", false);
    // The windows are made but not presented, and a window is listed only after present().
    EXPECT_EQ(json::parse(Accessibility::describeWindows()), json::array());  // not shown yet
    first->present();
    second->present();

    const json windows = json::parse(Accessibility::describeWindows());
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]["title"], "Pelko Agent");
    EXPECT_EQ(windows[0]["width"], 544);
    EXPECT_EQ(windows[0]["height"], 520);
    EXPECT_EQ(windows[0]["level"], "floating");
    const json& row = windows[0]["tree"]["children"][0];
    EXPECT_EQ(row["role"], "tableRow");
    EXPECT_EQ(row["id"], "/Applications/Foo.app");
    const std::string windowID = windows[0]["tree"]["node"];
    // The identity is the window's node, then the child index 0, then the row's id after a colon;
    // the row's children add only their index.
    EXPECT_EQ(row["node"], windowID + "/0:/Applications/Foo.app") << "a row is known by its id";
    EXPECT_EQ(row["children"][0],
              (json{{"node", windowID + "/0:/Applications/Foo.app/0"}, {"role", "toggle"}, {"disabled", true}, {"isOn", true}}));
    EXPECT_EQ(row["children"][1], (json{{"node", windowID + "/0:/Applications/Foo.app/1"}, {"role", "text"}, {"text", "Foo"},
                                         {"name", "Foo"}}));
    EXPECT_EQ(windows[0]["alerts"], json::array());
    // The second window's toggle is bound to false.
    EXPECT_EQ(windows[1]["tree"]["children"][0]["children"][0]["isOn"], false);

    int closed = 0;
    first->onClosed = [&] { ++closed; };
    // Closing by title runs onClosed once; the closed window is no longer listed, so a second
    // close by that title finds nothing.
    EXPECT_TRUE(Accessibility::closeWindow("Pelko Agent"));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(Accessibility::closeWindow("Pelko Agent"));
    // Destroying the unclosed window also drops it from the list.
    second.reset();
    EXPECT_EQ(json::parse(Accessibility::describeWindows()), json::array());
}

/// A window with what a person reads and operates: a table with a ticked row whose risk symbol is
/// named, a context menu, a field, a help text, and a delete button that asks first.
struct Workbench {
    bool ticked = true;
    bool confirming = false;
    std::string field = "draft";
    std::vector<std::string> pressed;

    // Built anew on every build; the bindings point at the fields above, so presses and toggles
    // show up in them and the next build reads them back.
    Node body() {
        Node tick = toggle("", Binding<bool>::to(ticked));
        // The toggle's label is hidden and empty, so the accessibility name is what lets it be
        // found as "Caches".
        tick.hideLabels().accessibilityNamed("Caches");
        Node risk = symbol("checkmark.circle.fill");
        risk.accessibilityNamed("Low Risk").accessibilityHinted("Rebuilt by the app.");
        Node name = text("Caches");
        name.withContextMenu({button(label("Copy Path", "doc.on.doc"), [this] { pressed.push_back("Copy Path"); }),
                              divider(), button("Deselect", [this] { ticked = false; })});
        Node disabledButton = button("Finder", [this] { pressed.push_back("Finder"); });
        disabledButton.isDisabled(true).help("Shows the item in the Finder");
        // The first column has an empty title, and the description keeps it as "" in columns.
        return vstack({table({{"", 32}, {"Name", std::nullopt}, {"Risk", 64}}, {tableRow("/Caches", {tick, name, risk})},
                             Binding<std::optional<std::string>>()),
                       textField("Search", Binding<std::string>::to(field)), disabledButton,
                       button(label("Delete …", "trash"), [this] { confirming = true; })})
            .withAlert(Alert{"Delete …", "Selected items will be moved to the Trash.", Binding<bool>::to(confirming),
                             {{"Cancel", ButtonRole::cancel, {}},
                              {"Delete …", ButtonRole::destructive, [this] { pressed.push_back("confirmed"); }}}});
    }
};

/// The node of a described tree whose name (or, with a role, role and name) matches.
const json* describedNode(const json& node, const std::string& name, const std::string& role = {}) {
    // Searches depth first and returns the first match. A node without a name reads as "", so an
    // empty name with a role finds the first node of that role, as the table lookup does.
    if (node.value("name", "") == name && (role.empty() || node.value("role", "") == role)) return &node;
    if (!node.contains("children")) return nullptr;
    for (const auto& child : node["children"]) {
        if (const json* found = describedNode(child, name, role)) return found;
    }
    return nullptr;
}

TEST_F(AccessibilityTest, AScreenReaderReadsNamesValuesHelpColumnsAndMenusAndAPersonActsOnThem) {
    Workbench bench;
    WindowHost window([&] { return bench.body(); }, WindowOptions{.title = "Pelko Agent"}, loop, screen);
    window.present();
    const auto described = [] { return json::parse(Accessibility::describeWindows())[0]; };
    json w = described();
    const json& tree = w["tree"];
    EXPECT_EQ(describedNode(tree, "", "table")->at("columns"), json({"", "Name", "Risk"}));
    EXPECT_EQ(describedNode(tree, "Low Risk")->value("help", ""), "Rebuilt by the app.");
    EXPECT_EQ(describedNode(tree, "Caches", "toggle")->value("isOn", false), true);
    EXPECT_EQ(describedNode(tree, "Caches", "text")->at("menu"), json({"Copy Path", "Deselect"}));
    EXPECT_EQ(describedNode(tree, "Search")->value("value", ""), "draft");
    EXPECT_EQ(describedNode(tree, "Finder")->value("help", ""), "Shows the item in the Finder");
    const json* deleteButton = describedNode(tree, "Delete …", "button");
    ASSERT_NE(deleteButton, nullptr) << "a button is named by its label's text";

    // Identities are read once, before any action. Each case below uses them, and a trailing "x"
    // turns one into an identity no shown node has.
    const std::string tick = describedNode(tree, "Caches", "toggle")->at("node");
    const std::string name = describedNode(tree, "Caches", "text")->at("node");
    const std::string finder = describedNode(tree, "Finder")->at("node");
    struct Case {
        const char* what;
        std::function<bool()> act;
        bool done;
    };
    // Order matters: the menu choice runs before the toggle, and the toggle flips ticked from true
    // to false. pressNode refuses a disabled button and a toggle, and pressTitle finds no enabled
    // button with that title.
    const Case cases[] = {
        {"a disabled button", [&] { return Accessibility::pressNode(finder); }, false},
        {"a node that is not a button", [&] { return Accessibility::pressNode(tick); }, false},
        {"a node of no shown window", [&] { return Accessibility::pressNode("w0/0"); }, false},
        {"a title no enabled button has", [&] { return Accessibility::pressTitle("Finder"); }, false},
        {"a menu item that is not there", [&] { return Accessibility::chooseMenuItem(name, "Select"); }, false},
        {"a menu item", [&] { return Accessibility::chooseMenuItem(name, "Copy Path"); }, true},
        {"a toggle", [&] { return Accessibility::toggle(tick); }, true},
        {"a toggle by a stale identity", [&] { return Accessibility::toggle(tick + "x"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.act(), c.done);
    }
    // Only the menu choice ran an action; the disabled button's action never did.
    EXPECT_EQ(bench.pressed, std::vector<std::string>{"Copy Path"});
    EXPECT_FALSE(bench.ticked);
    // The count is two because the choice of a missing item opened the menu as well as the real
    // one.
    EXPECT_EQ(screen->presentations("menu").size(), 2u) << "each choice opened the menu as a click does";

    // The delete button asks first; while its alert is up only the alert's buttons can be pressed.
    ASSERT_TRUE(Accessibility::pressNode(deleteButton->at("node").get<std::string>()));
    // Pressing only set confirming; the alert is shown once a build reads it.
    window.content().rebuild();
    w = described();
    ASSERT_EQ(w["alerts"].size(), 1u);
    EXPECT_EQ(w["alerts"][0], (json{{"title", "Delete …"},
                                    {"message", "Selected items will be moved to the Trash."},
                                    {"buttons", {"Cancel", "Delete …"}}}));
    EXPECT_FALSE(Accessibility::toggle(tick)) << "behind the alert";
    EXPECT_FALSE(Accessibility::pressTitle("Finder"));
    // This matches the alert's button, not the tree's button of the same title: the alert's
    // binding is cleared, then its action records "confirmed".
    EXPECT_TRUE(Accessibility::pressTitle("Delete …"));
    EXPECT_FALSE(bench.confirming);
    EXPECT_EQ(bench.pressed, (std::vector<std::string>{"Copy Path", "confirmed"}));
}

TEST_F(AccessibilityTest, AMenuBarPopoverIsDescribedAndOperatedLikeAWindowUntilItCloses) {
    int restored = 0;
    PopoverHost popover(loop, screen);
    popover.setContentSize(420, 270);
    popover.setContent([&] { return vstack({text("2 items moved"), button("Restore", [&] { ++restored; })}); });
    EXPECT_EQ(json::parse(Accessibility::describePopovers()), json::array());
    popover.show();
    const json shownPopovers = json::parse(Accessibility::describePopovers());
    ASSERT_EQ(shownPopovers.size(), 1u);
    EXPECT_EQ(shownPopovers[0]["width"], 420);
    EXPECT_EQ(shownPopovers[0]["height"], 270);
    EXPECT_EQ(json::parse(Accessibility::describeWindows()), json::array()) << "a popover is not a window";
    const std::string restoreNode = describedNode(shownPopovers[0]["tree"], "Restore")->at("node");
    // The node and the title reach the same button, so restored counts two.
    EXPECT_TRUE(Accessibility::pressNode(restoreNode));
    EXPECT_TRUE(Accessibility::pressTitle("Restore"));
    EXPECT_EQ(restored, 2);

    popover.performClose();
    EXPECT_EQ(json::parse(Accessibility::describePopovers()), json::array());
    // The node is forgotten with the closed presentation.
    EXPECT_FALSE(Accessibility::pressNode(restoreNode));
    popover.show();  // shown again: a new presentation, whose nodes are known afresh
    EXPECT_FALSE(Accessibility::pressNode(restoreNode));
    EXPECT_TRUE(Accessibility::pressTitle("Restore"));
}

struct CountingView : CustomView {
    int clicks = 0;
    void mouseDown() override { ++clicks; }
};

TEST_F(AccessibilityTest, MenuBarItemsAreClickedByTheirPlaceAcrossStatusBars) {
    // Items are numbered across both bars in order of creation: 0 is a, 1 is the item without a
    // view, 2 is b in the second bar, and 3 is past the last.
    StatusBarHost first, second;
    auto view = std::make_shared<CountingView>();
    auto a = first.statusItem(28);
    a->setView(view);
    auto noView = first.statusItem(28);
    auto b = second.statusItem(28);
    b->setView(view);

    struct Case {
        std::size_t index;
        bool taken;
    };
    // Index 1 has no view and index 3 has no item, so both refuse and count no click.
    for (const auto& c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.index);
        const int before = view->clicks;
        EXPECT_EQ(Accessibility::clickStatusItem(c.index), c.taken);
        EXPECT_EQ(view->clicks, before + (c.taken ? 1 : 0));
    }
    a->setVisible(false);
    EXPECT_FALSE(Accessibility::clickStatusItem(0)) << "a hidden item takes no click";
    first.removeStatusItem(a);
    // With a removed, index 0 is the viewless item and index 1 is b, which takes the click.
    EXPECT_TRUE(Accessibility::clickStatusItem(1)) << "the places close up after a removal";
}

struct DropView : CustomView {
    std::vector<std::vector<URL>> drops;
    bool draggingEntered(const std::vector<URL>& urls) override { return !urls.empty(); }
    bool performDragOperation(const std::vector<URL>& urls) override {
        drops.push_back(urls);
        return true;
    }
};

TEST_F(AccessibilityTest, ItemsAreDroppedOnAMenuBarItemAsFileOrFolderURLsAsTheDiskSays) {
    testing::MacRoot root;
    // The file and the folder exist in the test root, so the drop gives a file URL and a folder
    // URL.
    root.createFile("/Users/ann/a.txt");
    root.createDirectory("/Users/ann/Folder");
    StatusBarHost bar;
    auto item = bar.statusItem(28);
    auto view = std::make_shared<DropView>();
    item->setView(view);
    EXPECT_TRUE(Accessibility::dropOnStatusItem(0, {"/Users/ann/a.txt", "/Users/ann/Folder"}));
    EXPECT_FALSE(Accessibility::dropOnStatusItem(0, {})) << "the view refuses an empty drag";
    // There is no item at index 1, so the drop is refused and nothing reaches the view.
    EXPECT_FALSE(Accessibility::dropOnStatusItem(1, {"/Users/ann/a.txt"}));
    EXPECT_EQ(view->drops, (std::vector<std::vector<URL>>{{URL::file("/Users/ann/a.txt"), URL::folder("/Users/ann/Folder")}}));
}

#if PELKO_ACCESSIBILITY_SOCKET

TEST_F(AccessibilityTest, AnotherProcessReadsAndClosesWindowsThroughTheSocketAndTheMainQueue) {
    testing::MacRoot root;
    // The server answers on this loop, so nothing is served until the loop runs below.
    auto server = AccessibilityServer::start(loop);
    ASSERT_TRUE(server) << server.error().description;
    auto window = makeWindow("Pelko Agent", true);
    window->present();

    // The client waits on the socket while this thread runs the main queue that answers it.
    auto described =
        std::async(std::launch::async, [] { return AccessibilitySocket::windows(::getpid(), testing::patience); });
    // If the loop did not run here, the client would wait out its patience unanswered; runUntil
    // returns once the future is ready.
    ASSERT_TRUE(loop.runUntil([&] { return described.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              testing::patience));
    const auto text = described.get();
    ASSERT_TRUE(text);
    EXPECT_EQ(json::parse(*text)[0]["title"], "Pelko Agent");

    auto closed = std::async(std::launch::async, [] {
        return AccessibilitySocket::closeWindow(::getpid(), "Pelko Agent", testing::patience);
    });
    ASSERT_TRUE(loop.runUntil([&] { return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              testing::patience));
    // An answer came, and it was true.
    EXPECT_EQ(closed.get(), std::optional<bool>(true));
    EXPECT_TRUE(window->isClosed());

    // A person's action travels the same way, with its arguments.
    StatusBarHost bar;
    auto view = std::make_shared<DropView>();
    bar.statusItem(28)->setView(view);
    auto dropped = std::async(std::launch::async, [] {
        // Nothing exists at this path in the test root; the trailing slash makes it a folder URL,
        // given without the slash, as the expected drop shows.
        return AccessibilitySocket::dropOnStatusItem(::getpid(), 0, {"/Users/ann/a.txt/"}, testing::patience);
    });
    ASSERT_TRUE(loop.runUntil([&] { return dropped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              testing::patience));
    EXPECT_EQ(dropped.get(), std::optional<bool>(true));
    EXPECT_EQ(view->drops, (std::vector<std::vector<URL>>{{URL::folder("/Users/ann/a.txt")}}));

    // A process that serves nothing answers nothing.
    EXPECT_EQ(AccessibilitySocket::windows(::getpid() + 100000, std::chrono::seconds(5)), std::nullopt);
}

// Whoever could make the socket's folder first could take the socket's place and answer for this
// process's windows, or keep them from being served: the folder is below the user's home.
TEST_F(AccessibilityTest, TheSocketIsServedWhereOnlyThisUserCanMakeItsFolder) {
    // The home is owned by the unprivileged user the server runs as below.
    testing::MacRoot root({.traversable = true, .home = "/Users/ann"});
    root.setOwner("/Users/ann", testing::unprivilegedUid, testing::unprivilegedGid);
    // Another user's folders at the place the socket once had, below /tmp, which all may write.
    root.createDirectory("/tmp/pelko-" + std::to_string(testing::unprivilegedUid) + "/accessibility", 0777);
    testing::runUnprivileged([&] {
        auto server = AccessibilityServer::start(loop);
        ASSERT_TRUE(server) << server.error().description;
        // The socket folder lies in the user's caches below the home.
        EXPECT_EQ(AccessibilitySocket::socketFolder(), "/Users/ann/Library/Caches/io.munvo.pelko.accessibility");
    });

    // A folder there that is not the user's (root's here) is refused, with the reason.
    root.setOwner(AccessibilitySocket::socketFolder(), 0, 0);
    testing::runUnprivileged([&] {
        auto server = AccessibilityServer::start(loop);
        ASSERT_FALSE(server);
        EXPECT_EQ(server.error().description,
                  "The folder “/Users/ann/Library/Caches/io.munvo.pelko.accessibility” belongs to another user.");
    });
}

#endif

}  // namespace
}  // namespace pelko::ui
