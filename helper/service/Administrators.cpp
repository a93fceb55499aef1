#include "helper/service/Administrators.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/process/UserDatabase.hpp"

namespace pelko::helper {

namespace {

/// The administrators group's name and record, as administratorsGroupName() chooses it.
std::optional<std::pair<std::string, platform::GroupRecord>> administratorsGroup() {
    if (const char* named = std::getenv(administratorsGroupVariable); named && *named) {
        auto record = platform::groupRecord(named);
        if (!record) return std::nullopt;
        return std::pair{std::string(named), std::move(*record)};
    }
    for (const char* candidate : {"admin", "sudo", "wheel"}) {
        if (auto record = platform::groupRecord(candidate)) return std::pair{std::string(candidate), std::move(*record)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> administratorsGroupName() {
    if (const char* named = std::getenv(administratorsGroupVariable); named && *named) return std::string(named);
    auto group = administratorsGroup();
    if (!group) return std::nullopt;
    return group->first;
}

bool isAdministrator(uid_t uid) {
    if (uid == 0) return true;
    const auto group = administratorsGroup();
    if (!group) return false;
    const auto user = platform::userRecord(uid);
    if (!user) return false;
    const auto& members = group->second.members;
    return user->primaryGroup == group->second.id || std::find(members.begin(), members.end(), user->name) != members.end();
}

}  // namespace pelko::helper
