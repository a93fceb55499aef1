#include "helper/service/Administrators.hpp"

#include <cstdlib>

#include "platform/process/UserDatabase.hpp"

namespace pelko::helper {

std::vector<std::string> administratorsGroups() {
    if (const char* named = std::getenv(administratorsGroupVariable); named && *named) return {named};
    // Systems name their administrators differently, and one may keep an empty group of another
    // system's name beside its own: a member of any of them is one.
    return {"admin", "sudo", "wheel"};
}

bool belongsToAnyOf(uid_t uid, const std::vector<std::string>& groups) {
    const auto user = platform::userRecord(uid);
    if (!user) return false;
    for (const auto& name : groups) {
        if (const auto group = platform::groupRecord(name); group && platform::belongsTo(*user, *group)) return true;
    }
    return false;
}

bool isAdministrator(uid_t uid) { return uid == 0 || belongsToAnyOf(uid, administratorsGroups()); }

}  // namespace pelko::helper
