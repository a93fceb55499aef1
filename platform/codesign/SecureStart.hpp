// SecureStart: how a signed program shows that it started clean and is left alone. Installed
// set-group-ID to a group of its own that has no members, it is started by the loader in
// secure-execution mode, which ignores preloaded, audit and redirected libraries and their
// variables; it keeps that group as its saved group ID, where a service can see it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/Result.hpp"

namespace pelko::platform {

/// The group the signed programs are installed set-group-ID to. The install step makes it with no
/// members and no password: a member could make it his real group and start them unraised.
inline constexpr const char* signedProgramsGroupName = "pelko-signed";

/// The group's id; none when the system has no such group.
std::optional<gid_t> signedProgramsGroup();

/// Whether the process started raised: its saved group ID is the signed programs' group and the
/// loader ran it in secure-execution mode (AT_SECURE of its auxiliary vector, readable by root).
/// The saved group is the proof. The kernel raises the group only for a clean start, never for one
/// traced, with no_new_privs, on a nosuid mount or in a user namespace without the group. Secure
/// mode alone proves nothing: the kernel sets it for other reasons too, and any process may
/// rewrite its own auxiliary vector, AT_SECURE included, with prctl(PR_SET_MM, PR_SET_MM_MAP), no
/// privilege needed; it is only a second look. With a pidfd, what was read is known to be of that
/// very process.
fs::Result<void> checkRaisedStart(pid_t pid, int pidfd = -1);

/// Whether the process runs the program at one of the host paths: the kernel names its executable
/// by that path, and the file there is the very one it runs (a copy or a link of it elsewhere is
/// another path, and a file put at the path since the process started is another file). With a
/// pidfd, what was read is known to be of that very process.
fs::Result<void> checkRunsProgramAt(pid_t pid, int pidfd, const std::vector<std::string>& hostPaths);

/// Whether the process is left alone now: no tracer, not stopped, and in this process's user and
/// pid namespaces (a process in namespaces of its own may claim the pid of one it started there).
/// A process whose state cannot be read is not.
fs::Result<void> checkLeftAlone(pid_t pid, int pidfd = -1);

}  // namespace pelko::platform
