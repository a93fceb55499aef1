// PelkoAgentStorageTrustPreparationResult: why storage figures from the running agent may, or may
// not, be trusted.
#pragma once

#include <optional>
#include <string_view>

#include "platform/base/EnumText.hpp"

namespace pelko {

enum class PelkoAgentStorageTrustPreparationResult {
    ready,                 ///< exactly one agent runs and it is the canonical one
    appNotCanonical,       ///< the app does not run from "/Applications/Pelko.app"
    agentNotEnabled,       ///< not enabled, not wanted, or a newer enable or disable took over
    embeddedAgentMissing,  ///< no agent bundle inside the app
    embeddedAgentInvalid,  ///< the embedded agent yields no expected identity
    repairFailed,          ///< wrong agents were ended and no matching one followed
    launchTimedOut,        ///< no matching agent by the deadline, or the wait was cancelled
};

std::string_view toString(PelkoAgentStorageTrustPreparationResult result) noexcept;
/// Exactly the seven case names; none for any other text.
template <>
std::optional<PelkoAgentStorageTrustPreparationResult> fromString<PelkoAgentStorageTrustPreparationResult>(std::string_view text);
inline bool isReady(PelkoAgentStorageTrustPreparationResult result) {
    return result == PelkoAgentStorageTrustPreparationResult::ready;
}

}  // namespace pelko
