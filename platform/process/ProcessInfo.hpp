// Process information: this process's name and argument list, and the operating system's version
// text.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pelko::platform {

/// The arguments this process was started with, program path first, exactly as the kernel keeps
/// them; empty when they cannot be read.
std::vector<std::string> processArguments();

/// The name this process runs under (the last component of the program path it was started as).
std::string processName();

/// The host path another process was started as (its first argument), when absolute. A process
/// names it itself and may change it: where its executable link is closed (a non-dumpable process
/// of another user, or of this user when not root) it says which program that is, not what runs.
std::optional<std::string> processStartPath(pid_t pid);

/// The executable a process runs as the kernel names it: a host path, with " (deleted)" after it
/// once the file was removed or replaced; none when it cannot be read (another user's process to
/// a caller that is not root). 0 names this process.
std::optional<std::string> executableHostPath(pid_t pid);

/// Whether the process a pidfd names has not yet ended. It asks nothing of the process (a signal
/// would be refused for another user's), so it answers for any process.
bool isProcessRunning(int pidfd);

/// Makes this process non-dumpable, so no other process of its user can attach a debugger to it
/// or write its memory through /proc; our programs call it first thing, since services trust
/// them for their signature and code slipped into them would not carry one. A program started
/// set-group-ID gives up that group as its effective group and keeps it as its saved one.
void protectThisProcess();

/// The operating system's name and release as one line of text, for reports ("Linux 6.1.0-18-amd64").
std::string operatingSystemVersionString();

}  // namespace pelko::platform
