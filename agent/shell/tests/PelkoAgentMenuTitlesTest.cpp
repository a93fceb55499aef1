/*
 * Tests the title folding used for menu lookups: case, diacritics in composed or decomposed form,
 * full-width letters, punctuation and whitespace all fold away. It also checks that each title
 * table is already in folded form, so a normalized menu title can be compared with a table entry
 * directly.
 */
#include "agent/shell/PelkoAgentMenuTitles.hpp"

#include <gtest/gtest.h>

namespace pelko::agent {
namespace {

TEST(PelkoAgentMenuTitlesTest, TitlesFoldCaseDiacriticsWidthAndPunctuation) {
    struct Case {
        const char* title;
        const char* normalized;
    };
    // Punctuation such as the ellipsis and "&" is dropped, and runs of spaces and tabs become
    // single spaces with the ends trimmed. A title made only of a dash folds to an empty string.
    const Case cases[] = {
        {"Mise en forme\u2026", "mise en forme"},
        {"Fen\u00eatre", "fenetre"},
        {"Fene\u0302tre", "fenetre"},  // decomposed input folds the same
        {"Move & Resize", "move resize"},
        {"  Enter   Full\tScreen ", "enter full screen"},
        {"\uff37\uff49\uff4e\uff44\uff4f\uff57", "window"},  // full-width letters
        {"\u30a6\u30a3\u30f3\u30c9\u30a6", "\u30a6\u30a3\u30f3\u30c9\u30a6"},  // the voiced kana stays voiced
        {"\u8868\u793a", "\u8868\u793a"},
        {"", ""},
        {"\u2014", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PelkoAgentMenuTitles::normalized(c.title), c.normalized) << c.title;
}

// An entry that changed under folding could never equal a normalized title, so the table would
// never match on it.
TEST(PelkoAgentMenuTitlesTest, TheTablesAreFixedPointsOfTheFolding) {
    for (const auto& t : PelkoAgentMenuTitles::blockedTopLevelMenuTitles())
        EXPECT_EQ(PelkoAgentMenuTitles::normalized(t), t);
    for (const auto& t : PelkoAgentMenuTitles::windowMenuTitles()) EXPECT_EQ(PelkoAgentMenuTitles::normalized(t), t);
    for (const auto& t : PelkoAgentMenuTitles::blockedTitleFragments())
        EXPECT_EQ(PelkoAgentMenuTitles::normalized(t), t);
}

}  // namespace
}  // namespace pelko::agent
