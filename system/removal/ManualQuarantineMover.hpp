// ManualQuarantineMover: moves items a user picked by hand into a new quarantine session.
#pragma once

#include "models/AppCleanupMode.hpp"
#include "models/QuarantineSource.hpp"
#include "system/removal/ProtectedItemsMutationGuard.hpp"
#include "system/removal/QuarantineMoveResult.hpp"

#include <functional>
#include <string>
#include <vector>

namespace pelko {

/// The manifest is written before anything moves and lists every planned item, so a move cut
/// short leaves nothing that no listing finds; if the final manifest cannot be written, the moved
/// items are put back. Items that are, hold or lie inside Pelko's own support folder are refused.
class ManualQuarantineMover {
public:
    using Progress = std::function<void(const QuarantineMoveProgress&)>;

    /// Guards with the shared protected-items store.
    ManualQuarantineMover();
    explicit ManualQuarantineMover(ProtectedItemsMutationGuard protectedMutationGuard)
        : protectedMutationGuard_(std::move(protectedMutationGuard)) {}

    /// Synchronous; never throws; every problem ends up in `failures`. Progress is reported on the
    /// calling thread.
    QuarantineMoveResult moveToQuarantine(const std::vector<URL>& urls, const std::string& appName, AppCleanupMode mode,
                                          QuarantineSource source, const Progress& progress = {}) const;

private:
    ProtectedItemsMutationGuard protectedMutationGuard_;
};

}  // namespace pelko
