/*
 * Tests the risk and lock indicators: their symbols, colours and fonts, their accessibility names
 * and hints, the layout of their cards, and the hover-driven popover. IndicatorHost shows one
 * indicator on an event loop with a test clock and a recording screen. Its hover method moves the
 * pointer and then drains the loop, so the state change has been rebuilt before the test asserts.
 */
#include "ui/ProtectedItemIndicator.hpp"
#include "ui/RiskIndicator.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/TestClock.hpp"
#include "platform/ui/ViewHost.hpp"

namespace pelko {
namespace {

/// A host showing one indicator, whose pointer the test moves.
struct IndicatorHost {
    platform::EventLoop loop{std::make_shared<platform::TestClock>()};
    std::shared_ptr<ui::RecordingScreen> screen = std::make_shared<ui::RecordingScreen>();
    ui::ViewHost host;

    template <ui::View V>
    explicit IndicatorHost(V view) : host(ui::ViewHost::rootOf(std::move(view)), loop, screen) {
        // The first rebuild happens here, so the tree exists before any query.
        host.rebuild();
    }
    // The result is dereferenced without a check, so the hosted view must contain a symbol node.
    const ui::Node& symbolNode() const { return *ui::find(host.tree(), ui::Role::symbol); }
    void hover(bool inside) {
        symbolNode().hover(inside);
        // The loop is drained until no work is due, because the hover state change schedules the
        // rebuild.
        while (loop.runPending() > 0) {
        }
    }
    /// The card shown in the popover now, if any.
    const ui::Node* card() const {
        const auto shown = host.presentedPopovers();
        // This is the first presented popover, or null when none is open.
        return shown.empty() ? nullptr : shown.front();
    }
};

TEST(RiskIndicatorTest, EachRiskHasItsSymbolAndColourDrawnInTheGivenFont) {
    struct Case {
        RiskLevel risk;
        const char* symbol;
        ui::Color color;
    };
    const Case cases[] = {
        {RiskLevel::safe, "checkmark.circle.fill", ui::Color::green},
        {RiskLevel::caution, "exclamationmark.triangle.fill", ui::Color::yellow},
        {RiskLevel::danger, "xmark.circle.fill", ui::Color::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        // Without a summary no card is built, so these checks see the plain symbol.
        const ui::Node n = RiskIndicator(c.risk, std::nullopt, std::nullopt, ui::Font::caption()).body();
        EXPECT_EQ(n.image, ui::Image::symbol(c.symbol));
        EXPECT_EQ(n.foreground, c.color);
        EXPECT_EQ(n.font, ui::Font::caption());
        EXPECT_TRUE(n.wholeRectangleTakesClicks);
    }
    const ui::Node lock = ProtectedItemIndicator("Protected", std::nullopt, ui::Font::body()).body();
    EXPECT_EQ(lock.image, ui::Image::symbol("lock.fill"));
    EXPECT_EQ(lock.foreground, ui::Color::blue);
}

TEST(RiskIndicatorTest, WithoutASummaryThereIsNoHoverAndNoPopoverEvenWithADetail) {
    // A detail alone does not produce a card, because body passes a card only when there is a
    // summary.
    IndicatorHost h(RiskIndicator(RiskLevel::danger, std::nullopt, "Removes shared data."));
    EXPECT_FALSE(h.symbolNode().onHover);
    EXPECT_FALSE(h.symbolNode().popover);
    EXPECT_TRUE(h.screen->presentations().empty());
}

TEST(RiskIndicatorTest, AScreenReaderReadsTheSymbolByItsCardWithoutHoveringAndByTheLevelWithoutOne) {
    struct Case {
        const char* what;
        ui::Node symbol;
        std::optional<std::string> name, hint;
    };
    // For " Critical ", the name is the trimmed summary and the case-insensitive repeat "critical"
    // gives no hint. Without a summary, the name is the level's string, here "danger".
    const Case cases[] = {
        {"summary and detail", RiskIndicator(RiskLevel::caution, "Caution", "Shared (may contain data from multiple apps).").body(),
         "Caution", "Shared (may contain data from multiple apps)."},
        {"summary alone", RiskIndicator(RiskLevel::safe, "Low Risk", std::nullopt).body(), "Low Risk", std::nullopt},
        {"a detail repeating the summary", RiskIndicator(RiskLevel::danger, " Critical ", "critical").body(), "Critical",
         std::nullopt},
        {"no summary", RiskIndicator(RiskLevel::danger, std::nullopt, "Removes shared data.").body(), "danger", std::nullopt},
        {"the lock", ProtectedItemIndicator("Protected", "“Mail” is protected.", ui::Font::body()).body(), "Protected",
         "“Mail” is protected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.symbol.accessibilityLabel, c.name);
        EXPECT_EQ(c.symbol.accessibilityHint, c.hint);
    }
}

TEST(RiskIndicatorTest, TheCardIsCentredOnlyForAOneLineSummaryWithoutARealDetail) {
    struct Case {
        const char* name;
        const char* summary;
        std::optional<std::string> detail;
        bool centred;
        std::vector<std::string> texts;
    };
    // A blank detail " \n " trims to nothing and still centres. A summary with an inner line feed
    // is shown trimmed as "Caution\nShared" and is laid out leading.
    const Case cases[] = {
        {"one line, no detail", "Low Risk", std::nullopt, true, {"Low Risk"}},
        {"one line with detail", "Low Risk", "Only this app uses it.", false, {"Low Risk", "Only this app uses it."}},
        {"line feed inside the summary", " Caution\nShared \n", std::nullopt, false, {"Caution\nShared"}},
        {"blank detail counts as none", "Critical", " \n ", true, {"Critical"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndicatorHost h(RiskIndicator(RiskLevel::caution, c.summary, c.detail));
        // No card is presented before the pointer enters.
        EXPECT_EQ(h.card(), nullptr);
        h.hover(true);
        const ui::Node* card = h.card();
        ASSERT_NE(card, nullptr);
        const auto alignment = c.centred ? ui::HorizontalAlignment::center : ui::HorizontalAlignment::leading;
        const auto textAlignment = c.centred ? ui::TextAlignment::center : ui::TextAlignment::leading;
        EXPECT_EQ(card->horizontalAlignment, alignment);
        EXPECT_EQ(card->frame->horizontal, alignment);
        EXPECT_EQ(card->children.front().multilineTextAlignment, textAlignment);
        // These widths come from RiskIndicator::card, not from PelkoTooltipContent's defaults.
        EXPECT_EQ(card->frame->minWidth, 240);
        EXPECT_EQ(card->frame->maxWidth, 420);
        EXPECT_EQ(ui::visibleTexts(*card), c.texts);
        EXPECT_EQ(h.symbolNode().popover->arrowEdge, ui::Edge::bottom);
    }
}

TEST(RiskIndicatorTest, TheCardFollowsThePointerAndUsesTheGivenDetailPresentation) {
    IndicatorHost h(RiskIndicator(RiskLevel::safe, "Low Risk", "First.\n\nSecond.", ui::Font::body(),
                                  PelkoTooltipDetailPresentation::compact(2)));
    h.hover(true);
    ASSERT_NE(h.card(), nullptr);
    // In the compact form the "\n\n" stays inside a single text instead of splitting into
    // paragraphs.
    EXPECT_EQ(ui::visibleTexts(*h.card()), (std::vector<std::string>{"Low Risk", "First.\n\nSecond."}));
    // Child 0 is the title, so child 1 is the detail, and its line limit is 2.
    EXPECT_EQ(h.card()->children[1].lineLimit, 2);
    h.hover(false);
    EXPECT_EQ(h.card(), nullptr);
    // The toolkit closing the popover clears the hover state too.
    h.hover(true);
    // The popover is dismissed by the host itself rather than by a hover change.
    h.host.dismissPopovers();
    while (h.loop.runPending() > 0) {
    }
    EXPECT_EQ(h.card(), nullptr);
    // Two presentations are recorded, one for each time the pointer entered.
    EXPECT_EQ(h.screen->presentations("popover").size(), 2u);
}

TEST(ProtectedItemIndicatorTest, TheLockAlwaysHasALeadingSectionedCard) {
    // An empty detail still gets a card, since the lock passes one unconditionally.
    for (const char* detail : {"", "One line.", "“Mail” is protected.\n\nPelko still counts its size."}) {
        SCOPED_TRACE(detail);
        IndicatorHost h(ProtectedItemIndicator("Protected", std::string(detail), ui::Font::body()));
        h.hover(true);
        const ui::Node* card = h.card();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->horizontalAlignment, ui::HorizontalAlignment::leading);
        EXPECT_EQ(card->children.front().multilineTextAlignment, ui::TextAlignment::leading);
        // The spacing of 4 comes from sections(6, 4).
        EXPECT_EQ(card->spacing, 4);
        EXPECT_EQ(card->frame->minWidth, 240);
        EXPECT_EQ(card->frame->maxWidth, 420);
        EXPECT_EQ(ui::visibleTexts(*card).front(), "Protected");
    }
    IndicatorHost h(ProtectedItemIndicator("Protected", "A.\n\nB.", ui::Font::body()));
    h.hover(true);
    // The sectioned form splits "A.\n\nB." into two detail texts.
    EXPECT_EQ(ui::visibleTexts(*h.card()), (std::vector<std::string>{"Protected", "A.", "B."}));
}

}  // namespace
}  // namespace pelko
