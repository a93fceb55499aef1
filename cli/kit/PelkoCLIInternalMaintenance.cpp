/*
 * Runs the internal removal preparation. The one-argument overload binds the real agent and helper
 * steps and forwards to the two-step overload. That overload checks the argument vector, runs both
 * steps in order and folds their outcomes into one result. Failure messages collect in one shared
 * string, so a failing first step still lets the second run.
 */
#include "cli/kit/PelkoCLIInternalMaintenance.hpp"

#include "models/PelkoIdentifiers.hpp"
#include "system/management/HelperManager.hpp"
#include "system/management/PelkoAgentManager.hpp"

namespace pelko {

const std::string_view PelkoCLIInternalMaintenance::prepareCompleteRemovalArgument =
    PelkoIdentifiers::internalPrepareCompleteRemovalArgument;

std::optional<PelkoCLIResult> PelkoCLIInternalMaintenance::runIfRequested(const std::vector<std::string>& arguments) {
    return runIfRequested(
        arguments, [] { return PelkoAgentManager().disable(); }, [] { return HelperManager().uninstallHelper(); });
}

std::optional<PelkoCLIResult> PelkoCLIInternalMaintenance::runIfRequested(const std::vector<std::string>& arguments,
                                                                          const Step& disableAgent,
                                                                          const Step& uninstallHelper) {
    // The vector includes the program path, so a size of 2 means exactly one argument. Anything
    // else returns none and leaves the line to the parser.
    if (arguments.size() != 2 || arguments[1] != prepareCompleteRemovalArgument) return std::nullopt;

    std::string failures;
    const auto runStep = [&failures](const Step& step, const char* failurePrefix) {
        const auto outcome = step();
        // A failure without a message still gets its own line, reading "unknown error" after its
        // prefix.
        if (!outcome.success) failures += failurePrefix + outcome.message.value_or("unknown error") + "\n";
    };
    runStep(disableAgent, "PelkoAgent could not be disabled: ");
    runStep(uninstallHelper, "PelkoHelper could not be unregistered: ");

    if (failures.empty()) return PelkoCLIResult{"Pelko background services were removed.\n", "", PelkoCLIExitCode::success};
    return PelkoCLIResult{"", failures, PelkoCLIExitCode::software};
}

}  // namespace pelko
