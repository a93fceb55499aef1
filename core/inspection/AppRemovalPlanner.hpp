// AppRemovalPlanner: turns an inspection and a cleanup level into a removal plan with warnings.
#pragma once

#include "models/AppCleanupMode.hpp"
#include "models/AppInspection.hpp"
#include "models/RemovalPlan.hpp"

#include <optional>
#include <vector>

namespace pelko {

/// Pure apart from reading the home folder's path, which splits quarantine moves from Trash moves,
/// and from measuring the items that several selected findings share, so that the estimate counts
/// each file once.
class AppRemovalPlanner {
public:
    /// Without a selection the mode's default selection is used; a given selection (even an empty
    /// one) is taken as it is.
    AppRemovalPlanPreview buildPreview(const AppInspection& inspection, AppCleanupMode mode,
                                       const std::optional<std::vector<Artifact>>& selectedArtifacts = std::nullopt) const;

    /// The artifacts the mode selects by default, in inspection order.
    std::vector<Artifact> defaultSelectedArtifacts(const AppInspection& inspection, AppCleanupMode mode) const;

    /// Ascending plain byte order of the paths; equal paths keep their order.
    static void sortURLsByPath(std::vector<URL>& urls);
};

}  // namespace pelko
