/*
 * Checks the Regex wrapper: byte offsets and groups over UTF-8 text, full against partial
 * matching, replacement with group references, the case-insensitive option and errors for
 * malformed patterns.
 */
#include "platform/text/Regex.hpp"

#include <gtest/gtest.h>

namespace pelko::text {
namespace {

TEST(RegexTest, FindsGroupsWithByteOffsets) {
    const Regex regex("profileIdentifier:\\s*([^\\s]+)");
    // The non-ASCII prefix makes character offsets and byte offsets differ, so the substring check
    // shows that begin and end are byte offsets.
    const std::string text = "ünï profileIdentifier: com.example.one\n profileIdentifier:com.example.two";
    const auto all = regex.allMatches(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].group(1), "com.example.one");
    EXPECT_EQ(all[1].group(1), "com.example.two");
    EXPECT_EQ(text.substr(all[0].begin, all[0].end - all[0].begin), all[0].text());
    EXPECT_EQ(all[0].group(2), std::nullopt);
}

TEST(RegexTest, MatchSearchAndReplace) {
    const Regex trailingNumber(" \\d+$");
    EXPECT_EQ(trailingNumber.replacingFirst("my app 2", ""), "my app");
    EXPECT_EQ(trailingNumber.replacingFirst("app2", ""), "app2");
    EXPECT_TRUE(trailingNumber.search("x 12"));
    // search finds the pattern anywhere in the input, while matches needs it to cover the whole
    // input.
    EXPECT_FALSE(trailingNumber.matches("x 12"));
    EXPECT_TRUE(Regex("x \\d+").matches("x 12"));

    const Regex stamp("(\\d{4}-\\d{2}-\\d{2}-\\d{6})");
    const auto m = stamp.firstMatch("com.apple.TimeMachine.2024-05-01-101500.local");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "2024-05-01-101500");

    // In "ab" the optional group takes the "b", so the whole "ab" is replaced by "[a]".
    EXPECT_EQ(Regex("(a)(b)?").replacingAll("a-ab", "[$1]"), "[a]-[a]");
    EXPECT_EQ(Regex("[aeiou]").replacingAll("crème brûlée", "_"), "crèm_ brûlé_");
}

TEST(RegexTest, CaseInsensitiveOptionAndUnmatchedGroups) {
    const Regex exampleDriver(".*example.*\\.kext", RegexOptions{.caseInsensitive = true});
    EXPECT_TRUE(exampleDriver.matches("MyEXAMPLEDriver.kext"));
    EXPECT_FALSE(Regex(".*example.*").matches("EXAMPLE"));
    const auto m = Regex("(a)|(b)").firstMatch("b");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), std::nullopt);
    EXPECT_EQ(m->group(2), "b");
}

TEST(RegexTest, MalformedPatternIsAnErrorNotACrash) {
    const auto made = Regex::make("([unclosed");
    ASSERT_FALSE(made);
    // make returns an error whose description contains the pattern, whereas the constructor throws
    // ErrorException for a bad pattern such as "*".
    EXPECT_NE(made.error().description.find("([unclosed"), std::string::npos);
    EXPECT_THROW(Regex("*"), platform::ErrorException);
    // Invalid bytes in the text give no match rather than an error.
    EXPECT_FALSE(Regex("a").search("\xff\xfe"));
}

}  // namespace
}  // namespace pelko::text
