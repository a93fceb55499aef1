// PelkoCLIStatusQuery: what the status, version and open commands ask of the installation: the
// main app at its one place, the services' status words, the Homebrew note, and opening the app.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/kit/PelkoCLIAppInfo.hpp"
#include "cli/kit/PelkoCLIOpenPayload.hpp"
#include "cli/kit/PelkoCLIStatusPayload.hpp"
#include "system/management/HelperStatus.hpp"
#include "system/management/PelkoAgentManager.hpp"

namespace pelko {

struct PelkoCLIStatusQuery {
    PelkoCLIStatusQuery() = delete;

    /// The only place the main app is looked for.
    static constexpr const char* applicationPath = "/Applications/Pelko.app";
    /// The tool that launches it (looked up inside the file-system root).
    static constexpr const char* openToolPath = "/usr/bin/open";

    /// The case name, except needsApproval, which reads "needsAppApproval".
    static std::string helperStatusWord(HelperStatus status);
    static std::string agentStatusWord(PelkoAgentStatus status);

    /// The bundle information of "/Applications/Pelko.app"; without anything there, the name
    /// "Pelko" and the product's bundle identifier alone.
    static PelkoCLIAppInfo installedApp();

    /// "invoked from Homebrew path" when the path begins with "/opt/homebrew/" or "/usr/local/";
    /// else where a brew executable exists ("/opt/homebrew/bin/brew" first); else none.
    static std::optional<std::string> homebrewContext(const std::optional<std::string>& invocationPath);

    /// The facts the status payload is made of, read by the caller.
    struct Facts {
        HelperStatus helperStatus = HelperStatus::error;
        PelkoAgentStatus agentStatus = PelkoAgentStatus::error;
        std::optional<std::string> agentStatusReason{};  ///< why the status is error
        bool agentRunning = false;
        std::string macOSVersion{};
        std::vector<std::string> processArguments{};  ///< program path first; may be empty
    };
    static PelkoCLIStatusPayload status(const Facts& facts);

    /// Starts "/usr/bin/open <app>" and waits for it; the tool's own output goes to standard error,
    /// so standard output holds nothing but the command's answer. Throws PelkoCLIUserError
    /// (unavailable) when the app is not installed or the tool ends with a status other than 0,
    /// and platform::ErrorException when the tool cannot be started.
    static PelkoCLIOpenPayload openApp();
};

}  // namespace pelko
