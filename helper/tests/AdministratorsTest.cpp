#include "helper/service/Administrators.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/Unprivileged.hpp"

namespace pelko::helper {
namespace {

/// Names the administrators group while it lives; none unsets the setting.
class ScopedAdministratorsGroup {
public:
    explicit ScopedAdministratorsGroup(std::optional<std::string> name) {
        if (const char* old = std::getenv(administratorsGroupVariable)) previous_ = old;
        if (name) {
            ::setenv(administratorsGroupVariable, name->c_str(), 1);
        } else {
            ::unsetenv(administratorsGroupVariable);
        }
    }
    ~ScopedAdministratorsGroup() {
        if (previous_) {
            ::setenv(administratorsGroupVariable, previous_->c_str(), 1);
        } else {
            ::unsetenv(administratorsGroupVariable);
        }
    }
    ScopedAdministratorsGroup(const ScopedAdministratorsGroup&) = delete;
    ScopedAdministratorsGroup& operator=(const ScopedAdministratorsGroup&) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(AdministratorsTest, RootAndMembersOfTheNamedGroupAreAdministrators) {
    // "nogroup" is the primary group of the unprivileged user; "sudo" is a group it is not in.
    struct Case {
        const char* name;
        uid_t uid;
        const char* group;
        bool administrator;
    };
    const Case cases[] = {
        {"root, whatever the group", 0, "no-such-group", true},
        {"a user whose primary group it is", testing::unprivilegedUid, "nogroup", true},
        {"a user outside it", testing::unprivilegedUid, "sudo", false},
        {"a group the system lacks", testing::unprivilegedUid, "no-such-group", false},
        {"a user id the user database lacks", 4'000'000'000u, "nogroup", false},
    };
    for (const auto& c : cases) {
        ScopedAdministratorsGroup group(std::string(c.group));
        EXPECT_EQ(isAdministrator(c.uid), c.administrator) << c.name;
    }
}

// A system may keep an empty group of another system's name beside its own: a member of any of
// the groups is an administrator, whichever of them comes first.
TEST(AdministratorsTest, AMemberOfAnyOfTheGroupsIsAnAdministrator) {
    // "sudo" exists and holds nobody of the test; "nogroup" is the unprivileged user's own.
    struct Case {
        const char* name;
        std::vector<std::string> groups;
        bool administrator;
    };
    const Case cases[] = {
        {"an empty group before the user's", {"sudo", "nogroup"}, true},
        {"a group the system lacks before the user's", {"no-such-group", "nogroup"}, true},
        {"the user's group last of three", {"no-such-group", "sudo", "nogroup"}, true},
        {"only groups the user is not in", {"sudo", "no-such-group"}, false},
        {"no group at all", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(belongsToAnyOf(testing::unprivilegedUid, c.groups), c.administrator) << c.name;
}

TEST(AdministratorsTest, TheSystemsGroupsCountUnlessOneIsNamed) {
    const std::vector<std::string> systems{"admin", "sudo", "wheel"};
    {
        ScopedAdministratorsGroup unset(std::nullopt);
        EXPECT_EQ(administratorsGroups(), systems);
    }
    {
        ScopedAdministratorsGroup empty(std::string(""));
        EXPECT_EQ(administratorsGroups(), systems) << "an empty setting names nothing";
    }
    ScopedAdministratorsGroup named(std::string("nogroup"));
    EXPECT_EQ(administratorsGroups(), std::vector<std::string>{"nogroup"}) << "a named group stands alone";
}

}  // namespace
}  // namespace pelko::helper
