// PelkoMarketingMutationSimulator: the demonstration build flavour, in which no mutation touches the disk.
#pragma once

#include "models/RemovalExecutionReport.hpp"
#include "system/removal/QuarantineMoveResult.hpp"
#include "system/removal/QuarantineSession.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// Removals report success without touching anything; quarantine sessions live in this process's
/// memory only, under made-up folders in the temporary folder that are never created.
struct PelkoMarketingMutationSimulator {
    PelkoMarketingMutationSimulator() = delete;

    static constexpr std::string_view marketingBundleIdentifier = "io.munvo.pelko.marketing";

    /// Whether the running program is the marketing build (asked at every use).
    static bool isActive();

    static QuarantineMoveResult quarantineMoveResult(const std::vector<URL>& urls, const std::string& appName,
                                                     const std::optional<std::string>& appBundleID,
                                                     AppCleanupMode mode, std::optional<QuarantineSource> source,
                                                     bool recordSession);
    /// Newest first.
    static std::vector<QuarantineSession> simulatedQuarantineSessions();
    static void removeSimulatedQuarantineSession(const std::string& id);
    static void resetSimulatedQuarantineSessions();
    static RemovalExecutionReport removalReport(const AppRemovalPlanPreview& plan);
};

}  // namespace pelko
