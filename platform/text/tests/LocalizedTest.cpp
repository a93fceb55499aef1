#include "platform/text/Localized.hpp"

#include <gtest/gtest.h>

namespace pelko::text {
namespace {

TEST(LocalizedTest, FillsPlaceholdersInOrder) {
    struct Case {
        std::string result;
        const char* expected;
    };
    const Case cases[] = {
        {localized("Couldn’t read %@.", {"/tmp/x"}), "Couldn’t read /tmp/x."},
        {localized("Restore failed: %@: %@", {"/a", "denied"}), "Restore failed: /a: denied"},
        {localized("Found dangerous artifacts (%ld): always review manually.", {3}),
         "Found dangerous artifacts (3): always review manually."},
        {localized("%ld items", {-2L}), "-2 items"},
        {localized("100%% done, %@", {"ok"}), "100% done, ok"},
        // An argument's own "%@" is written as it is, not read as format.
        {localized("%@ and %@", {"%@", "b"}), "%@ and b"},
        // Missing arguments leave nothing; spare ones are ignored; other specifiers stay.
        {localized("a %@ b %ld", {"x"}), "a x b "},
        {localized("plain", {"extra"}), "plain"},
        {localized("%d %s %", {}), "%d %s %"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
}

}  // namespace
}  // namespace pelko::text
