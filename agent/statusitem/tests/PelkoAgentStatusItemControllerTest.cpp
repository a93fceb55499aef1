/*
 * Tests the status-item controller, each on a fresh controller built in SetUp over a recording
 * status bar and screen, the in-memory notification bus, and the fixture's loop, clock and
 * quarantine services. The inspection and search presentations record the URLs asked for and keep
 * the callbacks handed to them, so a test can pick an app or request a close. pass() moves the
 * fixture clock and drains the loop, so the busy prune timer fires at the times the assertions
 * check. postBusy builds the busy notification's dictionary, leaving out any field given as null.
 */
#include "agent/statusitem/PelkoAgentStatusItemController.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/drop/tests/QuarantineDropFixture.hpp"
#include "models/PelkoAgentMenuBarSettings.hpp"
#include "platform/ui/ViewHost.hpp"

namespace pelko::agent {
namespace {

using namespace std::chrono_literals;
using Controller = PelkoAgentStatusItemController;
using Texts = std::vector<std::string>;
using plist::Value;

/// A controller on a test loop and the in-memory bus, whose inspection and search contents are
/// stand-ins that record how they were asked for; drops run the real quarantine mover.
struct PelkoAgentStatusItemControllerTest : QuarantineDropFixture {
    // Holds the items put in the bar and performs clicks and drops on them.
    ui::StatusBarHost bar;
    std::shared_ptr<ui::RecordingScreen> screen = std::make_shared<ui::RecordingScreen>();
    platform::NotificationCenter bus;
    // The suite PelkoAgentMenuBarSettings::write fills and the controller reads; it is
    // dereferenced unchecked.
    platform::UserDefaults settings = *platform::UserDefaults::suite("io.munvo.pelko.shared");
    // start and clockStart pair the wall clock with the fixture clock, so now() moves only when
    // pass advances it.
    const std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
    const platform::Clock::TimePoint clockStart = clock->now();
    std::vector<URL> inspected;
    int scansStarted = 0;
    int mainAppOpens = 0;
    std::function<void(const URL&)> pickApp;
    std::function<void()> closeInspection;
    std::shared_ptr<Controller> controller;

    void SetUp() override {
        StatusItemEnvironment env;
        env.statusBar = &bar;
        env.mainQueue = &loop;
        env.screen = screen;
        env.localCenter = &bus;
        // Only the local bus is observed, so posts on bus reach the controller.
        env.observesDistributedCenter = false;
        env.settingsDefaults = settings;
        // Busy expiries are judged against this clock, so they follow pass() rather than real
        // time.
        env.now = [this] { return now(); };
        env.quarantineServices = services();
        // Records each inspected URL and keeps the close request; the root shows "Inspecting <last
        // path component>" and its didPresent counts scans.
        env.presentations.inspection = [this](const URL& app, std::function<void()> onRequestClose) {
            inspected.push_back(app);
            closeInspection = std::move(onRequestClose);
            const std::string title = "Inspecting " + app.lastPathComponent();
            return StatusItemPresentations::Inspection{[title] { return ui::text(title); }, [this] { ++scansStarted; }};
        };
        // The "Open Pelko" callback is ignored here; onSelectApp is kept as pickApp.
        env.presentations.search = [this](std::function<void(const URL&)> onSelectApp, std::function<void()>) {
            pickApp = std::move(onSelectApp);
            return ui::ViewHost::Root([] { return ui::text("Search apps"); });
        };
        env.presentations.openMainApp = [this] { ++mainAppOpens; };
        controller = Controller::make(std::move(env));
    }
    void TearDown() override { controller.reset(); }

    // After pass(4s), now() is start + 4 s.
    std::chrono::system_clock::time_point now() const { return start + (clock->now() - clockStart); }
    // Expiries are posted as seconds since the epoch in a double.
    double secondsSince1970(std::chrono::system_clock::time_point t) const {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    }
    /// Advances the clock (timers due on the way run at the end) and runs what is due.
    void pass(platform::Clock::Duration d) {
        clock->advance(d);
        // Drains until nothing runs, so work queued by a timer firing also completes.
        while (loop.runPending() > 0) {
        }
    }
    // A null Value omits its key: postBusy(false, "A", Value()) sends no expiresAt.
    void postBusy(Value active, Value source, Value expiresAt) {
        Value::Dictionary d;
        if (!active.isNull()) d.emplace_back("active", active);
        if (!source.isNull()) d.emplace_back("source", source);
        if (!expiresAt.isNull()) d.emplace_back("expiresAt", expiresAt);
        bus.post(std::string(PelkoIPC::busyStateNotification), Value(std::move(d)));
        // Delivers the post without moving time.
        pass(0s);
    }
    bool busy() const { return controller->statusView()->isBusy(); }
    // Returns the bar's verdict, false for an empty list as the drop test shows.
    bool drop(const std::vector<URL>& urls) { return bar.drop(*controller->statusItem(), urls); }
    ui::ViewHost& content() { return *controller->popover().content(); }
    std::pair<double, double> size() { return {controller->popover().width(), controller->popover().height()}; }
    // Rebuilds first so the tree reflects the latest state; false when no button has that title or
    // the tap fails.
    bool press(const std::string& title) {
        content().rebuildIfNeeded();
        const auto* b = ui::find(content().tree(), ui::Role::button, title);
        return b && b->tap();
    }
};

// Width 28 matches itemLength; the view's intrinsic height is the bar's thickness.
TEST_F(PelkoAgentStatusItemControllerTest, PutsAnIconOfFixedWidthInTheBar) {
    ASSERT_EQ(bar.items().size(), 1u);
    EXPECT_EQ(bar.items()[0], controller->statusItem());
    EXPECT_EQ(controller->statusItem()->length(), 28);
    EXPECT_EQ(controller->statusItem()->view(), controller->statusView());
    EXPECT_EQ(controller->statusView()->intrinsicContentSize(), (std::pair<double, double>{28, bar.thickness()}));
    EXPECT_TRUE(controller->statusItem()->isVisible());
    EXPECT_TRUE(controller->statusView()->usesColor());
    EXPECT_EQ(controller->popover().behavior, ui::PopoverBehavior::transient);
    EXPECT_FALSE(controller->popover().isShown());
}

// Search shows at 360 × 470 and an inspection at 544 × 520; the three presentations are the
// search, the reopened search and the inspection.
TEST_F(PelkoAgentStatusItemControllerTest, AClickTogglesTheSearchAndAPickedAppIsInspected) {
    ASSERT_TRUE(bar.click(*controller->statusItem()));
    EXPECT_TRUE(controller->popover().isShown());
    EXPECT_EQ(size(), (std::pair<double, double>{360, 470}));
    EXPECT_EQ(content().visibleTexts(), (Texts{"Search apps"}));
    bar.click(*controller->statusItem());
    EXPECT_FALSE(controller->popover().isShown()) << "a click while shown only closes";
    bar.click(*controller->statusItem());
    EXPECT_TRUE(controller->popover().isShown());

    pickApp(URL("/Applications/Notes.app", true));
    EXPECT_EQ(inspected, (std::vector<URL>{URL("/Applications/Notes.app", true)}));
    EXPECT_EQ(size(), (std::pair<double, double>{544, 520}));
    EXPECT_EQ(content().visibleTexts(), (Texts{"Inspecting Notes.app"}));
    EXPECT_EQ(scansStarted, 1);
    EXPECT_EQ(screen->presentations("popover").size(), 3u) << "the pick closes and shows the popover again";
    closeInspection();
    EXPECT_FALSE(controller->popover().isShown());
}

// Apps with files open the 380 × 230 chooser; apps alone go straight to inspection; an empty drop
// does nothing.
TEST_F(PelkoAgentStatusItemControllerTest, DropsAreRoutedByWhatTheyHold) {
    root.createDirectory("/Applications/X.app");
    root.createDirectory("/Applications/Y.app");
    root.createFile(home + "/f.txt");
    root.createSymlink(home + "/Desktop/X link", "/Applications/X.app");
    const URL x("/Applications/X.app", true), y("/Applications/Y.app", true), f(home + "/f.txt", false);

    ASSERT_TRUE(drop({x, y, f}));
    EXPECT_EQ(size(), (std::pair<double, double>{380, 230}));
    // Only the first app, X, is named, and "1 items" counts the one plain file.
    EXPECT_EQ(content().visibleTexts(),
              (Texts{"Dropped apps and files", "Choose whether to inspect the app or move the dropped files to Quarantine.",
                     "X", "1 items", "Cancel", "Move to Quarantine", "App Inspector"}));
    EXPECT_TRUE(inspected.empty());

    // The symlink resolves to X, so one inspection, not two.
    drop({x, URL(home + "/Desktop/X link", false)});
    EXPECT_EQ(inspected, (std::vector<URL>{x})) << "the app and a link to it are one app";
    EXPECT_EQ(size(), (std::pair<double, double>{544, 520}));
    drop({y, x});
    EXPECT_EQ(inspected, (std::vector<URL>{x, y})) << "only the first app";

    const auto shown = screen->presentations("popover").size();
    EXPECT_FALSE(drop({}));
    EXPECT_EQ(screen->presentations("popover").size(), shown);
}

// From the chooser, the quarantine button gives the 420 × 308 confirmation, the default action
// inspects the app, and Cancel closes.
TEST_F(PelkoAgentStatusItemControllerTest, TheMixedChooserLeadsToEitherContent) {
    root.createDirectory("/Applications/X.app");
    const auto files = desktopFiles(2);
    const std::vector<URL> dropped{URL("/Applications/X.app", true), URL(files[0], false), URL(files[1], false)};
    drop(dropped);
    ASSERT_TRUE(press("Move to Quarantine"));
    // Two previewed files: 2 × 44 + 220 = 308.
    EXPECT_EQ(size(), (std::pair<double, double>{420, 308}));
    EXPECT_EQ(content().visibleTexts().at(0), "Move to Quarantine?");
    EXPECT_TRUE(inspected.empty());

    drop(dropped);
    ASSERT_TRUE(content().pressShortcut(ui::KeyboardShortcut::Kind::defaultAction));
    EXPECT_EQ(inspected, (std::vector<URL>{URL("/Applications/X.app", true)}));

    drop(dropped);
    ASSERT_TRUE(press("Cancel"));
    EXPECT_FALSE(controller->popover().isShown());
}

TEST_F(PelkoAgentStatusItemControllerTest, TheQuarantinePopoverGrowsWithThePreview) {
    struct Case {
        int files;
        double height;
    };
    // One file gives 264, raised to the 270 floor; three give 352; four 396; five and seven both
    // end at the 430 ceiling.
    const Case cases[] = {{1, 270}, {3, 352}, {4, 396}, {5, 430}, {7, 430}};
    const auto paths = desktopFiles(7);
    for (const auto& c : cases) {
        std::vector<URL> urls;
        for (int i = 0; i < c.files; ++i) urls.emplace_back(paths[static_cast<std::size_t>(i)], false);
        drop(urls);
        EXPECT_EQ(size(), (std::pair<double, double>{420, c.height})) << c.files;
    }
    EXPECT_EQ(Controller::quarantineDropPopoverHeight(0, 0), 270);
    EXPECT_EQ(Controller::quarantineDropPopoverHeight(4, 1), 430) << "4 rows and the more line: 430";
    // 2 × 44 + 220 + 34 for the more line = 342.
    EXPECT_EQ(Controller::quarantineDropPopoverHeight(2, 1), 342);
}

// The link is moved, its target keeps its contents, and the result view offers Restore, Open Pelko
// and Close.
TEST_F(PelkoAgentStatusItemControllerTest, ADroppedLinkToAFileIsQuarantinedAsTheLink) {
    root.createFile(home + "/Documents/report.txt", "keep me");
    root.createSymlink(home + "/Desktop/report link", home + "/Documents/report.txt");
    drop({URL(home + "/Desktop/report link", false)});
    ASSERT_TRUE(press("Move to Quarantine"));
    // The move runs through the fixture's services, so the Restore result is only checked once the
    // pending work has finished.
    finishWork();
    content().rebuildIfNeeded();
    EXPECT_NE(ui::find(content().tree(), ui::Role::button, "Restore"), nullptr);
    EXPECT_FALSE(fs::exists(home + "/Desktop/report link", false)) << "the link went to quarantine";
    EXPECT_EQ(root.readFile(home + "/Documents/report.txt"), "keep me");
    ASSERT_TRUE(press("Open Pelko"));
    EXPECT_EQ(mainAppOpens, 1);
    ASSERT_TRUE(press("Close"));
    EXPECT_FALSE(controller->popover().isShown());
}

TEST_F(PelkoAgentStatusItemControllerTest, BusySourcesKeepTheIconBusyUntilTheyEndOrExpire) {
    const double inf = std::numeric_limits<double>::infinity();
    const double in5s = secondsSince1970(now() + 5s);
    // A expires at +5 s; still busy at +4 s, and the prune after the expiry clears it by +7 s.
    postBusy(true, "A", in5s);
    EXPECT_TRUE(busy());
    // Kept to check that going idle cancels the animation timer.
    const auto timer = controller->statusView()->animationTimer();
    pass(4s);
    EXPECT_TRUE(busy());
    pass(3s);
    EXPECT_FALSE(busy()) << "cleared by +7 s";
    EXPECT_TRUE(timer->isCancelled());

    postBusy(true, "past", secondsSince1970(now() - 1s));
    EXPECT_FALSE(busy()) << "an expiry in the past never sets it";
    EXPECT_TRUE(controller->busySources().empty());

    // An integer active flag and an integer expiry are accepted like bool and double.
    postBusy(std::int64_t{1}, "A", std::int64_t{static_cast<std::int64_t>(secondsSince1970(now() + 60s))});
    postBusy(true, "B", secondsSince1970(now() + 60s));
    postBusy(false, "A", Value());
    EXPECT_TRUE(busy()) << "B is still busy";
    postBusy(false, "never busy", Value());
    // in5s is already past here, so only B keeps the icon busy.
    postBusy(true, "", in5s);
    EXPECT_TRUE(busy());
    postBusy(false, "B", Value());
    EXPECT_FALSE(busy());

    postBusy(true, "infinite", inf);
    EXPECT_TRUE(busy());
    pass(14s);
    EXPECT_TRUE(busy());
    pass(3s);
    EXPECT_FALSE(busy()) << "an infinite expiry counts as missing: now + 15 s, cleared by +17 s";

    // The one-hour cap beats a one-day expiry: busy at +3590 s, cleared by +3602 s.
    postBusy(true, "tomorrow", secondsSince1970(now() + 24h));
    pass(3590s);
    EXPECT_TRUE(busy());
    pass(12s);
    EXPECT_FALSE(busy()) << "no state outlives the one-hour cap";
}

// Hiding closes the popover and refuses clicks while busy updates still apply; a colour change
// redraws exactly once.
TEST_F(PelkoAgentStatusItemControllerTest, TheMenuBarSettingsHideTheItemAndChooseTheColour) {
    const auto post = [&] {
        bus.post(std::string(PelkoAgentMenuBarSettings::didChangeNotification));
        pass(0s);
    };
    bar.click(*controller->statusItem());
    ASSERT_TRUE(controller->popover().isShown());
    PelkoAgentMenuBarSettings::write({.isHidden = true, .usesColor = true}, settings);
    post();
    EXPECT_FALSE(controller->statusItem()->isVisible());
    EXPECT_FALSE(controller->popover().isShown());
    EXPECT_FALSE(bar.click(*controller->statusItem())) << "a hidden item takes no click";
    postBusy(true, "A", secondsSince1970(now() + 60s));
    EXPECT_TRUE(busy()) << "busy updates still reach the hidden icon";

    PelkoAgentMenuBarSettings::write({.isHidden = false, .usesColor = true}, settings);
    post();
    EXPECT_TRUE(controller->statusItem()->isVisible());
    EXPECT_FALSE(controller->popover().isShown());

    const auto view = controller->statusView();
    auto redraws = view->displayRequests();
    PelkoAgentMenuBarSettings::write({.isHidden = false, .usesColor = false}, settings);
    post();
    EXPECT_FALSE(view->usesColor());
    EXPECT_EQ(view->displayRequests(), redraws + 1);
    redraws = view->displayRequests();
    // The setting is unchanged, so setUsesColor's guard requests no redraw.
    post();
    EXPECT_EQ(view->displayRequests(), redraws) << "no change, no redraw";
}

// Teardown removes the item and cancels the animation; afterwards neither an end notification nor
// 120 s of prune ticks alter busySources.
TEST_F(PelkoAgentStatusItemControllerTest, TeardownLeavesNothingRunning) {
    postBusy(true, "A", secondsSince1970(now() + 60s));
    const auto view = controller->statusView();
    const auto animation = view->animationTimer();
    const auto item = controller->statusItem();
    controller->teardown();
    EXPECT_TRUE(bar.items().empty());
    EXPECT_TRUE(item->isRemoved());
    EXPECT_TRUE(animation->isCancelled());
    EXPECT_TRUE(view->isBusy()) << "the flag and angles are left as they are";
    postBusy(false, "A", Value());
    pass(120s);
    EXPECT_EQ(controller->busySources().size(), 1u) << "no message or timer reaches it any more";
}

}  // namespace
}  // namespace pelko::agent
