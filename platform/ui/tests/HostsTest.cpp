/*
 * Checks the hosts around view trees against a recording screen. Windows show once and close once,
 * and the application tracks its windows and its key and active changes. Popovers show their last
 * content and size, and shown surfaces report visible changes at most once per loop turn. Status
 * items take clicks and drops only when visible and holding a view. The presentation log writes
 * one JSON line per event to the file an environment variable names.
 */
#include "platform/ui/Application.hpp"
#include "platform/ui/PopoverHost.hpp"
#include "platform/ui/StatusBarHost.hpp"
#include "platform/ui/WindowHost.hpp"
#include "platform/ui/WorkspaceServices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/runtime/TestClock.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::ui {
namespace {

struct HostsTest : ::testing::Test {
    platform::EventLoop loop{std::make_shared<platform::TestClock>()};
    std::shared_ptr<RecordingScreen> screen = std::make_shared<RecordingScreen>();
};

TEST_F(HostsTest, AWindowIsPresentedOnceAndReportsItsClosingExactlyOnceWhicheverWayItCloses) {
    // Runs the whole life once per closing path; each round uses a fresh window and recording
    // screen, so its presentations are counted alone.
    for (const bool byCloseButton : {true, false}) {
        SCOPED_TRACE(byCloseButton);
        auto recording = std::make_shared<RecordingScreen>();
        WindowHost window([] { return vstack({text("Related Items"), button("Close", [] {})}); },
                          {.title = "Pelko Agent", .width = 544, .height = 520, .level = WindowLevel::floating}, loop,
                          recording);
        int closed = 0;
        window.onClosed = [&] { ++closed; };
        window.present();
        window.present();  // raising a shown window presents nothing new
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.isCentered());
        // The texts come from the built tree in reading order.
        EXPECT_EQ(recording->presentations(),
                  (std::vector<Presentation>{{"window", "Pelko Agent", 544, 520, {"Related Items", "Close"}}}));

        if (byCloseButton) {
            window.performClose();
        } else {
            window.close();
        }
        // Each later close finds closed_ set and returns before onClosed.
        window.close();
        window.performClose();
        EXPECT_EQ(closed, 1);
        EXPECT_FALSE(window.isVisible());
        window.present();  // a closed window does not come back
        EXPECT_FALSE(window.isVisible());
        // The refused present() added no presentation.
        EXPECT_EQ(recording->presentations().size(), 1u);
    }
}

// Exercises close() while its own callback closes again and destroys the window. close() calls a
// copy of onClosed as its last step, so nothing of the window is touched after the destruction.
TEST_F(HostsTest, ClosingAWindowFromItsOwnCallbackOrDroppingItThereIsSafe) {
    auto window = std::make_unique<WindowHost>([] { return text("x"); }, WindowOptions{.title = "t"}, loop, screen);
    int closed = 0;
    window->onClosed = [&] {
        ++closed;
        window->close();  // re-entered: nothing more happens
        window.reset();   // the owner drops the window while it closes
    };
    window->present();
    window->close();
    EXPECT_EQ(closed, 1);
    // The owner's reset inside the callback took effect.
    EXPECT_EQ(window, nullptr);
}

TEST_F(HostsTest, TheApplicationListsItsWindowsAndTellsWhenOneBecomesKeyOrItBecomesActive) {
    // A local application keeps the shared one's windows and observers out of this test.
    Application app;
    std::vector<std::string> heard;
    const auto key = app.addWindowDidBecomeKeyObserver([&](WindowHost& w) { heard.push_back("key " + w.options().title); });
    app.addDidBecomeActiveObserver([&] { heard.push_back("active"); });
    auto first = std::make_unique<WindowHost>([] { return text("x"); }, WindowOptions{.title = "first"}, loop, screen, app);
    WindowHost second([] { return text("y"); }, WindowOptions{.title = "second", .joinsAllSpaces = true}, loop, screen, app);
    // Windows are listed in order of construction, since each constructor registers its window.
    EXPECT_EQ(app.windows(), (std::vector<WindowHost*>{first.get(), &second}));
    // Only the window whose options join all spaces gets the bit.
    EXPECT_EQ(second.collectionBehavior, WindowCollectionBehavior::canJoinAllSpaces);
    EXPECT_EQ(first->collectionBehavior, 0u);

    first->present();
    first->present();  // already key: no news
    app.activate();
    app.activate();  // already active: no news
    app.deactivate();
    // Activating after a deactivation is news again.
    app.activate();
    app.removeObserver(key);
    // The key observer was removed, so presenting second is not heard.
    second.present();
    EXPECT_EQ(heard, (std::vector<std::string>{"key first", "active", "active"}));

    // Destruction unregisters the window.
    first.reset();
    EXPECT_EQ(app.windows(), std::vector<WindowHost*>{&second});
}

TEST_F(HostsTest, APopoverShowsTheContentAndSizeOfItsLastPresentationAndTransientOnesCloseOnAClickOutside) {
    PopoverHost popover(loop, screen);
    popover.show();  // no content yet: nothing to show
    EXPECT_FALSE(popover.isShown());

    popover.setContentSize(360, 470);
    popover.setContent([] { return vstack({text("Pelko"), textField("Search apps", {})}); });
    popover.show();
    popover.clickOutside();  // application-defined: stays
    EXPECT_TRUE(popover.isShown());

    popover.behavior = PopoverBehavior::transient;
    popover.setContentSize(380, 230);
    popover.setContent([] { return text("Dropped apps and files"); });
    // Closed and shown again so the new content and size are presented; the screen gets the last
    // presentation's values.
    popover.performClose();
    popover.show();
    popover.clickOutside();
    // A transient popover closes on a click outside, yet its content host stays and keeps the
    // texts.
    EXPECT_FALSE(popover.isShown());
    ASSERT_NE(popover.content(), nullptr);
    EXPECT_EQ(popover.content()->visibleTexts(), std::vector<std::string>{"Dropped apps and files"});
    EXPECT_EQ(screen->presentations(),
              (std::vector<Presentation>{{"popover", "", 360, 470, {"Pelko", "Search apps"}},
                                         {"popover", "", 380, 230, {"Dropped apps and files"}}}));
}

/// A model whose count the views below show.
struct Counter : ObservableObject {
    Published<int> count{*this, 0};
    Published<int> hidden{*this, 0};  ///< changes nothing visible
};

/// Runs the loop's work, including what that work posts, until none is left.
void settle(platform::EventLoop& loop) {
    while (loop.runPending() > 0) {
    }
}

TEST_F(HostsTest, AShownWindowOrPopoverReportsEachVisibleChangeOncePerTurnAndItsClosing) {
    auto counter = std::make_shared<Counter>();
    auto root = [counter] {
        // Observing makes every write to the counter's published values ask this host for a
        // rebuild.
        observe(*counter);
        return vstack({text("Scanning"), text(std::to_string(counter->count.get()) + " items found")});
    };
    struct Surface {
        std::string kind;
        std::function<void()> show, close;
    };
    std::unique_ptr<WindowHost> window;
    std::unique_ptr<PopoverHost> popover;
    // The lambdas capture screen by reference, so each surface uses the recording screen set for
    // its round.
    const std::vector<Surface> surfaces{
        {"window",
         [&] {
             window = std::make_unique<WindowHost>(root, WindowOptions{.title = "Pelko Agent"}, loop, screen);
             window->present();
         },
         [&] { window->close(); }},
        {"popover",
         [&] {
             popover = std::make_unique<PopoverHost>(loop, screen);
             popover->setContent(root);
             popover->show();
         },
         [&] { popover->performClose(); }},
    };
    for (const auto& surface : surfaces) {
        SCOPED_TRACE(surface.kind);
        screen = std::make_shared<RecordingScreen>();
        // Reset and settled before showing, so the previous round's writes report nothing here.
        counter->count = 0;
        settle(loop);
        surface.show();
        settle(loop);
        EXPECT_TRUE(screen->changes().empty()) << "shown, nothing changed yet";

        // Two changes in one turn: one report, with the texts after the last.
        counter->count = 1;
        counter->count = 2;
        settle(loop);
        // A change nobody can see: no report.
        counter->hidden = 1;
        // A rebuild runs, but the visible texts are unchanged, so there is no report.
        settle(loop);
        counter->count = 3;
        settle(loop);
        const auto changes = screen->changes();
        // There are two reports, after count 2 and after count 3; the step from 0 to 1 was folded
        // into the first.
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0].kind, surface.kind);
        EXPECT_EQ(changes[0].title, surface.kind == "window" ? "Pelko Agent" : "");
        EXPECT_EQ(changes[0].texts, (std::vector<std::string>{"Scanning", "2 items found"}));
        EXPECT_EQ(changes[1].texts, (std::vector<std::string>{"Scanning", "3 items found"}));

        // Closing stops the reports, and the screen's last event is the dismissal.
        surface.close();
        counter->count = 4;  // closed: no more reports
        settle(loop);
        const auto events = screen->events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().what, RecordingScreen::What::dismissed);
        EXPECT_EQ(screen->changes().size(), 2u);
    }
}

struct RecordingView : CustomView {
    int clicks = 0;
    std::vector<std::vector<URL>> drops;
    void mouseDown() override { ++clicks; }
    bool draggingEntered(const std::vector<URL>& urls) override { return !urls.empty(); }
    bool performDragOperation(const std::vector<URL>& urls) override {
        drops.push_back(urls);
        return true;
    }
};

TEST_F(HostsTest, OnlyAVisibleStatusItemWithAViewTakesClicksAndDrops) {
    StatusBarHost bar;
    auto item = bar.statusItem(28);
    EXPECT_FALSE(bar.click(*item));  // no view yet
    auto view = std::make_shared<RecordingView>();
    item->setView(view);
    const std::vector<URL> urls{URL::folder("/Applications/Foo.app"), URL::file("/Users/ann/a.txt")};
    EXPECT_TRUE(bar.click(*item));
    EXPECT_TRUE(bar.drop(*item, urls));
    EXPECT_FALSE(bar.drop(*item, {}));  // the view refuses a drag without files

    item->setVisible(false);
    EXPECT_FALSE(bar.click(*item));
    item->setVisible(true);
    // Removed while visible again: the bar lists no items and refuses clicks on it, though the
    // item object lives on with its length.
    bar.removeStatusItem(item);
    EXPECT_TRUE(bar.items().empty());
    EXPECT_FALSE(bar.click(*item));
    // One click was taken; the hidden item and the removed item refused the others.
    EXPECT_EQ(view->clicks, 1);
    EXPECT_EQ(view->drops, std::vector<std::vector<URL>>{urls});
    EXPECT_DOUBLE_EQ(item->length(), 28);
}

TEST(PresentationLogTest, WritesOneJSONLinePerPresentationChangeAndClosingToTheFileTheEnvironmentNames) {
    testing::MacRoot root;
    const std::string logPath = root.hostPath("/presentations.jsonl");
    ::setenv("PELKO_PRESENTATION_LOG", logPath.c_str(), 1);
    // The variable is read when the log is made, so unsetting it right after does not stop the
    // writes.
    auto log = std::make_shared<PresentationLog>();
    ::unsetenv("PELKO_PRESENTATION_LOG");

    platform::EventLoop loop{std::make_shared<platform::TestClock>()};
    bool alert = true;
    // The alert's binding starts true, so the first build shows it right after the window.
    WindowHost window(
        [&] {
            return vstack({text("Line \"one\"\nsecond"), button("OK", [] {})})
                .withAlert(Alert{"Delete Failed", "No access", Binding<bool>::to(alert), {{"OK", ButtonRole::cancel, {}}}});
        },
        {.title = "Pelko Agent", .width = 544, .height = 520}, loop, log);
    window.present();
    // The root node has no menu items, yet opening it still logs a menu line.
    window.content().openContextMenu(window.content().tree());  // an empty menu is still a presentation
    // This workspace presents to the log, so the reveal becomes a fileViewer line with the path as
    // written, space included.
    WorkspaceServices(log).activateFileViewerSelectingURLs({URL::file("/Users/ann/a b.txt")});
    // A change sent straight to the log gets a line with event changed and no size.
    log->change({"window", "Pelko Agent", 544, 520, {"3 items found"}});
    window.close();

    std::ifstream in(logPath);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    // The six lines are window, alert, menu, fileViewer, change and closed.
    ASSERT_EQ(lines.size(), 6u);
    // The quote and newline in the text survive as JSON escapes.
    EXPECT_EQ(lines[0], nlohmann::json::parse(
                            R"({"kind":"window","title":"Pelko Agent","width":544.0,"height":520.0,"texts":["Line \"one\"\nsecond","OK"]})"));
    // The alert over the window comes after it.
    EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"kind":"alert","title":"Delete Failed","texts":["Delete Failed","No access","OK"]})"));
    EXPECT_EQ(lines[2]["kind"], "menu");
    EXPECT_EQ(lines[3], nlohmann::json::parse(R"({"kind":"fileViewer","title":"","texts":["/Users/ann/a b.txt"]})"));
    EXPECT_EQ(lines[4], nlohmann::json::parse(R"({"kind":"window","title":"Pelko Agent","event":"changed","texts":["3 items found"]})"));
    EXPECT_EQ(lines[5], nlohmann::json::parse(R"({"kind":"window","title":"Pelko Agent","event":"closed"})"));
}

TEST(PresentationLogTest, WithoutTheVariableNothingIsWrittenAndBadTextIsReplacedNotFatal) {
    // With no path, present() writes nowhere and does not fail.
    PresentationLog off(std::nullopt);
    off.present({"window", "t", 1, 1, {}});  // no file, no failure
    // line() turns a presentation into its JSON text; the bad byte in the title is replaced and
    // the result still parses.
    const std::string line = PresentationLog::line({"alert", "bad \xff byte", std::nullopt, std::nullopt, {}});
    EXPECT_NE(line.find("bad"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(line));
}

}  // namespace
}  // namespace pelko::ui
