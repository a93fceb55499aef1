// PelkoCLIInspectionQuery: the "app" command's question to the system, and its answer as a payload.
#pragma once

#include "cli/kit/PelkoCLIAppInfo.hpp"
#include "cli/kit/PelkoCLIInspectionPayload.hpp"
#include "cli/kit/PelkoCLIProviding.hpp"
#include "core/inspection/AppInspectionService.hpp"
#include "models/AppInspection.hpp"
#include "platform/url/URL.hpp"

namespace pelko {

struct PelkoCLIInspectionQuery {
    PelkoCLIInspectionQuery() = delete;

    /// The options of every command-line inspection (the core's preset for it).
    static constexpr const AppInspectionService::Options& options = AppInspectionService::commandLineOptions;

    /// Inspects the bundle at `bundleURL` (absolute and standardized). Throws PelkoCLIUserError
    /// "Expected an existing .app bundle: <path>" (usage) unless an existing folder whose
    /// extension is exactly "app" lies there. A bundle this user cannot read whole (any folder or
    /// entry in it, or a Contents link that leads to no folder it may list; not what is gone by the
    /// time it is looked at) is inspected with its own row unsized, named from its Info.plist or
    /// else its path; bundleReadFailure says which part could not be read, why, and where the
    /// name came from. `progress` is handed to the inspection unchanged; a cancelled task's
    /// CancellationError passes through.
    static PelkoCLIInspectionPayload inspect(const AppInspectionService& service, const URL& bundleURL,
                                             const PelkoCLIInspectionProgress& progress);

    /// The payload of a finished inspection of the bundle described by `app`: artifacts largest
    /// first (no size counts as 0), then by title; paths sorted; sizes summed.
    static PelkoCLIInspectionPayload payload(const PelkoCLIAppInfo& app, const AppInspection& inspection);
    static PelkoCLIArtifactPayload artifactPayload(const Artifact& artifact);
};

}  // namespace pelko
