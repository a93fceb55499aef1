// Internal: the process-wide state every PelkoAgentManager shares: the latest wish, the one
// registration call and the one update repair in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>

#include "platform/runtime/Task.hpp"
#include "system/management/HelperClient.hpp"
#include "system/management/ServiceRegistration.hpp"

namespace pelko::detail {

struct AgentCoordination {
    /// Incremented by every enable and disable; a long operation stops once it differs.
    std::atomic<std::uint64_t> generation{0};
    /// The last wish expressed in this process.
    std::atomic<bool> desiredEnabled{true};

    std::mutex mutex;  ///< guards the two below
    /// The registration call in flight, shared by every caller meanwhile.
    std::optional<std::shared_future<RegistrationAttempt>> registration;
    /// The update repair in flight; only the call that started it clears it.
    std::optional<platform::Task<HelperClient::BoolResult>> updateRepair;

    std::optional<platform::Task<HelperClient::BoolResult>> currentUpdateRepair() {
        std::lock_guard lock(mutex);
        return updateRepair;
    }
};

AgentCoordination& agentCoordination();

}  // namespace pelko::detail
