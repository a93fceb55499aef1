/*
 * Checks that default-constructed UUIDs are distinct, 36-character upper-case version-4 text that
 * parses back to an equal value, and that parse accepts either case of hex digit, but only in the
 * hyphenated 8-4-4-4-12 form.
 */
#include "platform/base/UUID.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pelko::platform {
namespace {

TEST(UUIDTest, NewUUIDsAreRandomVersion4InUpperCase) {
    std::set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        const UUID uuid;
        const std::string text = uuid.uuidString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        // Index 14 comes after 8 digits, a hyphen, 4 digits and a hyphen, so it is the first digit
        // of the third group: the version.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_EQ(UUID::parse(text), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUIDTest, ParsesOnlyTheStandardForm) {
    const auto parsed = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(parsed->bytes()[0], 0xE6);
    EXPECT_EQ(UUID::parse("00000000-0000-0000-0000-000000000000"), UUID::nil());
    // The leading-space and misplaced-hyphen entries are still 36 characters long, so a length
    // check alone would not reject them.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                            " E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F ",
                            "E621E1F-8C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_EQ(UUID::parse(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace pelko::platform
