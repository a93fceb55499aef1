#include "agent/shell/PelkoAgentInstance.hpp"

#include "models/PelkoIdentifiers.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/base/UUID.hpp"
#include "platform/runtime/Waiter.hpp"
#include "platform/xpc/XPCConnection.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace pelko::agent {

namespace {

/// Only this user's processes may talk to the agent, either way.
bool isSameUser(const platform::XPCPeer& peer) { return peer.uid == ::getuid(); }

using Clock = std::chrono::steady_clock;

/// The one answer to a hand-over, awaited by the sender and, until it comes or the wait ends, by
/// the thread that talks to the agent: true when the agent took it.
using Answer = platform::Waiter<bool>;

/// Waits until `deadline` for the answer; one that comes later is not taken.
bool takenBy(Answer& answer, Clock::time_point deadline) { return answer.wait(deadline - Clock::now()).value_or(false); }

/// Waits `duration`; true at once when `stop` is cancelled.
bool pauseOrStop(std::chrono::milliseconds duration, const platform::CancellationToken& stop) {
    auto pause = platform::Waiter<bool>::make();
    const auto callback = stop.addCallback([pause] { pause->finish(true); });
    const bool stopped = pause->wait(duration).has_value();
    stop.removeCallback(callback);
    return stopped || stop.isCancelled();
}

/// The hand-overs the agent answered lately and how many paths each carried, so a copy sent
/// again (its sender missed the first answer) is answered the same without opening its apps twice.
class HandOverMemory {
public:
    /// The paths of an identifier already answered; none for a new one, which is remembered.
    std::optional<std::int64_t> recallOrRemember(const std::string& identifier, std::int64_t count) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        while (!order_.empty() && (order_.size() >= capacity || order_.front().second + PelkoAgentInstance::handOverMemory < now)) {
            counts_.erase(order_.front().first);
            order_.pop_front();
        }
        if (auto known = counts_.find(identifier); known != counts_.end()) return known->second;
        counts_.emplace(identifier, count);
        order_.emplace_back(identifier, now);
        return std::nullopt;
    }

private:
    /// However many hand-overs come, the memory stays small.
    static constexpr std::size_t capacity = 4096;
    std::mutex mutex_;
    TextMap<std::int64_t> counts_;
    std::deque<std::pair<std::string, Clock::time_point>> order_;
};

}  // namespace

PelkoAgentHandOver PelkoAgentHandOver::make(std::vector<std::string> paths) {
    return {.identifier = platform::UUID().uuidString(), .paths = std::move(paths)};
}

std::string PelkoAgentInstance::runtimeFolder() { return fs::Folder::userPrivatePath(PelkoIdentifiers::agentIdentifier); }

fs::Result<fs::Folder> PelkoAgentInstance::openRuntimeFolder() {
    return fs::Folder::openUserPrivate(PelkoIdentifiers::agentIdentifier);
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
        [onOpen = std::move(onOpen), memory = std::make_shared<HandOverMemory>()](
            const platform::XPCPeer&, const platform::XPCMessage& request, platform::XPCReply reply) {
            const auto paths = request.selector == openSelector ? request.stringsAt(0) : std::nullopt;
            const auto identifier = request.stringAt(1);
            if (!paths || !identifier || identifier->empty()) {
                reply.send({std::int64_t{0}, std::string()});
                return;
            }
            const auto count = static_cast<std::int64_t>(paths->size());
            const auto answered = memory->recallOrRemember(*identifier, count);
            if (!answered && !paths->empty()) onOpen(*paths);
            reply.send({answered.value_or(count), *identifier});
        });
}

bool PelkoAgentInstance::handOver(const fs::Folder& folder, const PelkoAgentHandOver& handOver,
                                  std::chrono::milliseconds timeout, const platform::CancellationToken& stop) {
    const auto deadline = Clock::now() + timeout;
    auto answer = Answer::make();
    const auto callback = stop.addCallback([answer] { answer->finish(false); });
    // Connecting waits for the agent to accept, which a stop cannot cut short: that wait runs
    // here, on a thread of its own, and a stop leaves it behind (the program then ends with
    // std::_Exit). Otherwise it is waited for.
    std::thread talk([answer, socketFolder = folder.path(), handOver, deadline, timeout] {
        auto connection = platform::XPCConnection::connect(platform::XPCConnectionOptions{
            .serviceName = controlServiceName,
            .socketFolder = socketFolder,
            .serviceRequirement = isSameUser,
            .acceptanceTimeout = std::max(timeout, std::chrono::milliseconds(1))});
        if (!connection) {
            answer->finish(false);
            return;
        }
        (*connection)->send(
            openSelector, {handOver.paths, handOver.identifier},
            [answer, identifier = handOver.identifier](const platform::XPCMessage& reply) {
                answer->finish(reply.stringAt(1) == identifier);
            },
            [answer](const platform::Error&) { answer->finish(false); });
        (void)takenBy(*answer, deadline);
        (*connection)->invalidate();
    });
    const bool taken = takenBy(*answer, deadline);
    stop.removeCallback(callback);
    if (stop.isCancelled()) {
        talk.detach();
    } else {
        talk.join();
    }
    return taken;
}

bool PelkoAgentInstance::handOverWithin(const fs::Folder& folder, const PelkoAgentHandOver& handOver,
                                        std::chrono::milliseconds bound, const platform::CancellationToken& stop) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0) || stop.isCancelled()) return false;
        if (PelkoAgentInstance::handOver(folder, handOver, left, stop)) return true;
        if (pauseOrStop(std::min(left, std::chrono::milliseconds(50)), stop)) return false;
    }
}

std::vector<std::string> PelkoAgentInstance::openPaths(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == openArgument) return {arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end()};
    return {};
}

}  // namespace pelko::agent
