/*
 * Looks up users by id and groups by name through the reentrant passwd and group calls. Each entry
 * is copied into an owned record before its scratch buffer goes away, and lookUp holds the retry
 * loop the two lookups share. Membership counts the primary group as well as the listed names.
 */
#include "platform/process/UserDatabase.hpp"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>

namespace pelko::platform {

namespace {

/// Runs a reentrant lookup with a buffer that grows until the entry fits (up to 1 MiB); the
/// entry's texts live in `buffer`.
template <class Entry, class Lookup>
Entry* lookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    // Starts at 16 KiB and doubles on each ERANGE (16, 32, … 1024 KiB). An ERANGE at 1 MiB falls
    // through and yields null.
    buffer.resize(16 * 1024);
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A zero return with no entry found also gives null, so a missing entry and a failed read
        // look the same.
        return rc == 0 ? found : nullptr;
    }
}

}  // namespace

std::optional<UserRecord> userRecord(uid_t uid) {
    passwd entry{};
    std::vector<char> buffer;
    const passwd* found = lookUp(entry, buffer, [uid](passwd* e, char* b, std::size_t n, passwd** out) {
        return ::getpwuid_r(uid, e, b, n, out);
    });
    if (!found) return std::nullopt;
    return UserRecord{.name = found->pw_name ? found->pw_name : "",
                      .primaryGroup = found->pw_gid,
                      .home = found->pw_dir ? found->pw_dir : ""};
}

std::optional<GroupRecord> groupRecord(std::string_view name) {
    const std::string wanted(name);
    group entry{};
    std::vector<char> buffer;
    const group* found = lookUp(entry, buffer, [&wanted](group* e, char* b, std::size_t n, group** out) {
        return ::getgrnam_r(wanted.c_str(), e, b, n, out);
    });
    if (!found) return std::nullopt;
    GroupRecord record{.id = found->gr_gid, .members = {}};
    for (char** member = found->gr_mem; member && *member; ++member) record.members.emplace_back(*member);
    return record;
}

bool belongsTo(const UserRecord& user, const GroupRecord& group) {
    return user.primaryGroup == group.id ||
           std::find(group.members.begin(), group.members.end(), user.name) != group.members.end();
}

}  // namespace pelko::platform
