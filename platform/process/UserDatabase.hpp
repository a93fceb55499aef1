// The system's user and group database (passwd and group, through the name service): what a user
// and a group are, looked up by the reentrant calls with a buffer that grows until the entry fits.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::platform {

struct UserRecord {
    std::string name;
    gid_t primaryGroup = 0;
    std::string home;  ///< as the database holds it (may be empty)
};

struct GroupRecord {
    gid_t id = 0;
    std::vector<std::string> members;  ///< listed members only (not those whose primary group it is)
};

/// The user with this id; none when the database has no such user or cannot be read.
std::optional<UserRecord> userRecord(uid_t uid);

/// The group with this name; none when the database has no such group or cannot be read.
std::optional<GroupRecord> groupRecord(std::string_view name);

/// Whether the user belongs to the group: as its primary group or as a listed member.
bool belongsTo(const UserRecord& user, const GroupRecord& group);

}  // namespace pelko::platform
