#include "helper/service/Administrators.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

TEST(AdministratorsTest, TheSystemsOwnGroupServesWhenNoneIsNamed) {
    ScopedAdministratorsGroup unset(std::nullopt);
    const auto name = administratorsGroupName();
    // Debian has "sudo"; other systems "admin" or "wheel".
    ASSERT_TRUE(name);
    EXPECT_TRUE(*name == "admin" || *name == "sudo" || *name == "wheel") << *name;
    ScopedAdministratorsGroup empty(std::string(""));
    EXPECT_EQ(administratorsGroupName(), name) << "an empty setting names nothing";
}

}  // namespace
}  // namespace pelko::helper
