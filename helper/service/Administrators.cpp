#include "helper/service/Administrators.hpp"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace pelko::helper {

namespace {

/// Runs a reentrant user-database lookup with a buffer that grows until the entry fits; the
/// entry's texts live in `buffer`.
template <class Entry, class Lookup>
Entry* lookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    buffer.resize(16 * 1024);
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return rc == 0 ? found : nullptr;
    }
}

bool groupExists(const std::string& name) {
    group entry{};
    std::vector<char> buffer;
    return lookUp(entry, buffer, [&](group* e, char* b, std::size_t n, group** out) {
        return ::getgrnam_r(name.c_str(), e, b, n, out);
    });
}

}  // namespace

std::optional<std::string> administratorsGroupName() {
    if (const char* named = std::getenv(administratorsGroupVariable); named && *named) return std::string(named);
    for (const char* candidate : {"admin", "sudo", "wheel"}) {
        if (groupExists(candidate)) return std::string(candidate);
    }
    return std::nullopt;
}

bool isAdministrator(uid_t uid) {
    if (uid == 0) return true;
    const auto groupName = administratorsGroupName();
    if (!groupName) return false;
    passwd user{};
    std::vector<char> userBuffer;
    if (!lookUp(user, userBuffer, [&](passwd* e, char* b, std::size_t n, passwd** out) {
            return ::getpwuid_r(uid, e, b, n, out);
        })) {
        return false;
    }
    group admins{};
    std::vector<char> groupBuffer;
    if (!lookUp(admins, groupBuffer, [&](group* e, char* b, std::size_t n, group** out) {
            return ::getgrnam_r(groupName->c_str(), e, b, n, out);
        })) {
        return false;
    }
    if (user.pw_gid == admins.gr_gid) return true;
    for (char** member = admins.gr_mem; member && *member; ++member) {
        if (user.pw_name && std::string_view(*member) == user.pw_name) return true;
    }
    return false;
}

}  // namespace pelko::helper
