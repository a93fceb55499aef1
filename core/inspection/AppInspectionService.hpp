// AppInspectionService: the inspection pipeline that turns one app into rated, scored and merged
// artifacts, phase by phase.
#pragma once

#include "core/inspection/ArtifactScanner.hpp"
#include "core/inspection/ConfidenceScoringService.hpp"
#include "core/inspection/DeepInspectorService.hpp"
#include "core/inspection/KernelExtensionAssociationService.hpp"
#include "core/inspection/UninstallerDiscoveryService.hpp"
#include "models/AppEntity.hpp"
#include "models/AppInspection.hpp"
#include "platform/base/EnumText.hpp"
#include "system/scanners/EntitlementsReader.hpp"
#include "system/scanners/LaunchdScanner.hpp"
#include "system/scanners/ReceiptScanner.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace pelko {

/// The phases of an inspection, in the order they run.
enum class AppInspectionPhase {
    uninstallers,
    entitlements,
    artifacts,
    documents,
    launchd,
    receipts,
    deepInspector,
    kernelExtensions,
    finalize,
};

const char* toString(AppInspectionPhase phase);
template <>
std::optional<AppInspectionPhase> fromString<AppInspectionPhase>(std::string_view text);
template <>
constexpr auto allCases<AppInspectionPhase>() {
    return allCasesOf<AppInspectionPhase, 9>();
}

/// A value holding its collaborators; each inspect call is independent and runs on the caller's
/// thread. Nothing here fails: a phase that finds nothing adds nothing.
class AppInspectionService {
public:
    using Phase = AppInspectionPhase;
    /// Called on the inspecting thread before each phase's work; must be safe to call from any thread.
    using Progress = std::function<void(Phase)>;

    /// No defaults: every caller states every field.
    struct Options {
        bool includeHeuristicSearch;
        std::int64_t heuristicMaxDepth;
        std::int64_t heuristicMaxResults;
        bool includeDocumentsHeuristicSearch;
        std::int64_t documentsHeuristicMaxDepth;
        std::int64_t documentsHeuristicMaxResults;
        bool includeVendorHeuristics;
        bool includeSystemArtifacts;
        bool includeSystemHeuristicSearch;
        bool includeGroupContainers;  ///< read the app's entitlements for its group containers
        bool includeLaunchd;
        bool includeReceipts;
        bool includeKernelExtensions;
        bool computeArtifactSizes;  ///< the scanner sizes its findings and finalize sizes the rest
    };

    /// The options of every command-line inspection: the three heuristic searches stay off (their
    /// limits are passed all the same); vendor heuristics, group containers, launchd jobs,
    /// receipts and kernel extensions are on, and every finding is sized. Tests and benchmarks
    /// that mean "what the command line's app inspection does" use this preset.
    static constexpr Options commandLineOptions{.includeHeuristicSearch = false,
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

    /// The options of the agent's inspection of an app thrown into the Trash: the heuristic search
    /// on (up to 180 results), vendor heuristics, group containers and launchd jobs; no receipts
    /// and no kernel extensions, and nothing sized (the agent sizes its rows itself).
    static constexpr Options agentOptions{.includeHeuristicSearch = true,
                                          .heuristicMaxDepth = 4,
                                          .heuristicMaxResults = 180,
                                          .includeDocumentsHeuristicSearch = false,
                                          .documentsHeuristicMaxDepth = 3,
                                          .documentsHeuristicMaxResults = 40,
                                          .includeVendorHeuristics = true,
                                          .includeSystemArtifacts = false,
                                          .includeSystemHeuristicSearch = false,
                                          .includeGroupContainers = true,
                                          .includeLaunchd = true,
                                          .includeReceipts = false,
                                          .includeKernelExtensions = false,
                                          .computeArtifactSizes = false};

    /// The production service: default collaborators, except the deep inspector and the
    /// kernel-extension associator, which share the process-wide vendor registry, the associator
    /// looking at the current home folder.
    static AppInspectionService production();
    /// The same with another vendor catalog (tests).
    static AppInspectionService production(const VendorProfileRegistry& vendors);

    AppInspectionService(ArtifactScanner artifactScanner, UninstallerDiscoveryService uninstallerDiscovery,
                         EntitlementsReader entitlementsReader, LaunchdScanner launchdScanner,
                         ReceiptScanner receiptScanner, DeepInspectorService deepInspector,
                         KernelExtensionAssociationService kernelExtensionAssociator,
                         ConfidenceScoringService confidenceScoring);

    ArtifactScanner artifactScanner;
    UninstallerDiscoveryService uninstallerDiscovery;
    EntitlementsReader entitlementsReader;
    LaunchdScanner launchdScanner;
    ReceiptScanner receiptScanner;
    DeepInspectorService deepInspector;
    KernelExtensionAssociationService kernelExtensionAssociator;
    ConfidenceScoringService confidenceScoring;

    /// Throws platform::CancellationError when the calling task is cancelled while items are sized.
    AppInspection inspect(const AppEntity& app, const Options& options, const Progress& progress = {}) const;

    /// The phases inspect reports for these options, in order, without running any.
    static std::vector<Phase> phaseSequence(const Options& options);

    // The steps after the phases, exposed for tests.

    /// Kernel-extension findings replace earlier findings at any of their paths, then follow them.
    static void replaceWithKernelExtensions(std::vector<Artifact>& artifacts, std::vector<Artifact> kernelExtensions);
    /// For a vendor-matched app: drops weak findings (heuristic evidence, attribution under 0.45)
    /// whose paths all lie in, at or above a strong finding's path.
    static std::vector<Artifact> prunedForVendorMatch(std::vector<Artifact> artifacts, bool vendorMatched);
    /// One artifact per id at its first position; meaningful risk metadata, then higher
    /// attribution, then a present explanation decides which one.
    static std::vector<Artifact> mergedByID(std::vector<Artifact> artifacts);
    /// Each path in one artifact only: the one with the higher risk, then the higher attribution,
    /// then system scope, then the launch daemon over the launch agent and the earlier kind, then
    /// the earlier one keeps it. The others lose it (their size is dropped, to be measured again)
    /// and go when no path remains; artifacts without paths stay.
    static std::vector<Artifact> listingEachPathOnce(std::vector<Artifact> artifacts);
    /// Sizes every artifact without one from its items on disk (zero when none exist). An item that
    /// cannot be measured counts nothing; a cancelled task's CancellationError passes through.
    static void fillMissingSizes(std::vector<Artifact>& artifacts, const FileSizeCalculator& calculator);
};

}  // namespace pelko
