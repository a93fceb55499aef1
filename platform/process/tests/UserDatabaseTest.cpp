/*
 * Checks userRecord and groupRecord against the well-known root entries, against ids and names
 * that do not exist, and against every group line parsed straight from /etc/group.
 */
#include "platform/process/UserDatabase.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pelko::platform {
namespace {

TEST(UserDatabaseTest, UsersAndGroupsAreFoundAndMissingOnesAreNone) {
    const auto root = userRecord(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "root");
    EXPECT_EQ(root->primaryGroup, 0u);
    EXPECT_EQ(root->home, "/root");

    const auto rootGroup = groupRecord("root");
    ASSERT_TRUE(rootGroup);
    EXPECT_EQ(rootGroup->id, 0u);

    // Four billion is taken as a uid absent from the user database, so no record is expected.
    EXPECT_FALSE(userRecord(4'000'000'000u));
    EXPECT_FALSE(groupRecord("pelko-no-such-group"));
    EXPECT_FALSE(groupRecord(""));
}

TEST(UserDatabaseTest, EveryGroupOfTheGroupFileReadsAsItStands) {
    // Members listed in the file, none, one or several: each group reads with its id and exactly them.
    std::ifstream file("/etc/group");
    ASSERT_TRUE(file);
    int groups = 0;
    for (std::string line; std::getline(file, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
        // Lines with fewer than three fields or an empty name are skipped, as are entries starting
        // with '+' or '-', which pull entries from other sources rather than naming a group.
        if (fields.size() < 3 || fields[0].empty() || fields[0][0] == '+' || fields[0][0] == '-') continue;
        std::vector<std::string> members;
        // A missing fourth field, or an empty one from which getline reads nothing, leaves the
        // member list empty.
        if (fields.size() > 3) {
            std::istringstream list(fields[3]);
            for (std::string member; std::getline(list, member, ',');) members.push_back(member);
        }
        SCOPED_TRACE(line);
        const auto group = groupRecord(fields[0]);
        ASSERT_TRUE(group);
        EXPECT_EQ(group->id, static_cast<gid_t>(std::stoul(fields[2])));
        EXPECT_EQ(group->members, members);
        ++groups;
    }
    EXPECT_GT(groups, 0);
}

}  // namespace
}  // namespace pelko::platform
