/*
 * Checks grapheme counting and cutting next to scalar counting, and checks the lenient UTF-8
 * helpers on malformed input.
 */
#include "platform/text/Graphemes.hpp"

#include <gtest/gtest.h>

#include "platform/text/UTF8.hpp"

namespace pelko::text {
namespace {

TEST(GraphemesTest, CountsUserPerceivedCharacters) {
    struct Case {
        const char* input;
        std::size_t graphemes;
        std::size_t scalars;
    };
    // A combining accent, CR LF, a pair of regional indicators and a joined emoji each make one
    // cluster of two or three scalars.
    const Case cases[] = {
        {"e\u0301", 1, 2},
        {"", 0, 0},
        {"abc", 3, 3},
        {"\r\n", 1, 2},
        {"\U0001F1E9\U0001F1EA", 1, 2},                       // a flag
        {"\U0001F469\u200D\U0001F4BB", 1, 3},                 // a joined emoji sequence
        {"Crème Brûlée", 12, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(graphemeCount(c.input), c.graphemes);
        EXPECT_EQ(scalarCount(c.input), c.scalars);
    }
}

TEST(GraphemesTest, CutsNeverSplitAClusterAndAddTheEllipsis) {
    const std::string text = "he\u0301llo";
    EXPECT_EQ(graphemes(text), (std::vector<std::string>{"h", "e\u0301", "l", "l", "o"}));
    EXPECT_EQ(graphemePrefix(text, 2), "he\u0301");
    EXPECT_EQ(graphemePrefix(text, 0), "");
    EXPECT_EQ(graphemePrefix(text, 99), text);
    // A text longer than the limit keeps one cluster fewer than the limit and then gets the
    // ellipsis, whatever the ellipsis length. Text within the limit comes back unchanged, and a
    // limit of 0 gives "".
    EXPECT_EQ(truncatedToGraphemes(text, 3), "he\u0301…");
    EXPECT_EQ(truncatedToGraphemes(text, 5), text);
    EXPECT_EQ(truncatedToGraphemes(text, 4, "..."), "he\u0301l...");
    EXPECT_EQ(truncatedToGraphemes(text, 0), "");
}

TEST(GraphemesTest, MalformedUTF8IsCountedNotFatal) {
    const std::string bad = "a\xff\xfe" "b";
    EXPECT_FALSE(isValidUTF8(bad));
    EXPECT_EQ(decodeUTF8Lossy(bad), "a\uFFFD\uFFFDb");
    // Each malformed byte counts as a cluster of its own, so "a", two bad bytes and "b" make four.
    EXPECT_EQ(graphemeCount(bad), 4u);
    EXPECT_TRUE(isValidUTF8("é✓\U0001F600"));
    EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));  // an encoded surrogate
    EXPECT_FALSE(isValidUTF8("\xc0\xaf"));      // an overlong "/"
    EXPECT_EQ(encodeScalar(U'\u00e9'), "\u00e9");
}

}  // namespace
}  // namespace pelko::text
