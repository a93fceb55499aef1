#include "agent/shell/PelkoAgentInstance.hpp"

#include "platform/xpc/XPCConnection.hpp"

#include <cerrno>
#include <future>
#include <thread>
#include <unistd.h>

namespace pelko::agent {

namespace {

/// Only this user's processes may talk to the agent, either way.
bool isSameUser(const platform::XPCPeer& peer) { return peer.uid == ::getuid(); }

}  // namespace

std::string PelkoAgentInstance::runtimeFolder() { return "/tmp/pelko-" + std::to_string(::getuid()) + "/agent"; }

fs::Result<fs::Folder> PelkoAgentInstance::openRuntimeFolder(const std::string& macPath) {
    return fs::Folder::openPrivate(macPath, "/tmp");
}

fs::Result<fs::FileLock> PelkoAgentInstance::takeLock(const fs::Folder& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto lock = fs::FileLock::acquire(folder, lockFileName, {.exclusive = true, .wait = false, .create = true, .mode = 0600});
        if (!lock) return lock.error();
        const auto held = lock->status();
        const auto named = folder.lstat(lockFileName);
        if (held && named && held->device == named->device && held->inode == named->inode) return lock;
        // The agent that held it removed the file as it stopped: the name leads elsewhere now.
    }
    return platform::Error::posix(EAGAIN);
}

void PelkoAgentInstance::releaseLock(const fs::Folder& folder, fs::FileLock& lock) {
    // Removed before it is let go: an agent that opens the name afterwards makes a new file, and
    // one that opened the old file finds it no longer named and tries again.
    (void)folder.removeAll(lockFileName);
    lock.release();
}

fs::Result<std::unique_ptr<platform::XPCListener>> PelkoAgentInstance::listen(
    const fs::Folder& folder, std::function<void(std::vector<std::string>)> onOpen) {
    return platform::XPCListener::listen(
        platform::XPCListenerOptions{.serviceName = controlServiceName,
                                     .socketFolder = folder.path(),
                                     .folder = &folder,
                                     .shouldAccept = isSameUser,
                                     .socketMode = 0600},
        [onOpen = std::move(onOpen)](const platform::XPCPeer&, const platform::XPCMessage& request,
                                     platform::XPCReply reply) {
            std::vector<std::string> paths;
            if (request.selector == openSelector && !request.values.empty()) {
                if (const auto* list = std::get_if<std::vector<std::string>>(&request.values[0])) paths = *list;
            }
            if (!paths.empty()) onOpen(paths);
            reply.send({static_cast<std::int64_t>(paths.size())});
        });
}

bool PelkoAgentInstance::handOver(const fs::Folder& folder, const std::vector<std::string>& paths,
                                  std::chrono::milliseconds timeout) {
    auto connection = platform::XPCConnection::connect(platform::XPCConnectionOptions{
        .serviceName = controlServiceName, .socketFolder = folder.path(), .serviceRequirement = isSameUser});
    if (!connection) return false;
    auto accepted = std::make_shared<std::promise<bool>>();
    auto answer = accepted->get_future();
    (*connection)->send(
        openSelector, {paths}, [accepted](const platform::XPCMessage&) { accepted->set_value(true); },
        [accepted](const platform::Error&) { accepted->set_value(false); });
    const bool ok = answer.wait_for(timeout) == std::future_status::ready && answer.get();
    (*connection)->invalidate();
    return ok;
}

bool PelkoAgentInstance::handOverWithin(const fs::Folder& folder, const std::vector<std::string>& paths,
                                        std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) return false;
        if (handOver(folder, paths, left)) return true;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
}

std::vector<std::string> PelkoAgentInstance::openPaths(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == openArgument) return {arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end()};
    return {};
}

}  // namespace pelko::agent
