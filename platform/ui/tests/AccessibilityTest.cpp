#include "platform/ui/Accessibility.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>

#include "platform/runtime/EventLoop.hpp"
#include "platform/ui/StatusBarHost.hpp"
#include "platform/ui/WindowHost.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::ui {
namespace {

using nlohmann::json;

struct AccessibilityTest : ::testing::Test {
    platform::EventLoop loop;
    std::shared_ptr<RecordingScreen> screen = std::make_shared<RecordingScreen>();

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
    EXPECT_EQ(row["children"][0], (json{{"role", "toggle"}, {"disabled", true}, {"isOn", true}}));
    EXPECT_EQ(row["children"][1], (json{{"role", "text"}, {"text", "Foo"}}));
    EXPECT_EQ(windows[1]["tree"]["children"][0]["children"][0]["isOn"], false);

    int closed = 0;
    first->onClosed = [&] { ++closed; };
    EXPECT_TRUE(Accessibility::closeWindow("Pelko Agent"));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(Accessibility::closeWindow("Pelko Agent"));
    second.reset();
    EXPECT_EQ(json::parse(Accessibility::describeWindows()), json::array());
}

struct CountingView : CustomView {
    int clicks = 0;
    void mouseDown() override { ++clicks; }
};

TEST_F(AccessibilityTest, MenuBarItemsAreClickedByTheirPlaceAcrossStatusBars) {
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
    for (const auto& c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.index);
        const int before = view->clicks;
        EXPECT_EQ(Accessibility::clickStatusItem(c.index), c.taken);
        EXPECT_EQ(view->clicks, before + (c.taken ? 1 : 0));
    }
    a->setVisible(false);
    EXPECT_FALSE(Accessibility::clickStatusItem(0)) << "a hidden item takes no click";
    first.removeStatusItem(a);
    EXPECT_TRUE(Accessibility::clickStatusItem(1)) << "the places close up after a removal";
}

TEST_F(AccessibilityTest, AnotherProcessReadsAndClosesWindowsThroughTheSocketAndTheMainQueue) {
    testing::MacRoot root;
    auto server = AccessibilityServer::start(loop);
    ASSERT_TRUE(server) << server.error().description;
    auto window = makeWindow("Pelko Agent", true);
    window->present();

    // The client waits on the socket while this thread runs the main queue that answers it.
    auto described = std::async(std::launch::async, [] { return Accessibility::windows(::getpid(), std::chrono::seconds(30)); });
    ASSERT_TRUE(loop.runUntil([&] { return described.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              std::chrono::seconds(60)));
    const auto text = described.get();
    ASSERT_TRUE(text);
    EXPECT_EQ(json::parse(*text)[0]["title"], "Pelko Agent");

    auto closed = std::async(std::launch::async, [] {
        return Accessibility::closeWindow(::getpid(), "Pelko Agent", std::chrono::seconds(30));
    });
    ASSERT_TRUE(loop.runUntil([&] { return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              std::chrono::seconds(60)));
    EXPECT_EQ(closed.get(), std::optional<bool>(true));
    EXPECT_TRUE(window->isClosed());

    // A process that serves nothing answers nothing.
    EXPECT_EQ(Accessibility::windows(::getpid() + 100000, std::chrono::seconds(5)), std::nullopt);
}

}  // namespace
}  // namespace pelko::ui
