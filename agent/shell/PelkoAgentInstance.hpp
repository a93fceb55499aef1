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
#include "platform/runtime/CancellationToken.hpp"
#include "platform/xpc/XPCListener.hpp"

namespace pelko::agent {

/// Apps handed to the running agent. The identifier makes it one hand-over however often it is
/// sent: the agent opens its apps the first time and answers every later copy the same way.
struct PelkoAgentHandOver {
    std::string identifier;
    std::vector<std::string> paths;

    /// A hand-over of these paths with a new identifier.
    static PelkoAgentHandOver make(std::vector<std::string> paths);
};

struct PelkoAgentInstance {
    PelkoAgentInstance() = delete;

    static constexpr const char* controlServiceName = "io.munvo.pelko.agent.control";
    static constexpr const char* openSelector = "openApps";
    /// The command-line flag of the client path: "PelkoAgent --open <app>...".
    static constexpr const char* openArgument = "--open";
    /// How long the agent remembers a hand-over it answered (far longer than any sender waits).
    static constexpr std::chrono::minutes handOverMemory{10};

    /// "~/Library/Caches/io.munvo.pelko.agent": this user's agents' lock file and control socket.
    static std::string runtimeFolder();
    /// The runtime folder, made where missing below the user's home, which no other user can
    /// write: so nobody else can hold the lock or the socket's place (fs::Folder::openPrivate). The
    /// error names the folder that failed and why.
    static fs::Result<fs::Folder> openRuntimeFolder();

    /// The lock the running agent holds, in the runtime folder.
    static constexpr const char* lockFileName = "agent.lock";

    /// Takes the one agent lock without waiting: EWOULDBLOCK when another agent holds it. The
    /// agent that takes it first keeps running, so any number started at once leaves exactly one.
    /// A lock file its holder removed while this one opened it does not count: the lock is taken
    /// again on the file the name now leads to.
    static fs::Result<fs::FileLock> takeLock(const fs::Folder& folder);
    /// At an orderly stop: removes the lock file while still holding it, then lets it go.
    static void releaseLock(const fs::Folder& folder, fs::FileLock& lock);

    /// Accepts hand-overs from this user's processes only; `onOpen` runs on the connection's
    /// thread with the paths in the order sent, once per hand-over identifier.
    static fs::Result<std::unique_ptr<platform::XPCListener>> listen(
        const fs::Folder& folder, std::function<void(std::vector<std::string>)> onOpen);
    /// Hands the paths to the running agent (one of this user's processes); true once the agent
    /// answered this very hand-over. False when none did within `timeout`, or at once when `stop`
    /// is cancelled. A stop leaves behind the thread that waits for the agent to accept (a wait it
    /// cannot cut short), so a program stopped here ends at once with std::_Exit: its ordinary
    /// ending would destroy what that thread still uses.
    static bool handOver(const fs::Folder& folder, const PelkoAgentHandOver& handOver,
                         std::chrono::milliseconds timeout, const platform::CancellationToken& stop = {});
    /// Hands the paths over, trying again while the agent's control socket does not answer yet
    /// (it may still be starting), until it took them, `bound` has passed or `stop` is cancelled.
    static bool handOverWithin(const fs::Folder& folder, const PelkoAgentHandOver& handOver,
                               std::chrono::milliseconds bound, const platform::CancellationToken& stop = {});

    /// The paths after "--open" (none when the flag is missing). `arguments` starts with the program.
    static std::vector<std::string> openPaths(const std::vector<std::string>& arguments);
};

}  // namespace pelko::agent
