/*
 * Decides from the process file system whether a peer process started raised through its
 * set-group-ID install, whether it runs the very file at an expected path, and whether it is left
 * alone by tracers and by namespaces of its own. Each check first reads everything it needs
 * (status file, auxiliary vector, executable link, namespace links). Only then does it ask the
 * pidfd whether the process has ended, so a pid reused after the reads is caught rather than
 * answered for. Every refusal carries the one code codeSigningSignatureFailed and differs only in
 * its text.
 */
#include "platform/codesign/SecureStart.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/codesign/CodeSigning.hpp"
#include "platform/codesign/detail/ProcessStatus.hpp"
#include "platform/codesign/detail/SigningError.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/process/UserDatabase.hpp"

namespace pelko::platform {

namespace {

// The tag the loader sets nonzero in the auxiliary vector for secure execution; the vector is a
// run of pairs of unsigned long, a tag and then its value.
constexpr unsigned long auxiliarySecure = 23;  // AT_SECURE

Error refusal(const std::string& why) { return codesign_detail::signingError(codeSigningSignatureFailed, why); }

std::string procPath(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

/// Whether the loader ran the process in secure-execution mode; none when its vector is closed to us.
std::optional<bool> startedSecure(pid_t pid) {
    auto vector = codesign_detail::readProcessFile(pid, "auxv");
    if (!vector) return std::nullopt;
    // Each entry is two unsigned longs, 16 bytes on a 64-bit system, so a 368-byte vector holds 23
    // pairs; a trailing partial pair is never looked at.
    const std::size_t pairs = vector->size() / (2 * sizeof(unsigned long));
    for (std::size_t i = 0; i < pairs; ++i) {
        unsigned long entry[2];
        // Copied out rather than cast, since the string's bytes need not be aligned for unsigned
        // long.
        std::memcpy(entry, vector->data() + i * sizeof entry, sizeof entry);
        if (entry[0] == auxiliarySecure) return entry[1] != 0;
        // Tag 0 ends the vector; a vector read whole without the secure tag answers false, not
        // none.
        if (entry[0] == 0) break;
    }
    return false;
}

/// Whether the process's namespace of this kind is this process's.
bool sharesNamespace(pid_t pid, const char* kind) {
    struct stat theirs{}, ours{};
    const std::string entry = std::string("ns/") + kind;
    // Both stats follow the ns links to the namespace objects, and equal device and inode mean one
    // namespace; either stat failing counts as not shared.
    return ::stat(procPath(pid, entry.c_str()).c_str(), &theirs) == 0 &&
           ::stat(("/proc/self/" + entry).c_str(), &ours) == 0 && theirs.st_dev == ours.st_dev &&
           theirs.st_ino == ours.st_ino;
}

// A negative pidfd never counts as ended, so without one the checks rest on the reads alone.
bool hasEnded(int pidfd) { return pidfd >= 0 && !isProcessRunning(pidfd); }

}  // namespace

std::optional<gid_t> signedProgramsGroup() {
    auto group = groupRecord(signedProgramsGroupName);
    if (!group) return std::nullopt;
    return group->id;
}

fs::Result<void> checkRaisedStart(pid_t pid, int pidfd) {
    const auto group = signedProgramsGroup();
    const auto status = codesign_detail::processStatus(pid);
    const auto secure = startedSecure(pid);
    // Everything above was read before this check: it belonged to the process the pidfd names.
    if (hasEnded(pidfd) || !status.savedGroup) return refusal("no such process");
    if (!group) return refusal(std::string("the system has no group “") + signedProgramsGroupName + "”");
    // The saved ID is compared, not the effective one, since the process may have given up its
    // effective group after starting.
    if (*status.savedGroup != *group) return refusal("the process did not start as an installed signed program");
    // An unreadable vector (none) is refused just as one reporting normal mode is.
    if (!secure || !*secure) return refusal("the loader did not start the process in secure-execution mode");
    return {};
}

fs::Result<void> checkRunsProgramAt(pid_t pid, int pidfd, const std::vector<std::string>& hostPaths) {
    const auto executable = executableHostPath(pid);
    struct stat running{};
    const bool known = ::stat(procPath(pid, "exe").c_str(), &running) == 0;
    // Everything above was read before this check: it belonged to the process the pidfd names.
    if (hasEnded(pidfd) || !executable || !known) return refusal("no such process");
    // Only the first entry equal to the kernel's name is checked: its file either is the running
    // one or the check refuses, without trying later duplicates.
    for (const auto& path : hostPaths) {
        if (*executable != path) continue;
        struct stat there{};
        // lstat does not follow a link at the path, so a symbolic link there is not a regular file
        // and is refused even if it points at the running file.
        if (::lstat(path.c_str(), &there) == 0 && S_ISREG(there.st_mode) && there.st_dev == running.st_dev &&
            there.st_ino == running.st_ino) {
            return {};
        }
        return refusal("the program at “" + path + "” is not the one the process runs");
    }
    return refusal("the process runs “" + *executable + "”, not a program at its place");
}

fs::Result<void> checkLeftAlone(pid_t pid, int pidfd) {
    const auto status = codesign_detail::processStatus(pid);
    const bool sameUsers = sharesNamespace(pid, "user");
    const bool samePids = sharesNamespace(pid, "pid");
    // A status that could not be read leaves tracer empty, which reports no such process before
    // any other reason is weighed.
    if (hasEnded(pidfd) || !status.tracer) return refusal("no such process");
    if (status.traced()) return refusal("the process is being traced");
    if (status.stopped()) return refusal("the process is stopped");
    if (!sameUsers || !samePids) return refusal("the process runs in namespaces of its own");
    return {};
}

}  // namespace pelko::platform
