// PelkoCLIInternalMaintenance: pelkoctl's one internal call, checked before any parsing: it takes
// the agent's login item and the privileged helper off the system before the product is removed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/kit/PelkoCLIResult.hpp"
#include "system/management/HelperClient.hpp"

namespace pelko {

struct PelkoCLIInternalMaintenance {
    PelkoCLIInternalMaintenance() = delete;

    static const std::string_view prepareCompleteRemovalArgument;

    /// One step of the preparation: success, and a message that may explain a failure.
    using Step = std::function<HelperClient::BoolResult()>;

    /// None unless the arguments after the program path are exactly the internal argument (with
    /// anything else on the line the parser sees it and rejects it as an unknown option). A
    /// request disables the agent (PelkoAgentManager::disable) and then unregisters the helper
    /// (HelperManager::uninstallHelper). Call it on the main thread.
    static std::optional<PelkoCLIResult> runIfRequested(const std::vector<std::string>& arguments);

    /// The same with the two steps given (tests): each runs once, in order, the second also when
    /// the first fails. Both succeeding: "Pelko background services were removed.\n" on standard
    /// output, exit 0; otherwise one line per failed step on standard error, exit 70.
    static std::optional<PelkoCLIResult> runIfRequested(const std::vector<std::string>& arguments,
                                                        const Step& disableAgent, const Step& uninstallHelper);
};

}  // namespace pelko
