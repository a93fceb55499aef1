// PelkoCLIStatusPayload: the installation and service state the status command reports.
#pragma once

#include "cli/kit/PelkoCLIAppInfo.hpp"
#include "platform/json/Fwd.hpp"

namespace pelko {

struct PelkoCLIStatusPayload {
    PelkoCLIAppInfo app;
    std::string macOSVersion;
    std::string helperStatus;  ///< one word
    std::string agentStatus;   ///< one word
    bool agentRunning = false;
    std::optional<std::string> invocationPath;   ///< the path pelkoctl was started by
    std::optional<std::string> homebrewContext;  ///< absent when no Homebrew note applies
    std::optional<std::string> agentStatusReason{};  ///< why the agent's status is "error"; absent otherwise

    static PelkoCLIStatusPayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIStatusPayload&) const = default;
};

}  // namespace pelko
