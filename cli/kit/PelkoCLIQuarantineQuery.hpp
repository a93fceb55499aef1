// PelkoCLIQuarantineQuery: the quarantine command's answer, made from the store's sessions.
#pragma once

#include <vector>

#include "cli/kit/PelkoCLIQuarantinePayload.hpp"
#include "system/removal/QuarantineSession.hpp"

namespace pelko {

struct PelkoCLIQuarantineQuery {
    PelkoCLIQuarantineQuery() = delete;

    /// One entry per session, in the order given (the store lists newest first); the manifest's
    /// bundle identifier and the session folder are not reported.
    static PelkoCLIQuarantinePayload payload(const std::vector<QuarantineSession>& sessions);
};

}  // namespace pelko
