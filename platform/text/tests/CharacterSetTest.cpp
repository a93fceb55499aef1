/*
 * Checks the CharacterSet helpers: trimming a set from both ends, membership by Unicode category,
 * inverting and uniting sets, splitting and joining, and behaviour on malformed UTF-8. It also
 * checks that the shared sets stay usable while the process exits with another thread still
 * reading them. Most tests run a table of cases under SCOPED_TRACE, so a failure names its input.
 */
#include "platform/text/CharacterSet.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace pelko::text {
namespace {

using Pieces = std::vector<std::string>;

TEST(CharacterSetTest, TrimsOnlyTheGivenSetAtTheEnds) {
    struct Case {
        const char* input;
        const CharacterSet& set;
        const char* expected;
    };
    // The cases show the difference between whitespaces() and whitespacesAndNewlines(): with the
    // former a trailing "\n" stays. Non-ASCII spaces such as U+00A0, U+2003 and U+3000, and the
    // separator U+2028, are trimmed as whole scalars, and text made only of set members trims to
    // empty.
    const Case cases[] = {
        {"  \t Foo Bar \n\r\n", CharacterSet::whitespacesAndNewlines(), "Foo Bar"},
        {"  Foo \n", CharacterSet::whitespaces(), "Foo \n"},
        {"\u00a0\u2003x\u2028", CharacterSet::whitespacesAndNewlines(), "x"},
        {"\u3000全角\u3000", CharacterSet::whitespaces(), "全角"},
        {" \n ", CharacterSet::whitespacesAndNewlines(), ""},
        {"", CharacterSet::whitespacesAndNewlines(), ""},
        {"ünïcode", CharacterSet::whitespacesAndNewlines(), "ünïcode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trimming(c.input, c.set), c.expected);
    }
    EXPECT_EQ(trimming("\"'/Library/x'\"", CharacterSet("\"'")), "/Library/x");
    EXPECT_EQ(trimmed("  VM \n"), "VM");
}

TEST(CharacterSetTest, TrimmedIsTrimmingOfWhiteSpaceAndNewlinesForEveryEnd) {
    // Each ASCII character, and white space beyond ASCII, at either end or both, around text and
    // alone: the shorthand trims exactly what the full set trims.
    std::vector<std::string> ends{"\u0085", "\u00a0", "\u2003", "\u2028", "\u3000", "\xff", "\xc3", "é"};
    // Adds all 128 ASCII characters, NUL included, to the ends under test; the lone bytes "\xff"
    // and "\xc3" above cover malformed input.
    for (int c = 0; c < 0x80; ++c) ends.emplace_back(1, static_cast<char>(c));
    for (const auto& end : ends) {
        // Each end is tried on both sides, doubled, on one side only, alone and between spaces,
        // and trimmed() must give the same bytes as the full set in every layout.
        for (const auto& text : {end + "x y" + end, end + end + "x", "x" + end, end, end + end, " " + end + " "}) {
            SCOPED_TRACE(::testing::PrintToString(text));
            EXPECT_EQ(trimmed(text), trimming(text, CharacterSet::whitespacesAndNewlines()));
        }
    }
}

TEST(CharacterSetTest, MembershipFollowsUnicodeCategories) {
    EXPECT_FALSE(CharacterSet::alphanumerics().containsAll("Star-Forge"));
    EXPECT_TRUE(CharacterSet::alphanumerics().containsAll("Ünï3e\u0301"));
    EXPECT_TRUE(CharacterSet::alphanumerics().containsAll(""));
    EXPECT_FALSE(CharacterSet::letters().contains(U'7'));
    EXPECT_TRUE(CharacterSet::decimalDigits().contains(U'\u0663'));
    EXPECT_TRUE(CharacterSet::newlines().contains(U'\u0085'));
    EXPECT_FALSE(CharacterSet::whitespaces().contains(U'\n'));
    EXPECT_TRUE(CharacterSet::controlCharacters().containsAny("ok\x01"));
    const CharacterSet notDigits = CharacterSet::decimalDigits().inverted();
    EXPECT_TRUE(notDigits.contains(U'a'));
    EXPECT_FALSE(notDigits.contains(U'5'));
    const CharacterSet both = CharacterSet("-_").united(CharacterSet::alphanumerics());
    EXPECT_TRUE(both.containsAll("com_example-app"));
    EXPECT_FALSE(both.containsAll("com.example"));
}

TEST(CharacterSetTest, SplitsKeepOrDropEmptyPieces) {
    // components keeps every empty piece, one between adjacent separators and one after a trailing
    // separator. An empty input gives a single empty piece, and an empty separator leaves the
    // input whole.
    EXPECT_EQ(components("a,,b", ","), (Pieces{"a", "", "b"}));
    EXPECT_EQ(components("", ","), (Pieces{""}));
    EXPECT_EQ(components("a::b::", "::"), (Pieces{"a", "b", ""}));
    EXPECT_EQ(components("abc", ""), (Pieces{"abc"}));
    EXPECT_EQ(splitDroppingEmpty("/a//b/", "/"), (Pieces{"a", "b"}));
    EXPECT_EQ(components("a b\tc", CharacterSet::whitespaces()), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(splitDroppingEmpty(" one\u2003two \n three ", CharacterSet::whitespacesAndNewlines()),
              (Pieces{"one", "two", "three"}));
    EXPECT_EQ(joined({"a", "b", "c"}, ";"), "a;b;c");
    EXPECT_EQ(replacingOccurrences("a-b-c", "-", ""), "abc");
    EXPECT_EQ(replacingOccurrences("aaa", "", "x"), "aaa");
}

TEST(CharacterSetTest, MalformedBytesNeverCrash) {
    // An invalid byte and a truncated lead byte sit at the ends; neither is white space, so
    // trimmed() keeps them, and splitting at the spaces gives three pieces.
    const std::string bad = "\xff x \xc3";
    EXPECT_EQ(trimmed(bad), bad);
    EXPECT_EQ(splitDroppingEmpty(bad, CharacterSet::whitespaces()).size(), 3u);
}

// A process may end while work on other threads still reads the shared sets (an agent quitting during
// an inspection): they must outlive the static destructors.
TEST(CharacterSetDeathTest, SharedSetsStayUsableWhileTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> started{false};
            std::thread([&started] {
                // The loop never ends on its own, so std::exit runs static destructors while this
                // thread still calls contains, and the child must still exit with code 0.
                for (;;) {
                    bool any = CharacterSet::whitespaces().contains(U' ') && CharacterSet::letters().contains(U'a') &&
                               CharacterSet::controlCharacters().contains(U'\u0001');
                    started.store(any);
                }
            }).detach();
            while (!started.load()) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelko::text
