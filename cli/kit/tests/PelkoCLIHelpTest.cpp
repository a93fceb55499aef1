/*
 * Checks the help texts and how the renderer frames them. The texts are checked for line count,
 * first line and column alignment. Topic names are checked for which text they select, and the
 * banner for its coloured and plain forms. Each test splits output with `lines` and compares
 * individual rows. The plain and coloured helpers set only the second flag (colour) and the width
 * of PelkoCLIRenderMode.
 */
#include "cli/kit/PelkoCLIHelpTexts.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelko {
namespace {

// Splits text at each newline into rows without the newline. Blank rows become empty strings, and
// a final newline adds no empty entry, so "a\n\nb\n" gives {"a", "", "b"}. Callers pass text that
// ends in a newline.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The four PelkoCLIRenderMode arguments are JSON, colour, quiet and width, as the JSON, quiet and
// colour cases in these tests use them.
PelkoCLIRenderMode plain(long width = 100) { return PelkoCLIRenderMode(false, false, false, width); }
PelkoCLIRenderMode coloured(long width = 100) { return PelkoCLIRenderMode(false, true, false, width); }

TEST(PelkoCLIHelpTest, TextsHaveTheirShape) {
    struct Case {
        const std::string* text;
        std::size_t lineCount;
        const char* first;
    };
    const std::vector<Case> cases = {
        {&PelkoCLIHelpTexts::mainGuideText, 53, "Pelko command line companion"},
        {&PelkoCLIHelpTexts::appHelpText, 19, "Pelko help: app"},
        {&PelkoCLIHelpTexts::quarantineHelpText, 17, "Pelko help: quarantine"},
        {&PelkoCLIHelpTexts::storageHelpText, 20, "Pelko help: storage"},
        {&PelkoCLIHelpTexts::openHelpText, 13, "Pelko help: open"},
        {&PelkoCLIHelpTexts::doctorHelpText, 14, "Pelko help: doctor"},
        {&PelkoCLIHelpTexts::statusHelpText, 15, "Pelko help: status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Asserted rather than expected, because `lines` is only given text that ends in a
        // newline.
        ASSERT_TRUE(c.text->ends_with("\n"));
        // A doubled newline would leave a blank last row on screen.
        EXPECT_FALSE(c.text->ends_with("\n\n"));
        auto all = lines(*c.text);
        // The counts pin each text's length, so any added or removed row must update this table.
        EXPECT_EQ(all.size(), c.lineCount);
        EXPECT_EQ(all.front(), c.first);
    }
}

TEST(PelkoCLIHelpTest, MainGuideColumnsLineUp) {
    auto all = lines(PelkoCLIHelpTexts::mainGuideText);
    auto block = [&](const std::string& heading) {
        auto it = std::find(all.begin(), all.end(), heading);
        std::vector<std::string> out;
        // Collects the rows after the heading up to the next blank row, which ends the block.
        for (++it; it != all.end() && !it->empty(); ++it) out.push_back(*it);
        return out;
    };
    // Descriptions start at column 35 in the quick start and at column 16 below it.
    auto startsAt = [](const std::string& line, std::size_t column) {
        // The column is a 0-based index, so 34 is the 35th column. The row must be longer than the
        // column, have two spaces just before it and a non-space at it, so a description that runs
        // one column short or long fails.
        return line.size() > column && line.compare(column - 2, 2, "  ") == 0 && line[column] != ' ';
    };
    for (const auto& line : block("Quick start:")) EXPECT_TRUE(startsAt(line, 34)) << line;
    for (const auto& heading : {"Commands:", "Global options:"}) {
        for (const auto& line : block(heading)) EXPECT_TRUE(startsAt(line, 15)) << line;
    }
    // Row 11 is the status command. The tests below also expect it to be left uncoloured.
    EXPECT_EQ(all[11], "  status       Read current app, Helper, Agent, macOS, and Homebrew context.");
    // The last of the 53 rows is an indented example that names pelkoctl.
    EXPECT_TRUE(all[52].starts_with("  ") && all[52].find("pelkoctl") != std::string::npos);
}

TEST(PelkoCLIHelpTest, TopicSelection) {
    struct Case {
        std::optional<std::string> topic;
        const char* title;
        const std::string* text;
    };
    // Topics match exactly: "Status", with a capital, and unknown words such as "commands", "all"
    // or "--help" fall back to the main guide. "inspect" and "inspect-app" are aliases of app.
    const std::vector<Case> cases = {
        {std::nullopt, "command line", &PelkoCLIHelpTexts::mainGuideText},
        {"status", "help status", &PelkoCLIHelpTexts::statusHelpText},
        {"doctor", "help doctor", &PelkoCLIHelpTexts::doctorHelpText},
        {"open", "help open", &PelkoCLIHelpTexts::openHelpText},
        {"storage", "help storage", &PelkoCLIHelpTexts::storageHelpText},
        {"quarantine", "help quarantine", &PelkoCLIHelpTexts::quarantineHelpText},
        {"app", "help app", &PelkoCLIHelpTexts::appHelpText},
        {"inspect", "help app", &PelkoCLIHelpTexts::appHelpText},
        {"inspect-app", "help app", &PelkoCLIHelpTexts::appHelpText},
        {"Status", "command line", &PelkoCLIHelpTexts::mainGuideText},
        {"commands", "command line", &PelkoCLIHelpTexts::mainGuideText},
        {"all", "command line", &PelkoCLIHelpTexts::mainGuideText},
        {"--help", "command line", &PelkoCLIHelpTexts::mainGuideText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic.value_or("(none)"));
        const std::string heading = std::string("Pelko // ") + c.title;
        // The rule is as long as the heading, but at least 20. "Pelko // help app" has 17
        // characters and gets 20 '=', while "Pelko // command line" has 21 and gets 21.
        const std::string rule(std::max<std::size_t>(heading.size(), 20), '=');
        // In plain mode the help text follows the two banner rows unchanged.
        EXPECT_EQ(PelkoCLIRenderer::help(c.topic, plain()), heading + "\n" + rule + "\n" + *c.text);
    }
    // JSON and quiet do not change help.
    EXPECT_EQ(PelkoCLIRenderer::help("app", PelkoCLIRenderMode(true, false, true, 100)),
              PelkoCLIRenderer::help("app", plain()));
}

TEST(PelkoCLIHelpTest, ColouringLineByLine) {
    const std::string screen = PelkoCLIRenderer::help(std::nullopt, coloured());
    ASSERT_TRUE(screen.ends_with("\n"));
    EXPECT_FALSE(screen.ends_with("\n\n"));
    const std::string green(PelkoCLIStyle::green), mint(PelkoCLIStyle::mint), bold(PelkoCLIStyle::bold);
    const std::string reset(PelkoCLIStyle::reset);
    // The guide starts after the first reset that is followed by a newline and bold, which is
    // where the banner ends. The reset and newline are skipped so that row 0 is the bold title.
    const std::string guide = screen.substr(screen.find(reset + "\n" + bold) + reset.size() + 1);
    auto all = lines(guide);
    // Colour adds escapes within rows but no rows, so the count matches the plain 53.
    ASSERT_EQ(all.size(), 53u);
    EXPECT_EQ(all[0], bold + "Pelko command line companion" + reset);
    EXPECT_EQ(all[1], "");
    EXPECT_EQ(all[2], green + "Quick start:" + reset);
    EXPECT_EQ(all[3], mint + "  pelkoctl status                 Show Pelko, Helper, Agent, and install state." + reset);
    // Command rows stay unpainted, unlike quick-start and option rows, which are mint.
    EXPECT_EQ(all[11], "  status       Read current app, Helper, Agent, macOS, and Homebrew context.");
    EXPECT_EQ(all[41], mint + "  --json       Machine-readable output. Disables color and progress." + reset);

    auto app = lines(PelkoCLIRenderer::help("app", coloured()));
    // At width 100 the coloured banner takes four rows, so the app text starts at row 4.
    EXPECT_EQ(app[4], bold + "Pelko help: app" + reset);

    // Without colour there is no escape character at all.
    for (const char* topic : {"app", "storage", "status"}) {
        EXPECT_EQ(PelkoCLIRenderer::help(std::string(topic), plain()).find('\x1b'), std::string::npos);
    }
}

TEST(PelkoCLIHelpTest, ColouredBannerFollowsWidth) {
    // The coloured banner drops from four rows to three when the width falls from 64 to 63. The 19
    // is the app text's own row count.
    EXPECT_EQ(lines(PelkoCLIRenderer::help("app", coloured(63))).size(), 3u + 19u);
    EXPECT_EQ(lines(PelkoCLIRenderer::help("app", coloured(64))).size(), 4u + 19u);
}

}  // namespace
}  // namespace pelko
