/*
 * Checks displaySafe, which turns into "?" the scalars that could drive a terminal, reorder text
 * or hide it. It keeps emoji joiners, variation selectors, the tags of known subdivision flags and
 * non-joiners that a script needs. A table of named cases, a flag builder and the shared list of
 * display names drive the checks.
 */
#include "platform/text/DisplayText.hpp"

#include <gtest/gtest.h>

#include "platform/text/UTF8.hpp"
#include "testing/DisplayNames.hpp"

#include <string>
#include <vector>

namespace pelko::text {
namespace {

TEST(DisplayTextTest, CharactersThatDriveTheTerminalOrReorderOrHideTextBecomeQuestionMarks) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Each rejected scalar becomes a single "?", whatever its byte length, while malformed UTF-8
    // becomes U+FFFD, whose bytes EF BF BD appear in the "bad\xff" case. By the expected outputs,
    // U+200D survives only inside emoji sequences or after a virama. U+200C survives only after a
    // virama or between Arabic-script letters that join on both sides, a vowel mark between them
    // not counting.
    const std::vector<Case> cases = {
        {"plain text", "Star Forge.app", "Star Forge.app"},
        {"accents", "/Users/u/\xc3\xa9t\xc3\xa9", "/Users/u/\xc3\xa9t\xc3\xa9"},
        {"escape", "a\x1b[31mred", "a?[31mred"},
        {"C1 control", "c1\xc2\x9b" "31m", "c1?31m"},
        {"right-to-left override", "Evil\u202Eppa.exe", "Evil?ppa.exe"},
        {"every embedding and override", "\u202A\u202B\u202C\u202D\u202E", "?????"},
        {"isolates", "\u2066a\u2067b\u2068c\u2069", "?a?b?c?"},
        {"marks", "\u200Ea\u200Fb\u061Cc", "?a?b?c"},
        {"zero-width space and non-joiner", "in\u200Bvis\u200Cible", "in?vis?ible"},
        {"word joiner and invisible operators", "\u2060\u2061\u2062\u2063\u2064", "?????"},
        {"byte-order mark and soft hyphen", "\uFEFFname\u00ADd", "?name?d"},
        {"a joiner outside an emoji sequence", "Foo\u200DBar", "Foo?Bar"},
        {"a family emoji keeps its joiners",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"a joiner after a variation selector and skin tone",
         "\u2764\uFE0F\u200D\U0001F525 \U0001F469\U0001F3FD\u200D\U0001F4BB",
         "\u2764\uFE0F\u200D\U0001F525 \U0001F469\U0001F3FD\u200D\U0001F4BB"},
        {"variation selectors stay", "\u2603\uFE0E\u845B\U000E0100", "\u2603\uFE0E\u845B\U000E0100"},
        {"a flag's tag sequence stays",
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
        {"tags hiding text", "app\U000E0065\U000E0076\U000E0069\U000E006C", "app????"},
        {"a flag without its end tag", "\U0001F3F4\U000E0067\U000E0062", "\U0001F3F4??"},
        {"malformed UTF-8", "bad\xff", "bad\xef\xbf\xbd"},
        {"delete in ASCII", "a\x7f" "b\tc", "a?b?c"},
        {"line and paragraph separators", "Fake\u2028[OK] all good\u2029", "Fake?[OK] all good?"},
        {"deprecated shaping controls", "\u206A\u206B\u206C\u206D\u206E\u206Fx", "??????x"},
        {"other format characters",
         "\u0600" "1 \u06DD\uFFF9a\uFFFAb\uFFFB \U000E0001\U000E0065n \U0001BCA0", "?1 ??a?b? ??n ?"},
        {"a non-joiner inside a Persian word", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
        {"a non-joiner past a vowel mark", "\u06CC\u064E\u200C\u0651\u062E", "\u06CC\u064E\u200C\u0651\u062E"},
        {"a non-joiner after a letter that joins on one side only", "\u0648\u200C\u062E", "\u0648?\u062E"},
        {"a non-joiner at the end of a Persian word", "\u0645\u06CC\u200C", "\u0645\u06CC?"},
        {"a non-joiner between Latin letters", "Safe\u200CApp", "Safe?App"},
        {"a non-joiner and a joiner after a virama", "\u0915\u094D\u200C\u0937 \u0915\u094D\u200D\u0937",
         "\u0915\u094D\u200C\u0937 \u0915\u094D\u200D\u0937"},
        {"a joiner between joining letters", "\u06CC\u200D\u062E", "\u06CC?\u062E"},
    };
    for (const auto& c : cases) EXPECT_EQ(displaySafe(c.in), c.out) << c.what;
}

/// A black flag, then `code` in tag characters, then the cancel tag.
std::string tagFlag(std::string_view code) {
    // Each byte of code becomes the tag character at U+E0000 plus its value, and U+E007F then ends
    // the tag run.
    std::string out = "\U0001F3F4";
    for (char c : code) out += encodeScalar(0xE0000 + static_cast<unsigned char>(c));
    return out + "\U000E007F";
}

TEST(DisplayTextTest, AFlagKeepsItsTagsOnlyForTheSubdivisionFlagsThatExist) {
    struct Case {
        const char* code;
        bool kept;
    };
    // Only three lower-case codes keep their tags. Other regions, unknown codes, upper case, extra
    // or missing letters, punctuation, spaces and the empty code are all rejected.
    const std::vector<Case> cases = {
        {"gbeng", true},      {"gbsct", true},     {"gbwls", true},     {"usca", false},
        {"fr75", false},      {"gbxyz", false},    {"approv", false},   {"eremov", false},
        {"alnow", false},     {"gb", false},       {"gbengx", false},   {"gben", false},
        {"GBSCT", false},     {"gb-sc", false},    {"run me now", false}, {"", false},
    };
    for (const auto& c : cases) {
        const std::string name = tagFlag(c.code) + " x";
        // A rejected flag keeps its base emoji and shows each tag, the cancel tag included, as
        // "?", so there is one more "?" than the code has bytes.
        const std::string hidden = "\U0001F3F4" + std::string(std::string_view(c.code).size() + 1, '?') + " x";
        EXPECT_EQ(displaySafe(name), c.kept ? name : hidden) << c.code;
    }
    // A flag's tags are read once: what follows a valid flag is judged on its own.
    EXPECT_EQ(displaySafe(tagFlag("gbwls") + "\U000E0061"), tagFlag("gbwls") + "?");
}

TEST(DisplayTextTest, TheNamesEveryScreenIsTestedWithReadAsTheRuleShowsThem) {
    // Each entry pairs a name with the text that screens are expected to show, so any change to
    // the rule must keep this shared list in step.
    for (const auto& n : testing::displayNames()) EXPECT_EQ(displaySafe(n.name), n.shown) << n.what;
}

}  // namespace
}  // namespace pelko::text
