// Administrators: who may have the helper act with root's rights: root, or a member of one of the
// system's administrators groups.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelko::helper {

/// Names the one administrators group instead of the system's own (tests name one of theirs).
inline constexpr const char* administratorsGroupVariable = "PELKO_ADMINISTRATORS_GROUP";

/// The reply text of an operation asked for by someone else.
inline constexpr const char* notPermitted = "Not permitted";

/// The groups whose members count as administrators: the one the environment names, else "admin",
/// "sudo" and "wheel", each counting whether or not the others exist or have members.
std::vector<std::string> administratorsGroups();

/// Whether the user of the user database belongs to one of the groups (as its primary group or as
/// a listed member); groups the system lacks count for nobody.
bool belongsToAnyOf(uid_t uid, const std::vector<std::string>& groups);

/// Root, or a user who belongs to one of the administrators groups. A user id without an entry is
/// nobody's administrator.
bool isAdministrator(uid_t uid);

}  // namespace pelko::helper
