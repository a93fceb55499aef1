// testing::runUnprivileged and runWithOpenFileLimit: run a test body in a child process without
// root's privileges or with few descriptors; becomeUser, runAsUser, startAsUser: code or a program
// as another user; KilledAtEnd.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace pelko::testing {

/// The uid and gid the body runs as when the test runs as root ("nobody").
inline constexpr uid_t unprivilegedUid = 65534;
inline constexpr gid_t unprivilegedGid = 65534;

/// Forks; the child drops to an unprivileged user (when running as root), runs the body and
/// reports its assertion failures, an escaping exception or a crash back to this process as test
/// failures. Files the body reads must be reachable by that user (MacRootOptions::traversable).
void runUnprivileged(const std::function<void()>& body);

/// Makes this process the user `uid` with the group `gid` and the supplementary `groups` (the
/// caller must be root; no entry in the user database is needed). 0 or the errno.
int becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

/// Forks; the child becomes the user (becomeUser), runs the body and reports back as
/// runUnprivileged does. For tests of users who share a folder.
void runAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<void()>& body);

/// Forks; the child lowers its open-file limit (soft and hard) to `limit`, runs the body and
/// reports back as runUnprivileged does. Root's privileges are kept.
void runWithOpenFileLimit(rlim_t limit, const std::function<void()>& body);

/// Starts the program at a host path as that user and group, without supplementary groups (the
/// caller must be root), with exactly this environment and this process's standard input, output
/// and error (no other descriptor); returns its pid, for the caller to reap (waitpid), or -1 when it could not fork.
/// Unlike runUnprivileged, root keeps a view of the process from outside: it can read what only
/// root may read of it.
pid_t startAsUser(uid_t uid, gid_t gid, const std::string& hostProgram, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment);

/// A child process of the test, killed and reaped when the scope ends, however the test ends.
class KilledAtEnd {
public:
    explicit KilledAtEnd(pid_t pid) : pid_(pid) {}
    ~KilledAtEnd();
    KilledAtEnd(const KilledAtEnd&) = delete;
    KilledAtEnd& operator=(const KilledAtEnd&) = delete;

private:
    pid_t pid_;
};

}  // namespace pelko::testing
