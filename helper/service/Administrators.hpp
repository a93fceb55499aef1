// Administrators: who may have the helper act with root's rights: root, or a member of the
// system's administrators group.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pelko::helper {

/// Names the administrators group instead of the system's own (tests name one of theirs).
inline constexpr const char* administratorsGroupVariable = "PELKO_ADMINISTRATORS_GROUP";

/// The reply text of an operation asked for by someone else.
inline constexpr const char* notPermitted = "Not permitted";

/// The group whose members count as administrators: the one the environment names, else the first
/// of "admin", "sudo" and "wheel" that the system has; none when there is none.
std::optional<std::string> administratorsGroupName();

/// Root, or a user of the user database who belongs to the administrators group (as its primary
/// group or as a listed member). A user id without an entry is nobody's administrator.
bool isAdministrator(uid_t uid);

}  // namespace pelko::helper
