/*
 * Maps raw exit statuses back to the four pelkoctl exit codes; any other number yields none.
 */
#include "cli/kit/PelkoCLIExitCode.hpp"

namespace pelko {

std::optional<PelkoCLIExitCode> exitCodeFromRawValue(std::int32_t raw) noexcept {
    switch (raw) {
    case 0: return PelkoCLIExitCode::success;
    case 64: return PelkoCLIExitCode::usage;
    case 69: return PelkoCLIExitCode::unavailable;
    case 70: return PelkoCLIExitCode::software;
    default: return std::nullopt;
    }
}

}  // namespace pelko
