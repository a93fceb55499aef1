#include "cli/kit/PelkoCLIInternalMaintenance.hpp"

#include "models/PelkoIdentifiers.hpp"

namespace pelko {

const std::string_view PelkoCLIInternalMaintenance::prepareCompleteRemovalArgument =
    PelkoIdentifiers::internalPrepareCompleteRemovalArgument;

std::optional<PelkoCLIResult> PelkoCLIInternalMaintenance::runIfRequested(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || arguments[1] != prepareCompleteRemovalArgument) return std::nullopt;
    return PelkoCLIResult{"", "This command is not built yet.\n", PelkoCLIExitCode::software};
}

}  // namespace pelko
