// PelkoAgentInstance: one agent per user: the lock every agent holds (the smallest live process id
// keeps running), and the control socket through which "PelkoAgent --open" hands apps to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/FileLock.hpp"
#include "platform/fs/Result.hpp"
#include "platform/xpc/XPCListener.hpp"

namespace pelko::agent {

struct PelkoAgentInstance {
    PelkoAgentInstance() = delete;

    static constexpr const char* controlServiceName = "io.munvo.pelko.agent.control";
    static constexpr const char* openSelector = "openApps";
    /// The command-line flag of the client path: "PelkoAgent --open <app>...".
    static constexpr const char* openArgument = "--open";

    /// "/tmp/pelko-<uid>/agent": this user's agents' lock files and control socket (created 0700).
    static std::string runtimeFolder();

    /// This process's lock "<pid>.lock" in the folder, held for the life of the result.
    static fs::Result<fs::FileLock> holdLock(const std::string& folder, pid_t pid);
    /// Whether an agent with a smaller process id still holds its lock. Lock files left by agents
    /// that ended are removed on the way.
    static bool isAnotherInstanceRunning(const std::string& folder, pid_t pid);

    /// Accepts open requests from this user's processes only; `onOpen` runs on the connection's
    /// thread with the paths in the order sent.
    static fs::Result<std::unique_ptr<platform::XPCListener>> listen(
        const std::string& folder, std::function<void(std::vector<std::string>)> onOpen);
    /// Hands the paths to the running agent (one of this user's processes); false when none
    /// accepted them within `timeout`.
    static bool handOver(const std::string& folder, const std::vector<std::string>& paths,
                         std::chrono::milliseconds timeout);

    /// The paths after "--open" (none when the flag is missing). `arguments` starts with the program.
    static std::vector<std::string> openPaths(const std::vector<std::string>& arguments);
};

}  // namespace pelko::agent
