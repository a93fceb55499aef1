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

    /// The options of every command-line inspection: the three heuristic searches stay off (their
    /// limits are passed all the same); vendor heuristics, group containers, launchd jobs,
    /// receipts and kernel extensions are on, and every finding is sized. Tests and benchmarks
    /// that mean "what pelkoctl app does" use this preset.
    static constexpr AppInspectionService::Options options{.includeHeuristicSearch = false,
                                                           .heuristicMaxDepth = 4,
                                                           .heuristicMaxResults = 150,
                                                           .includeDocumentsHeuristicSearch = false,
                                                           .documentsHeuristicMaxDepth = 3,
                                                           .documentsHeuristicMaxResults = 40,
                                                           .includeVendorHeuristics = true,
                                                           .includeSystemArtifacts = false,
                                                           .includeSystemHeuristicSearch = false,
                                                           .includeGroupContainers = true,
                                                           .includeLaunchd = true,
                                                           .includeReceipts = true,
                                                           .includeKernelExtensions = true,
                                                           .computeArtifactSizes = true};

    /// Inspects the bundle at `bundleURL` (absolute and standardized). Throws PelkoCLIUserError
    /// "Expected an existing .app bundle: <path>" (usage) unless an existing folder whose
    /// extension is exactly "app" lies there. `progress` is handed to the inspection unchanged.
    static PelkoCLIInspectionPayload inspect(const AppInspectionService& service, const URL& bundleURL,
                                             const PelkoCLIInspectionProgress& progress);

    /// The payload of a finished inspection of the bundle described by `app`: artifacts largest
    /// first (no size counts as 0), then by title; paths sorted; sizes summed.
    static PelkoCLIInspectionPayload payload(const PelkoCLIAppInfo& app, const AppInspection& inspection);
    static PelkoCLIArtifactPayload artifactPayload(const Artifact& artifact);
};

}  // namespace pelko
