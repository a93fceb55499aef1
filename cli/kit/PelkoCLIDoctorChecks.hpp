// PelkoCLIDoctorChecks: the doctor command's six installation checks, judged from facts read by the caller.
#pragma once

#include "cli/kit/PelkoCLIDoctorPayload.hpp"
#include "cli/kit/PelkoCLIStatusPayload.hpp"
#include "system/management/HelperStatus.hpp"
#include "system/management/PelkoAgentManager.hpp"

namespace pelko {

struct PelkoCLIDoctorChecks {
    PelkoCLIDoctorChecks() = delete;

    /// How long the helper may take to answer the doctor's probe, in seconds.
    static constexpr double helperProbeTimeout = 0.5;

    /// The facts besides the status: the helper's answer to the probe, and the agent asked anew.
    struct Facts {
        HelperStatus responsiveHelperStatus = HelperStatus::error;
        PelkoAgentStatus agentStatus = PelkoAgentStatus::error;
        bool agentRunning = false;
        std::optional<std::string> agentStatusReason = std::nullopt;  ///< why the agent's status is error
    };

    /// Always six checks in this order: "app-installed" (the only one that can be an error),
    /// "applications-folder", "helper", "agent", "homebrew", "binary-name".
    static PelkoCLIDoctorPayload make(const PelkoCLIStatusPayload& status, const Facts& facts);
};

}  // namespace pelko
