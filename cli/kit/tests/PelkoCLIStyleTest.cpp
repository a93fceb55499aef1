/*
 * Checks PelkoCLIStyle's text helpers by comparing exact bytes for fixed inputs: width counting
 * that skips escape sequences, cutting and padding, painting, neutralizing control characters,
 * banners, sections, chips, rows, tables and share bars. Coloured expectations are built from the
 * style's own escape constants, so they follow the palette, while plain ones are literal strings.
 * Two local helpers build repeated runs and split multi-line output so each rendered line can be
 * compared on its own.
 */
#include "cli/kit/PelkoCLIStyle.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko::pelkoCLIStyleTest {
namespace {

using S = PelkoCLIStyle;
const std::string ESC = "\x1b";
const std::string reset = std::string(S::reset);
const std::string moss = std::string(S::moss);
const std::string green = std::string(S::green);

std::string repeat(const std::string& s, long n) {
    std::string out;
    for (long i = 0; i < n; ++i) out += s;
    return out;
}

// Splits at every line feed and keeps empty pieces: "a\nb" gives {"a", "b"}, "a\n" gives {"a", ""}
// and "" gives {""}, so a stray trailing line feed shows up in the size checks.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// Outside a sequence each scalar counts one column, as the last two cases fix: a combining mark
// counts on its own and a wide character counts one, not two.
TEST(PelkoCLIStyleTest, VisibleWidthIgnoresEscapeSequences) {
    const std::vector<std::pair<std::string, long>> cases = {
        {"", 0},
        {"abc", 3},
        {S::paint("ok", S::neon, true), 2},
        {"ab" + ESC + "[1", 2},            // an ESC without a later "m" hides the rest
        {ESC + "[1" + ESC + "[2mxy", 2},   // a sequence runs to the next "m", another ESC included
        {"e\xcc\x81", 2},                  // a combining mark counts by itself
        {"\xe6\x97\xa5\xe6\x9c\xac", 2},   // wide characters count 1 each
    };
    // Streaming the text into the failure message shows which case failed.
    for (const auto& [text, width] : cases) EXPECT_EQ(S::visibleWidth(text), width) << text;
}

// truncate keeps the visible width at most the given width and ends a cut with "..."; fit does the
// same and then pads with spaces. Up to 3 columns there is room for dots only; at 4, "abcdef"
// keeps 4 - 3 = 1 letter.
TEST(PelkoCLIStyleTest, TruncateAndFit) {
    struct Case {
        std::string text;
        long width;
        std::string truncated;
        std::string fitted;
    };
    // Grapheme case: "ab", "e" + accent, "xyz" is 7 scalars, so width 6 cuts; keeping 6 - 3 = 3
    // scalars would end inside the cluster, so only "ab" stays, "ab..." is 5 wide, and fit adds
    // one space.
    const std::vector<Case> cases = {
        {"abcdef", 0, "", ""},
        {"abcdef", -4, "", ""},
        {"abcdef", 1, ".", "."},
        {"abcdef", 2, "..", ".."},
        {"abcdef", 3, "...", "..."},
        {"abcdef", 4, "a...", "a..."},
        {"abcdef", 5, "ab...", "ab..."},
        {"abcdef", 6, "abcdef", "abcdef"},
        {"abcdef", 9, "abcdef", "abcdef   "},
        {"ab", 4, "ab", "ab  "},
        {"", 2, "", "  "},
        // a colour opened before the cut is kept and closed
        {green + "abcdefgh" + reset, 6, green + "abc..." + reset, green + "abc..." + reset},
        // a sequence between the last kept scalar and the cut is copied too
        {"ab" + green + "cdef", 5, "ab" + green + "..." + reset, "ab" + green + "..." + reset},
        // a cut never splits a grapheme cluster: "e" + combining acute stays whole or goes
        {"abe\xcc\x81xyz", 6, "ab...", "ab... "},
        {"abe\xcc\x81xyzw", 7, "abe\xcc\x81...", "abe\xcc\x81..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " to " + std::to_string(c.width));
        EXPECT_EQ(S::truncate(c.text, c.width), c.truncated);
        EXPECT_EQ(S::fit(c.text, c.width), c.fitted);
        EXPECT_LE(S::visibleWidth(S::truncate(c.text, c.width)), std::max(c.width, 0L));
    }
}

// paint adds the colour and a reset only when colour is on; accent uses mint, and bracketLabel
// colours only the label in moss, never the brackets.
TEST(PelkoCLIStyleTest, PaintOnlyWithColour) {
    EXPECT_EQ(S::paint("x", S::red, false), "x");
    EXPECT_EQ(S::paint("x", S::red, true), std::string(S::red) + "x" + reset);
    EXPECT_EQ(S::accent("x", true), std::string(S::mint) + "x" + reset);
    EXPECT_EQ(S::bracketLabel("sub", false), "[sub]");
    EXPECT_EQ(S::bracketLabel("sub", true), "[" + moss + "sub" + reset + "]");
}

// Each control character, whether C0, DEL or a C1 in its two-byte form, becomes one "?", an
// invalid UTF-8 byte becomes the replacement character, and printable non-ASCII passes unchanged.
// The NUL case needs the length 5, or the literal would end at the zero byte.
TEST(PelkoCLIStyleTest, DisplayTextReplacesControlCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Star Forge.app", "Star Forge.app"},
        {"/Users/u/\xc3\xa9t\xc3\xa9", "/Users/u/\xc3\xa9t\xc3\xa9"},
        {"a\x1b[31mred", "a?[31mred"},
        {"line\rover", "line?over"},
        {"tab\tnew\nline", "tab?new?line"},
        {std::string("nul\0x", 5), "nul?x"},
        {"del\x7f", "del?"},
        {"c1\xc2\x9b" "31m", "c1?31m"},  // U+009B, the one-byte CSI
        {"bad\xff", "bad\xef\xbf\xbd"},
        {"Evil\u202Eppa.exe", "Evil?ppa.exe"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(S::displayText(in), out);
}

TEST(PelkoCLIStyleTest, PlainBanner) {
    // The plain banner drops the subtitle and rules a line of "=" as wide as its first line but
    // never under 20: "Pelko // command line" is 21 wide and gets 21, "Pelko // status" is 15 and
    // gets 20; the largest width must not overflow.
    EXPECT_EQ(S::banner("command line", std::nullopt, false, 100), "Pelko // command line\n" + repeat("=", 21));
    EXPECT_EQ(S::banner("status", std::string("system signal"), false, 80), "Pelko // status\n" + repeat("=", 20));
    EXPECT_EQ(S::banner("status", std::nullopt, false, std::numeric_limits<long>::max()),
              "Pelko // status\n" + repeat("=", 20));
    // narrow widths count as 32, and the title is cut to that
    const std::string longTitle(40, 't');
    // The 40-letter title would make a 49-column line; at 32 the 9 columns of "Pelko // " and the
    // 3 dots leave 20 letters.
    auto plain = lines(S::banner(longTitle, std::nullopt, false, 10));
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0], "Pelko // " + std::string(20, 't') + "...");
    EXPECT_EQ(plain[1], repeat("=", 32));
}

TEST(PelkoCLIStyleTest, ColouredBannerByWidth) {
    const std::string wordmark = std::string(S::bold) + std::string(S::neon) + "PELKO_OS" + reset + " " + green +
                                 "// STATUS" + reset + " [" + moss + "system signal" + reset + "]";
    const std::string tagline = moss + "|" + reset + " " + green + "read-only command layer" + reset + " " + moss +
                                "::" + reset + " " + std::string(S::mint) + "macOS storage intelligence" + reset;

    // 63 columns is the widest that still gets the ruled form: a moss rule of the full width, the
    // wordmark line, and the same rule again.
    auto at63 = lines(S::banner("status", std::string("system signal"), true, 63));
    ASSERT_EQ(at63.size(), 3u);
    EXPECT_EQ(at63[0], moss + repeat("-", 63) + reset);
    EXPECT_EQ(at63[1], wordmark);
    EXPECT_EQ(at63[2], at63[0]);

    for (long width : {64L, 80L}) {
        SCOPED_TRACE(width);
        auto box = lines(S::banner("status", std::string("system signal"), true, width));
        ASSERT_EQ(box.size(), 4u);
        EXPECT_EQ(box[0], moss + "." + repeat("-", 58) + "." + reset);  // n = 6 + 13, so B = 58
        EXPECT_EQ(box[1], moss + "|" + reset + " " + wordmark);
        EXPECT_EQ(box[2], tagline);
        EXPECT_EQ(box[3], moss + "'" + repeat("-", 58) + "'" + reset);
        // The top rule is 58 dashes and two corners, 60 columns at both 64 and 80, so the box is
        // sized from the wordmark, not from the terminal, as long as it fits.
        EXPECT_EQ(S::visibleWidth(box[0]), 60);
    }

    // A long title widens the box up to W - 2 and cuts the wordmark line to W.
    const std::string title(60, 'x');
    // At 70 columns the 60-letter title makes the top rule and the wordmark line exactly 70 wide,
    // and the cut line still ends with a reset after its dots, so the colour does not run on.
    auto wide = lines(S::banner(title, std::nullopt, true, 70));
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(S::visibleWidth(wide[0]), 70);
    EXPECT_EQ(S::visibleWidth(wide[1]), 70);
    EXPECT_TRUE(wide[1].ends_with("..." + reset));
    EXPECT_EQ(wide[2], tagline);
}

TEST(PelkoCLIStyleTest, SectionsChipsRowsAndTags) {
    EXPECT_EQ(S::section("storage runtime", false), "-- STORAGE RUNTIME");
    EXPECT_EQ(S::section("core", true), moss + ">>" + reset + " " + green + "CORE" + reset);

    const std::vector<std::pair<std::string, std::string>> pairs = {{"App", "1.0 (7)"}, {"Helper", "installed"}};
    // "APP 1.0 (7)" is 11 columns, the separator 5 and "HELPER installed" 16, so one line needs
    // 32: it fits at 32, at 31 each chip takes its own line, and at 12 the second line keeps 9
    // letters and dots.
    EXPECT_EQ(S::chips(pairs, false, 80), "APP 1.0 (7)  |  HELPER installed");
    EXPECT_EQ(S::chips(pairs, false, 32), "APP 1.0 (7)  |  HELPER installed");
    EXPECT_EQ(S::chips(pairs, false, 31), "APP 1.0 (7)\nHELPER installed");
    EXPECT_EQ(S::chips(pairs, false, 12), "APP 1.0 (7)\nHELPER in...");
    EXPECT_EQ(S::chips(pairs, true, 80),
              "[" + green + "APP" + reset + " " + std::string(S::bold) + std::string(S::mint) + "1.0 (7)" + reset + "]" +
                  moss + "  " + reset + "[" + green + "HELPER" + reset + " " + std::string(S::bold) +
                  std::string(S::mint) + "installed" + reset + "]");

    const std::string value(100, 'v');
    // The label column widens with the terminal, from 10 at 32 to 12 at 80; the value gets what is
    // left after the label and one space, ending in dots when cut.
    EXPECT_EQ(S::row("Path", value, false, 32), "Path       " + std::string(18, 'v') + "...");  // 10 + 1 + 21
    EXPECT_EQ(S::row("Path", value, false, 35), "Path        " + std::string(20, 'v') + "...");  // 11 + 1 + 23
    EXPECT_EQ(S::row("Path", value, false, 80), "Path         " + std::string(64, 'v') + "...");  // 12 + 1 + 67
    // The coloured row dims the padded label, and the reset comes before the separating space.
    EXPECT_EQ(S::row("Path", "short", true, 80), std::string(S::dim) + "Path        " + reset + " short");
    EXPECT_EQ(S::row("Path", value, false, std::numeric_limits<long>::max()), "Path         " + value);

    EXPECT_EQ(S::statusTag(PelkoCLIDoctorCheck::Severity::ok, false), "[OK]");
    EXPECT_EQ(S::statusTag(PelkoCLIDoctorCheck::Severity::warning, true), std::string(S::amber) + "[WARN]" + reset);
    EXPECT_EQ(S::statusTag(PelkoCLIDoctorCheck::Severity::error, true), std::string(S::red) + "[FAIL]" + reset);
}

// Each column is as wide as its widest cell, header included, columns are joined by two spaces,
// every cell is padded, and a dash rule sits under the headers; short rows get empty cells, extra
// cells are dropped, and no headers means no lines.
TEST(PelkoCLIStyleTest, TableNarrowsToTheRoom) {
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        std::vector<std::vector<std::string>> rows;
        long width;
        std::vector<std::string> expected;
    };
    // In "fits", the first column is 2 wide because of "xx", so the header line is "A " + two
    // spaces + "BB  ".
    const std::vector<Case> cases = {
        {"fits", {"A", "BB"}, {{"x", "yyyy"}, {"xx"}}, 80, {"A   BB  ", "--  ----", "x   yyyy", "xx      "}},
        {"no headers", {}, {{"x"}}, 80, {}},
        {"extra cells ignored", {"A"}, {{"x", "ignored"}}, 80, {"A", "-", "x"}},
        // natural 3 + 20 = 23 in a room of 32 - 2 = 30: unchanged
        {"room", {"Name", "Path"}, {{"abc", std::string(20, 'p')}}, 32,
         {"Name  Path                ", "----  --------------------", "abc   pppppppppppppppppppp"}},
        // natural 4 + 30 = 34 > 30: the wide column gives up 4
        {"narrow wide column", {"Name", "Path"}, {{"abcd", std::string(30, 'p')}}, 32,
         {"Name  Path                      ", "----  --------------------------",
          "abcd  " + std::string(23, 'p') + "..."}},
        // both at their minimum 8 in a room of 8 - 2 = 6: one cell each in turn, from the left
        {"below minimum", {"LongHead", "Other123"}, {{"aaaaaaaaaaa", "bbbbbbbbbbbbb"}}, 4,
         {"...  ...", "---  ---", "...  ..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S::table(c.headers, c.rows, false, c.width), c.expected);
    }
    auto coloured = S::table(S::headerCells({"A"}, true), {{"x"}}, true, 80);
    ASSERT_EQ(coloured.size(), 3u);
    EXPECT_EQ(coloured[0], green + "A" + reset);
    EXPECT_EQ(coloured[1], moss + "-" + reset);
}

TEST(PelkoCLIStyleTest, ShareBar) {
    struct Case {
        long cells;
        double fraction;
        std::string bar;
    };
    const std::vector<Case> cases = {
        {10, 0.25, "[===.......]"},  // 2.5 rounds away from zero
        {10, 0.0, "[..........]"},
        {10, -1.0, "[..........]"},
        {10, 7.0, "[==========]"},
        {10, std::numeric_limits<double>::quiet_NaN(), "[..........]"},
        {0, 0.5, "[]"},
        {4, 0.5, "[==..]"},
    };
    for (const auto& c : cases) EXPECT_EQ(S::shareBar(c.cells, c.fraction, false), c.bar) << c.fraction;
    EXPECT_EQ(S::shareBar(4, 0.5, true),
              "[" + std::string(S::neon) + "==" + moss + ".." + reset + "]");
}

}  // namespace
}  // namespace pelko::pelkoCLIStyleTest
