/*
 * Tests the menu-bar status item view: how the icon square is sized, the busy animation and its
 * one timer, file drops and clicks, the fallback glyph when images are missing, and the shared
 * tint cache. The drawing tests share a fixture that builds an agent bundle under a fake root and
 * drives the view's event loop from a test clock, so every animation frame runs on demand. Each
 * test reads the view's output through `draw()`, whose layers, squares and colours show what would
 * be painted.
 */
#include "agent/statusitem/PelkoAgentStatusItemView.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/bundle/Bundle.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/runtime/TestClock.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::agent {
namespace {

using View = PelkoAgentStatusItemView;

// Radians per degree, so expected angles can be written in degrees.
constexpr double degrees = std::numbers::pi / 180;

/// An agent bundle with (or without) the four menu-bar images, and a loop on a test clock.
struct PelkoAgentStatusItemViewDrawingTest : ::testing::Test {
    // Fake file-system root that holds the agent bundle and its resources.
    testing::MacRoot root;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    platform::EventLoop loop{clock};
    // The agent lives inside the main app's LoginItems folder, and the main-bundle override makes
    // resource lookups resolve there.
    std::string agent = testing::makeApp(root, {.path = "/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app"});
    platform::ScopedMainBundleOverride main{URL(agent, true)};

    // Tests that skip this call exercise the missing-image fallback.
    void addImages() {
        for (const char* name : {"pelko-menubar-full", "pelko-menubar-outer-ring", "pelko-menubar-inner-ring", "pelko-menubar-dot"}) {
            root.createFile(agent + "/Contents/Resources/" + name + ".svg",
                            R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><circle cx="10" cy="10" r="4"/></svg>)");
        }
    }
    std::shared_ptr<View> makeView(double width = 28, double height = 22) { return View::make(width, height, loop); }
    /// Lets `frames` animation frames pass, one at a time.
    void runFrames(int frames) {
        for (int i = 0; i < frames; ++i) {
            // Moves the clock exactly one frame and then drains the loop, so each frame's timer
            // fires once before the next advance.
            clock->advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(View::frameDuration)));
            while (loop.runPending() > 0) {
            }
        }
    }
};

TEST(PelkoAgentStatusItemViewTest, TheIconSquareLeavesRoomAroundTheIcon) {
    struct Case {
        double width, height, side;
    };
    // The cases expect the side to be the smallest of width minus 8, height minus 4 and 20, never
    // below 1: 27 wide gives 19, 22 high gives 18, 40 high is capped at 20, and 0 by 0 still gives
    // 1.
    const Case cases[] = {{28, 22, 18}, {28, 24, 20}, {28, 40, 20}, {27, 24, 19}, {9, 22, 1}, {28, 5, 1}, {0, 0, 1}, {10, 22, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(View::iconSide(c.width, c.height), c.side) << c.width << " x " << c.height;
    }
}

TEST_F(PelkoAgentStatusItemViewDrawingTest, BusyRunsOneTimerAndTurnsTheRingsInOppositeDirections) {
    addImages();
    const auto view = makeView();
    EXPECT_EQ(view->intrinsicContentSize(), (std::pair<double, double>{28, 22}));
    EXPECT_EQ(View::toolTip(), "Pelko");
    EXPECT_FALSE(view->animationTimer());

    view->setBusy(true);
    const auto timer = view->animationTimer();
    ASSERT_TRUE(timer);
    view->setBusy(true);
    EXPECT_EQ(view->animationTimer(), timer) << "a second busy keeps the one timer";

    runFrames(15);
    // 15 frames reaching 60 degrees means 4 degrees a frame; a second timer would double that.
    EXPECT_NEAR(view->outerAngle(), 60 * degrees, 1e-9) << "one step per frame, so one timer";
    // The inner ring moves 3 degrees a frame, so 15 frames give 45 degrees.
    EXPECT_NEAR(view->innerAngle(), 45 * degrees, 1e-9);
    auto drawing = view->draw();
    ASSERT_EQ(drawing.layers.size(), 3u);
    EXPECT_NEAR(drawing.layers[0].angle, 60 * degrees, 1e-9);
    // The inner layer is drawn at the negated angle, which is what turns it the opposite way.
    EXPECT_NEAR(drawing.layers[1].angle, -45 * degrees, 1e-9);
    EXPECT_EQ(drawing.layers[2].angle, 0);
    EXPECT_EQ(drawing.layers[2].image->source, ui::Image::resource("pelko-menubar-dot"));

    runFrames(75);
    const double outer = view->outerAngle();
    // 90 frames at 4 degrees is 360, which wraps to 0; allowing a value just under 2π covers
    // floating-point error.
    EXPECT_TRUE(outer < 1e-9 || 2 * std::numbers::pi - outer < 1e-9) << "one full turn after 90 frames: " << outer;
    EXPECT_NEAR(view->innerAngle(), 270 * degrees, 1e-9);
    for (int i = 0; i < 200; ++i) {
        runFrames(1);
        // Both angles must stay wrapped into [0, 2π) on every frame.
        ASSERT_TRUE(view->outerAngle() >= 0 && view->outerAngle() < 2 * std::numbers::pi);
        ASSERT_TRUE(view->innerAngle() >= 0 && view->innerAngle() < 2 * std::numbers::pi);
    }

    const auto before = view->displayRequests();
    view->setBusy(false);
    EXPECT_TRUE(timer->isCancelled());
    EXPECT_FALSE(view->animationTimer());
    EXPECT_EQ(view->outerAngle(), 0);
    EXPECT_EQ(view->innerAngle(), 0);
    // Going idle resets both angles and asks for exactly one redraw.
    EXPECT_EQ(view->displayRequests(), before + 1);
    runFrames(3);
    EXPECT_EQ(view->outerAngle(), 0) << "no frames while idle";
    view->setBusy(false);
    EXPECT_EQ(view->displayRequests(), before + 1) << "the same value again does nothing";

    drawing = view->draw();
    ASSERT_EQ(drawing.layers.size(), 1u);
    EXPECT_EQ(drawing.layers[0].image->source, ui::Image::resource("pelko-menubar-full"));
    // The idle full image sits in the 18-point square for 28 by 22, centred at x = (28 − 18) / 2 =
    // 5 and y = (22 − 18) / 2 = 2.
    EXPECT_EQ(drawing.layers[0].square, (IconRect{5, 2, 18, 18}));
}

TEST_F(PelkoAgentStatusItemViewDrawingTest, TheOwnersTeardownStopsTheTimerAndKeepsTheAngles) {
    const auto view = makeView();
    view->setBusy(true);
    runFrames(2);
    const auto timer = view->animationTimer();
    // Only the timer is dropped: the busy flag and angles stay, and no more frames advance them.
    view->invalidateAnimationTimer();
    EXPECT_TRUE(timer->isCancelled());
    EXPECT_TRUE(view->isBusy());
    // Two frames at 4 degrees each.
    EXPECT_NEAR(view->outerAngle(), 8 * degrees, 1e-9);
    runFrames(2);
    EXPECT_NEAR(view->outerAngle(), 8 * degrees, 1e-9);
}

TEST_F(PelkoAgentStatusItemViewDrawingTest, DropsOfFileURLsAreReportedInOrderAndOthersRefused) {
    const auto view = makeView();
    std::vector<std::vector<URL>> drops;
    int clicks = 0;
    view->onDrop = [&](const std::vector<URL>& urls) { drops.push_back(urls); };
    view->onClick = [&] { ++clicks; };

    ui::StatusBarHost bar;
    const auto item = bar.statusItem(View::itemWidth);
    item->setView(view);
    const std::vector<URL> dropped{URL("/Applications/B.app", true), URL("/Applications/A.app", true),
                                   URL("/Users/tester/a.txt", false)};
    EXPECT_TRUE(bar.drop(*item, dropped));
    // The whole drop arrives as one callback, in the order dropped, and the non-app file is
    // included.
    EXPECT_EQ(drops, (std::vector<std::vector<URL>>{dropped}));
    EXPECT_FALSE(view->isDropTargeted());

    EXPECT_FALSE(bar.drop(*item, {})) << "a drag without file URLs (plain text) is refused";
    EXPECT_FALSE(view->isDropTargeted());
    EXPECT_FALSE(view->prepareForDragOperation({}));
    EXPECT_EQ(drops.size(), 1u);

    EXPECT_TRUE(view->draggingEntered(dropped));
    EXPECT_TRUE(view->isDropTargeted());
    // While targeted, the highlight is the 28 by 22 bounds inset by 2 on every side.
    EXPECT_EQ(view->draw().dropHighlight, (IconRect{2, 2, 24, 18}));
    view->draggingExited();
    EXPECT_FALSE(view->draw().dropHighlight);

    EXPECT_TRUE(bar.click(*item));
    EXPECT_EQ(clicks, 1);
}

TEST_F(PelkoAgentStatusItemViewDrawingTest, MissingImagesLeaveTheFallbackGlyphInTheChosenColour) {
    const auto view = makeView(28, 24);
    for (const bool busy : {false, true}) {
        view->setBusy(busy);
        const auto drawing = view->draw();
        EXPECT_EQ(drawing.color, StatusIconColor::accent());
        ASSERT_EQ(drawing.layers.size(), busy ? 3u : 1u);
        for (const auto& layer : drawing.layers) {
            EXPECT_FALSE(layer.image.has_value());
            EXPECT_EQ(layer.angle, 0) << "the glyph is never rotated";
            // For 28 by 24 the side is 20, so the square is centred at x = 4, y = 2.
            EXPECT_EQ(layer.square, (IconRect{4, 2, 20, 20}));
        }
    }
    view->setUsesColor(false);
    EXPECT_EQ(view->draw().color, StatusIconColor::label());
}

TEST_F(PelkoAgentStatusItemViewDrawingTest, TintsAreCachedPerImageColourAndSizeAndTheCacheIsBounded) {
    addImages();
    const auto view = makeView();
    const auto before = view->displayRequests();
    view->setUsesColor(true);
    // Accent colour is the default, so asking for it again changes nothing.
    EXPECT_EQ(view->displayRequests(), before) << "the same colour again requests nothing";
    const auto green = view->draw().layers.at(0).image;
    view->setUsesColor(false);
    EXPECT_EQ(view->displayRequests(), before + 1);
    const auto plain = view->draw().layers.at(0).image;
    EXPECT_EQ(green->colorDescription, StatusIconColor::accent().description);
    EXPECT_EQ(plain->colorDescription, StatusIconColor::label().description);
    // Tinted copies are not template images, unlike the loaded source image below.
    EXPECT_FALSE(plain->isTemplate);

    const auto image = View::loadMenuBarImage("pelko-menubar-full");
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(image->isTemplate);
    EXPECT_EQ(image->side, 20);
    EXPECT_FALSE(View::loadMenuBarImage("pelko-menubar-missing"));
    // Fill the cache to its bound with this image's sizes, then one more empties it first.
    const std::size_t start = View::tintCacheSize();
    for (std::size_t side = 1; View::tintCacheSize() < View::tintCacheLimit; ++side) {
        View::tintedImage(*image, StatusIconColor::accent(), static_cast<double>(side));
    }
    // 1.9 truncates to side 1, which the fill loop already cached, so it is a hit and the size
    // stays at the bound.
    EXPECT_EQ(View::tintedImage(*image, StatusIconColor::accent(), 1.9).width, 1) << "sizes are truncated; a hit";
    EXPECT_EQ(View::tintCacheSize(), View::tintCacheLimit);
    View::tintedImage(*image, StatusIconColor::accent(), 500);
    // A new key at the bound clears the cache before inserting, leaving only the new entry.
    EXPECT_EQ(View::tintCacheSize(), 1u);
    EXPECT_LE(start, View::tintCacheLimit);
}

}  // namespace
}  // namespace pelko::agent
