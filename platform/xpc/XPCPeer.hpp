// XPCPeer: who is at the other end of a helper connection, as the kernel reports it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/Error.hpp"
#include "platform/base/Result.hpp"

namespace pelko::platform {

/// Learned once, when the connection is made: the kernel's credentials of the peer
/// (SO_PEERCRED) and its executable, read through a pidfd so a pid reused by another process
/// cannot stand in for the peer.
struct XPCPeer {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    /// The peer's executable as a Mac path; none when it lies outside the file-system root or
    /// could not be read.
    std::optional<std::string> executablePath;
    /// A pidfd of the peer (shared by every copy); -1 when none could be had.
    std::shared_ptr<const int> pidfd;

    /// The running executable as the kernel held it when the peer was learned (device, inode);
    /// none when it could not be read (a non-dumpable peer of another user, for instance).
    std::optional<std::pair<dev_t, ino_t>> executableFile;

    int pidfdValue() const { return pidfd ? *pidfd : -1; }

    /// Whether the process still runs and, when its executable was known, still runs that file:
    /// false once it ended (its pid may then be another's) or exec'd something else.
    bool isUnchanged() const;

    /// The peer of a connected Unix-domain socket; an error when the kernel gives no credentials
    /// or the peer has already gone.
    static Result<XPCPeer> ofSocket(int socketFd);
};

}  // namespace pelko::platform
