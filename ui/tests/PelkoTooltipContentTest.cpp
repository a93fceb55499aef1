/*
 * Unit tests for PelkoTooltipContent, a tooltip card with a title and an optional detail. The
 * static helpers shownTitle, normalizedDetail and detailSections are checked on their own. body()
 * is checked as a ui::Node tree: its children, spacing, line limits, fonts, frame and padding. The
 * card's detail is tested both as stacked paragraphs and in the compact presentation.
 */
#include "ui/PelkoTooltipContent.hpp"

#include <gtest/gtest.h>

#include "platform/ui/ViewHost.hpp"

namespace pelko {
namespace {

// Any run of two or more line feeds makes a single cut, so three or four line feeds still give two
// paragraphs. A carriage return between the line feeds breaks the run, so that detail stays whole.
// Blank paragraphs are trimmed away, which leaves an empty result for blank-only text and for a
// missing detail.
TEST(PelkoTooltipContentTest, ParagraphsAreCutOnlyAtTwoLineFeedsInARow) {
    struct Case {
        const char* name;
        const char* detail;
        std::vector<std::string> paragraphs;
    };
    const Case cases[] = {
        {"one blank line", "First line.\n\nSecond line.", {"First line.", "Second line."}},
        {"four line feeds", "First line.\n\n\n\nSecond line.", {"First line.", "Second line."}},
        {"three line feeds", "First line.\n\n\nSecond line.", {"First line.", "Second line."}},
        {"carriage return between", "First line.\n\r\nSecond line.", {"First line.\n\r\nSecond line."}},
        {"single line feed", "First line.\nSecond line.", {"First line.\nSecond line."}},
        {"blank around", " \n\n  Only. \n\n\t", {"Only."}},
        {"blank only", " \n \n\n ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PelkoTooltipContent::detailSections("Title", std::string(c.detail)), c.paragraphs);
    }
    EXPECT_TRUE(PelkoTooltipContent::detailSections("Title", std::nullopt).empty());
}

// Each case runs two steps: the title is trimmed first, then the detail is trimmed. The detail
// becomes nullopt when it is blank or when it equals the shown title ignoring case, as "low RISK"
// does against "Low Risk".
TEST(PelkoTooltipContentTest, TheCardNeverRepeatsItsTitleOrShowsABlankDetail) {
    struct Case {
        const char* name;
        const char* title;
        std::optional<std::string> detail;
        const char* shownTitle;
        std::optional<std::string> shownDetail;
    };
    const Case cases[] = {
        {"no detail", "Safe", std::nullopt, "Safe", std::nullopt},
        {"blank detail", "Safe", " \n\t ", "Safe", std::nullopt},
        {"title again in another case", "Low Risk", "  low RISK\n", "Low Risk", std::nullopt},
        {"title with blanks around", "  Caution \n", "Caution", "Caution", std::nullopt},
        {"different detail trimmed", "Caution", "\n  Shared folder. \n", "Caution", "Shared folder."},
        // A blank title stays as it is; the detail is compared with its trimmed (empty) form.
        {"blank title", "   ", "Detail", "   ", "Detail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // normalizedDetail gets the trimmed title, not the raw one. That is why detail "Caution"
        // is dropped against the raw title "  Caution \n".
        const std::string shown = PelkoTooltipContent::shownTitle(c.title);
        EXPECT_EQ(shown, c.shownTitle);
        EXPECT_EQ(PelkoTooltipContent::normalizedDetail(shown, c.detail), c.shownDetail);
    }
}

TEST(PelkoTooltipContentTest, SectionsStackOneTextPerParagraphAndCompactKeepsTheWholeDetail) {
    const std::string detail = "First.\n\nSecond.";
    const ui::Node sections = PelkoTooltipContent("Caution", detail).body();
    EXPECT_EQ(ui::visibleTexts(sections), (std::vector<std::string>{"Caution", "First.", "Second."}));
    // In the default presentation each paragraph gets its own text, capped at six lines. The id is
    // the paragraph index, so child 2 (the second paragraph, after the title) has id "1".
    EXPECT_EQ(sections.spacing, 4);
    EXPECT_EQ(sections.children[1].lineLimit, 6);
    EXPECT_EQ(sections.children[2].id, "1");

    const ui::Node compact =
        PelkoTooltipContent("Caution", detail, 220, 420, ui::HorizontalAlignment::leading, ui::TextAlignment::leading,
                            PelkoTooltipDetailPresentation::compact(2))
            .body();
    // compact(2) keeps the untrimmed detail, blank line included, as one caption2 text in the
    // secondary colour, limited to two lines.
    EXPECT_EQ(ui::visibleTexts(compact), (std::vector<std::string>{"Caution", "First.\n\nSecond."}));
    EXPECT_EQ(compact.spacing, 2);
    const ui::Node& detailText = compact.children[1];
    EXPECT_EQ(detailText.lineLimit, 2);
    EXPECT_EQ(detailText.font, ui::Font::caption2());
    EXPECT_EQ(detailText.foreground, ui::Color::secondary);

    // The title is cut after two lines at the end whatever the presentation; a title alone is the
    // only child.
    for (const auto& card : {sections, compact, PelkoTooltipContent("Safe", "safe").body()}) {
        const ui::Node& title = card.children.front();
        EXPECT_EQ(title.lineLimit, 2);
        EXPECT_EQ(title.truncation, ui::Truncation::tail);
        EXPECT_EQ(title.font, ui::Font::caption().weighted(ui::FontWeight::semibold));
        EXPECT_TRUE(title.fixedVerticalSize);
    }
    // Detail "safe" repeats the title ignoring case, so it is dropped and the title is the only
    // child.
    EXPECT_EQ(PelkoTooltipContent("Safe", "safe").body().children.size(), 1u);
}

TEST(PelkoTooltipContentTest, TheCardIsBoundedInWidthWithItsMarginInsideAndTakesTheBoundsAsGiven) {
    const ui::Node card = PelkoTooltipContent("Title").body();
    ASSERT_TRUE(card.frame && card.padding);
    // By default the card is 220 to 420 points wide, and no height constraint is set.
    EXPECT_EQ(card.frame->minWidth, 220);
    EXPECT_EQ(card.frame->maxWidth, 420);
    EXPECT_FALSE(card.frame->minHeight || card.frame->maxHeight || card.frame->height);
    EXPECT_EQ(*card.padding, (ui::EdgeInsets{10, 12, 10, 12}));

    // A minimum width above the maximum is passed through unchanged, not swapped or clamped. The
    // alignment reaches the frame, the stack and the title's multiline text alignment.
    const ui::Node reversed =
        PelkoTooltipContent("Title", std::nullopt, 500, 300, ui::HorizontalAlignment::center, ui::TextAlignment::center).body();
    EXPECT_EQ(reversed.frame->minWidth, 500);
    EXPECT_EQ(reversed.frame->maxWidth, 300);
    EXPECT_EQ(reversed.frame->horizontal, ui::HorizontalAlignment::center);
    EXPECT_EQ(reversed.horizontalAlignment, ui::HorizontalAlignment::center);
    EXPECT_EQ(reversed.children.front().multilineTextAlignment, ui::TextAlignment::center);
}

}  // namespace
}  // namespace pelko
