// PelkoAgentInstance: one agent per user: the lock the running agent holds (the first to take it
// keeps running), and the control socket through which "PelkoAgent --open" hands apps to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/FileLock.hpp"
#include "platform/fs/Folder.hpp"
#include "platform/fs/Result.hpp"
#include "platform/xpc/XPCListener.hpp"

namespace pelko::agent {

struct PelkoAgentInstance {
    PelkoAgentInstance() = delete;

    static constexpr const char* controlServiceName = "io.munvo.pelko.agent.control";
    static constexpr const char* openSelector = "openApps";
    /// The command-line flag of the client path: "PelkoAgent --open <app>...".
    static constexpr const char* openArgument = "--open";

    /// "/tmp/pelko-<uid>/agent": this user's agents' lock file and control socket.
    static std::string runtimeFolder();
    /// The folder below "/tmp" (runtimeFolder() by default), created 0700 where missing; every
    /// component below "/tmp" must be this user's, 0700 and not a link, so no other user can hold
    /// the lock or the socket's place in it. The error names the component that failed and why.
    static fs::Result<fs::Folder> openRuntimeFolder(const std::string& macPath = runtimeFolder());

    /// The lock the running agent holds, in the runtime folder.
    static constexpr const char* lockFileName = "agent.lock";

    /// Takes the one agent lock without waiting: EWOULDBLOCK when another agent holds it. The
    /// agent that takes it first keeps running, so any number started at once leaves exactly one.
    /// A lock file its holder removed while this one opened it does not count: the lock is taken
    /// again on the file the name now leads to.
    static fs::Result<fs::FileLock> takeLock(const fs::Folder& folder);
    /// At an orderly stop: removes the lock file while still holding it, then lets it go.
    static void releaseLock(const fs::Folder& folder, fs::FileLock& lock);

    /// Accepts open requests from this user's processes only; `onOpen` runs on the connection's
    /// thread with the paths in the order sent.
    static fs::Result<std::unique_ptr<platform::XPCListener>> listen(
        const fs::Folder& folder, std::function<void(std::vector<std::string>)> onOpen);
    /// Hands the paths to the running agent (one of this user's processes); false when none
    /// accepted them within `timeout`.
    static bool handOver(const fs::Folder& folder, const std::vector<std::string>& paths,
                         std::chrono::milliseconds timeout);
    /// Hands the paths over, trying again while the agent's control socket does not answer yet
    /// (it may still be starting), until it took them or `bound` has passed.
    static bool handOverWithin(const fs::Folder& folder, const std::vector<std::string>& paths,
                               std::chrono::milliseconds bound);

    /// The paths after "--open" (none when the flag is missing). `arguments` starts with the program.
    static std::vector<std::string> openPaths(const std::vector<std::string>& arguments);
};

}  // namespace pelko::agent
