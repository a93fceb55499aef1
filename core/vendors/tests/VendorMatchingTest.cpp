/*
 * Fixes the behaviour of vendorGlobMatches and normalizedVendorPath with tables of cases. A star
 * matches any run, including an empty one or one containing "/". Matching is case-sensitive and
 * must cover the whole candidate. Normalisation trims the path, expands only "~" and "~/",
 * standardises absolute paths and lower-cases the result.
 */
#include "core/vendors/VendorMatching.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(VendorGlobTest, MatchesStarsAsAnyRun) {
    const struct {
        const char* pattern;
        const char* candidate;
        bool matches;
    } cases[] = {
        {"a*b*c", "axbyc", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "acb", false},
        {"ab*bc", "abc", false},
        {"ab*bc", "abbc", true},
        {"*", "", true},
        {"**", "anything/at/all", true},
        {"com.acme.*", "com.acme.", true},
        {"com.acme.*", "com.acme.agent.plist", true},
        {"com.acme.*", "org.acme.agent", false},
        {"*acme*.app", "acme.app", true},
        {"*acme*.app", "my acme tools.app", true},
        {"*acme*.app", "acme.apps", false},
        {"a**b", "ab", true},
        {"/users/*/library", "/users/ann/x/library", true},  // a star spans "/"
        {"abc", "abc", true},
        {"abc", "ABC", false},  // case-sensitive
        {"abc", "abcd", false},
        {"*.plist", "x.plist.bak", false},
        {"a*a", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vendorGlobMatches(c.pattern, c.candidate), c.matches) << c.pattern << " vs " << c.candidate;
    }
}

TEST(VendorPathNormalisationTest, ExpandsHomeStandardizesAndLowercases) {
    // The second argument marks the URL as a directory.
    const URL home("/Users/ann", true);
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"~/Library/LaunchAgents/com.acme.*.plist", "/users/ann/library/launchagents/com.acme.*.plist"},
        {"/Users/Ann/Library/LaunchAgents/./com.acme.sync.plist", "/users/ann/library/launchagents/com.acme.sync.plist"},
        {"  ~  ", "/users/ann"},
        {"~", "/users/ann"},
        {"/Library/A/../B/", "/library/b"},
        {"~other/Library", "~other/library"},  // only "~" and "~/" expand
        {"Library/Caches/./X", "library/caches/./x"},  // relative: only lower-cased
        {"   \n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedVendorPath(c.input, home), c.expected) << c.input;
}

}  // namespace
}  // namespace pelko
