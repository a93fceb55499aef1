#include "agent/shell/PelkoAgentInstance.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/xpc/XPCConnection.hpp"

#include <cerrno>
#include <charconv>
#include <future>
#include <unistd.h>

namespace pelko::agent {

namespace {

/// Only this user's processes may talk to the agent, either way.
bool isSameUser(const platform::XPCPeer& peer) { return peer.uid == ::getuid(); }

std::string lockPath(const std::string& folder, pid_t pid) {
    return fs::appendingPathComponent(folder, std::to_string(pid) + ".lock");
}

std::optional<pid_t> lockOwner(std::string_view name) {
    if (fs::pathExtension(name) != "lock") return std::nullopt;
    const std::string stem = fs::deletingPathExtension(name);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), pid);
    if (error != std::errc() || end != stem.data() + stem.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

std::string PelkoAgentInstance::runtimeFolder() { return "/tmp/pelko-" + std::to_string(::getuid()) + "/agent"; }

fs::Result<fs::FileLock> PelkoAgentInstance::holdLock(const std::string& folder, pid_t pid) {
    if (auto made = fs::createDirectory(folder, {.withIntermediateDirectories = true, .mode = 0700}); !made) {
        return made.error();
    }
    return fs::FileLock::acquire(lockPath(folder, pid), {.exclusive = true, .wait = false, .create = true, .mode = 0600});
}

bool PelkoAgentInstance::isAnotherInstanceRunning(const std::string& folder, pid_t pid) {
    auto names = fs::listDirectory(folder);
    if (!names) return false;
    for (const auto& name : *names) {
        auto owner = lockOwner(name);
        if (!owner || *owner >= pid) continue;
        auto probe = fs::FileLock::acquire(lockPath(folder, *owner), {.exclusive = true, .wait = false, .create = false});
        if (probe) {
            // Nobody holds it: that agent has ended.
            (void)fs::remove(lockPath(folder, *owner));
            continue;
        }
        if (probe.error().code == EWOULDBLOCK) return true;
    }
    return false;
}

fs::Result<std::unique_ptr<platform::XPCListener>> PelkoAgentInstance::listen(
    const std::string& folder, std::function<void(std::vector<std::string>)> onOpen) {
    return platform::XPCListener::listen(
        platform::XPCListenerOptions{
            .serviceName = controlServiceName, .socketFolder = folder, .shouldAccept = isSameUser, .socketMode = 0600},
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

bool PelkoAgentInstance::handOver(const std::string& folder, const std::vector<std::string>& paths,
                                  std::chrono::milliseconds timeout) {
    auto connection = platform::XPCConnection::connect(platform::XPCConnectionOptions{
        .serviceName = controlServiceName, .socketFolder = folder, .serviceRequirement = isSameUser});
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

std::vector<std::string> PelkoAgentInstance::openPaths(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == openArgument) return {arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end()};
    return {};
}

}  // namespace pelko::agent
