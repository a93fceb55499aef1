/*
 * Runs one app inspection as a fixed series of phases, each announced to the optional progress
 * callback before its work, and gathers every phase's findings into one list. Order carries
 * meaning: the deep inspector sees all findings gathered before it, kernel-extension findings then
 * replace earlier ones at their paths, weak heuristic findings near strong ones are pruned for a
 * vendor-matched app, and only then are findings scored, merged by id and given each path once.
 * Sizes come last, so artifacts whose paths were trimmed are measured again. phaseSequence repeats
 * inspect's option checks without running anything.
 */
#include "core/inspection/AppInspectionService.hpp"

#include "core/inspection/ArtifactByteTotal.hpp"
#include "core/inspection/LaunchdAssociation.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/Path.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace pelko {

namespace {

// Names follow AppInspectionPhase's declaration order because toString indexes this array by the
// enum's value; a new phase needs its name at the same position and the size raised here and in
// allCasesOf.
constexpr std::array<std::string_view, 9> phaseNames{"uninstallers", "entitlements", "artifacts",
                                                     "documents",    "launchd",      "receipts",
                                                     "deepInspector", "kernelExtensions", "finalize"};

// Paths are compared in standardized form so that two spellings of one item give one key.
std::string standardizedPath(const URL& url) { return url.standardizedFileURL().path(); }

// Metadata counts only when present and it offers a user impact, a recommended action or a stated
// reversibility; an empty metadata object ranks like none at all.
bool hasMeaningfulRiskMetadata(const Artifact& artifact) {
    const auto& metadata = artifact.riskMetadata;
    return metadata && (metadata->effectiveUserImpact() || metadata->effectiveRecommendedAction() ||
                        metadata->reversible.has_value());
}

/// Whether the later of two artifacts with one id replaces the one held so far.
bool laterWins(const Artifact& held, const Artifact& later) {
    const bool heldMeta = hasMeaningfulRiskMetadata(held);
    const bool laterMeta = hasMeaningfulRiskMetadata(later);
    // Meaningful metadata beats confidence: a held artifact with it stays even against a later one
    // of higher attribution. When all three tests tie, the held one stays.
    if (heldMeta != laterMeta) return laterMeta;
    const double heldValue = ConfidenceScoringService::attributionConfidence(held);
    const double laterValue = ConfidenceScoringService::attributionConfidence(later);
    if (heldValue != laterValue) return laterValue > heldValue;
    return !held.explanation && later.explanation;
}

/// The kinds in the model's order, except that a launch daemon comes right before a launch agent:
/// one helper run by both is the system's job.
int kindRank(ArtifactKind kind) {
    // Doubling leaves a gap below each kind: if launchAgent's value were 5, the agent ranks 10 and
    // the daemon 9, just ahead of it and behind the kind before it (8).
    if (kind == ArtifactKind::launchDaemon) return 2 * static_cast<int>(ArtifactKind::launchAgent) - 1;
    return 2 * static_cast<int>(kind);
}

/// Whether `a` rather than `b` keeps a path both name.
bool keepsSharedPath(const Artifact& a, const Artifact& b) {
    // Decided in turn by higher risk level, higher attribution, system scope, then lower kind
    // rank; full ties return false, so the artifact already holding the path keeps it.
    if (a.riskLevel != b.riskLevel) return a.riskLevel > b.riskLevel;
    const double aValue = ConfidenceScoringService::attributionConfidence(a);
    const double bValue = ConfidenceScoringService::attributionConfidence(b);
    if (aValue != bValue) return aValue > bValue;
    if (a.scope != b.scope) return a.scope == ArtifactScope::system;
    return kindRank(a.kind) < kindRank(b.kind);
}

/// p is a, lies inside a, or is one of a's enclosing folders; a shared name prefix alone
/// ("/x/App" and "/x/AppHelper") does not relate them.
bool related(std::string_view p, std::string_view a) {
    // Tested both ways so that a folder finding and a finding inside it relate whichever is passed
    // first.
    return fs::isSameOrDescendant(p, a) || fs::isSameOrDescendant(a, p);
}

}  // namespace

// The pointer refers to a string literal, so it stays valid for the program's lifetime.
const char* toString(AppInspectionPhase phase) { return phaseNames[static_cast<std::size_t>(phase)].data(); }

template <>
std::optional<AppInspectionPhase> fromString<AppInspectionPhase>(std::string_view text) {
    // Matches against the same names toString returns, so the two round-trip.
    return caseNamed<AppInspectionPhase>(phaseNames, text);
}

AppInspectionService::AppInspectionService(ArtifactScanner artifactScanner,
                                           UninstallerDiscoveryService uninstallerDiscovery,
                                           EntitlementsReader entitlementsReader, LaunchdScanner launchdScanner,
                                           ReceiptScanner receiptScanner, DeepInspectorService deepInspector,
                                           KernelExtensionAssociationService kernelExtensionAssociator,
                                           ConfidenceScoringService confidenceScoring)
    : artifactScanner(std::move(artifactScanner)),
      uninstallerDiscovery(std::move(uninstallerDiscovery)),
      entitlementsReader(std::move(entitlementsReader)),
      launchdScanner(std::move(launchdScanner)),
      receiptScanner(std::move(receiptScanner)),
      deepInspector(std::move(deepInspector)),
      kernelExtensionAssociator(std::move(kernelExtensionAssociator)),
      confidenceScoring(std::move(confidenceScoring)) {}

// Must stay in step with inspect: uninstallers, entitlements, artifacts, deepInspector and
// finalize are reported every time (entitlements even when group containers are off), the rest
// only under their option.
std::vector<AppInspectionPhase> AppInspectionService::phaseSequence(const Options& options) {
    std::vector<Phase> phases{Phase::uninstallers, Phase::entitlements, Phase::artifacts};
    if (options.includeDocumentsHeuristicSearch) phases.push_back(Phase::documents);
    if (options.includeLaunchd) phases.push_back(Phase::launchd);
    if (options.includeReceipts) phases.push_back(Phase::receipts);
    phases.push_back(Phase::deepInspector);
    if (options.includeKernelExtensions) phases.push_back(Phase::kernelExtensions);
    phases.push_back(Phase::finalize);
    return phases;
}

AppInspection AppInspectionService::inspect(const AppEntity& app, const Options& options,
                                            const Progress& progress) const {
    // An empty Progress is allowed and simply skipped.
    auto report = [&](Phase phase) {
        if (progress) progress(phase);
    };
    // New findings go after existing ones, keeping phase order; mergedByID later keeps each id at
    // its first position.
    auto append = [](std::vector<Artifact>& list, std::vector<Artifact> more) {
        list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };

    report(Phase::uninstallers);
    std::vector<UninstallerCandidate> uninstallers = uninstallerDiscovery.findUninstallers(app);

    report(Phase::entitlements);
    // With group containers off, an empty EntitlementsInfo goes to the scanner and the deep
    // inspector, though the phase is still reported.
    const EntitlementsInfo entitlements =
        options.includeGroupContainers ? entitlementsReader.readEntitlements(app.bundleURL) : EntitlementsInfo{};

    report(Phase::artifacts);
    std::vector<Artifact> artifacts = artifactScanner.scan(app, entitlements,
                                                           ArtifactScanner::Options{
                                                               .includeHeuristicSearch = options.includeHeuristicSearch,
                                                               .heuristicMaxDepth = options.heuristicMaxDepth,
                                                               .heuristicMaxResults = options.heuristicMaxResults,
                                                               .includeVendorHeuristics = options.includeVendorHeuristics,
                                                               .includeSystemArtifacts = options.includeSystemArtifacts,
                                                               .includeSystemHeuristicSearch = options.includeSystemHeuristicSearch,
                                                               .computeSizes = options.computeArtifactSizes,
                                                           });
    // Depends only on the app; the answer is kept for the pruning step after kernel extensions.
    const bool vendorMatched = deepInspector.hasVendorProfileMatch(app);

    if (options.includeDocumentsHeuristicSearch) {
        report(Phase::documents);
        append(artifacts, artifactScanner.documentsHeuristicArtifacts(app, options.documentsHeuristicMaxDepth,
                                                                      options.documentsHeuristicMaxResults));
    }
    if (options.includeLaunchd) {
        report(Phase::launchd);
        // Jobs are matched against the process-wide catalog, as every other launchd lookup is.
        append(artifacts, LaunchdAssociation::launchdArtifacts(app, launchdScanner.scan(),
                                                               VendorProfileRegistry::sharedDefault()));
    }
    if (options.includeReceipts) {
        report(Phase::receipts);
        append(artifacts, LaunchdAssociation::receiptArtifacts(receiptScanner.receiptsMatching(app)));
    }

    report(Phase::deepInspector);
    // The deep inspector receives every finding gathered so far, including documents, launchd and
    // receipt findings, and its own are appended after them.
    append(artifacts, deepInspector.inspect(app, artifacts, entitlements));

    if (options.includeKernelExtensions) {
        report(Phase::kernelExtensions);
        replaceWithKernelExtensions(artifacts, kernelExtensionAssociator.kernelExtensionArtifacts(app, false));
    }

    // Pruning precedes scoring and merging, so a pruned finding never competes for an id or a
    // path.
    artifacts = prunedForVendorMatch(std::move(artifacts), vendorMatched);

    report(Phase::finalize);
    // Merging by id first means path assignment compares one survivor per id, chosen by laterWins,
    // rather than letting duplicates take paths from one another under keepsSharedPath.
    artifacts = listingEachPathOnce(mergedByID(confidenceScoring.score(artifacts)));
    // Only artifacts still without a size are measured: those the scanner left unsized and those
    // whose size listingEachPathOnce reset.
    if (options.computeArtifactSizes) fillMissingSizes(artifacts, artifactScanner.fileSizeCalculator);

    return AppInspection{.app = app,
                         .uninstallers = std::move(uninstallers),
                         .artifacts = std::move(artifacts),
                         .generatedAt = std::chrono::system_clock::now()};
}

void AppInspectionService::replaceWithKernelExtensions(std::vector<Artifact>& artifacts,
                                                       std::vector<Artifact> kernelExtensions) {
    // With no kernel extensions found, earlier findings are left untouched.
    if (kernelExtensions.empty()) return;
    StringSet paths;
    for (const auto& extension : kernelExtensions) {
        for (const auto& url : extension.urls) paths.insert(standardizedPath(url));
    }
    // An earlier finding goes whole when any one of its paths belongs to a kernel extension, even
    // if its other paths do not.
    std::erase_if(artifacts, [&](const Artifact& artifact) {
        return std::any_of(artifact.urls.begin(), artifact.urls.end(),
                           [&](const URL& url) { return paths.count(standardizedPath(url)) > 0; });
    });
    artifacts.insert(artifacts.end(), std::make_move_iterator(kernelExtensions.begin()),
                     std::make_move_iterator(kernelExtensions.end()));
}

std::vector<Artifact> AppInspectionService::prunedForVendorMatch(std::vector<Artifact> artifacts, bool vendorMatched) {
    // Without a vendor match nothing is pruned.
    if (!vendorMatched) return artifacts;
    std::vector<std::string> anchors;
    for (const auto& artifact : artifacts) {
        // Anchors come from strong findings only: no heuristic evidence and attribution of at
        // least 0.55. A finding between 0.45 and 0.55 neither anchors nor can be pruned.
        if (hasHeuristicEvidence(artifact) || ConfidenceScoringService::attributionConfidence(artifact) < 0.55) continue;
        for (const auto& url : artifact.urls) anchors.push_back(standardizedPath(url));
    }
    // With no strong finding there is nothing to measure weak ones against, so all stay.
    if (anchors.empty()) return artifacts;

    std::erase_if(artifacts, [&](const Artifact& artifact) {
        if (!hasHeuristicEvidence(artifact) || ConfidenceScoringService::attributionConfidence(artifact) >= 0.45) {
            return false;
        }
        // Example: with an anchor at /Library/Application Support/Vendor, a weak finding at
        // /Library/Application Support or at .../Vendor/Cache goes, but one also naming
        // /Library/Caches/Other stays. std::all_of is true on an empty list, so a weak heuristic
        // finding without paths is dropped whenever anchors exist.
        return std::all_of(artifact.urls.begin(), artifact.urls.end(), [&](const URL& url) {
            const std::string path = standardizedPath(url);
            return std::any_of(anchors.begin(), anchors.end(),
                               [&](const std::string& anchor) { return related(path, anchor); });
        });
    });
    return artifacts;
}

std::vector<Artifact> AppInspectionService::mergedByID(std::vector<Artifact> artifacts) {
    std::vector<Artifact> merged;
    TextMap<std::size_t> positions;
    for (auto& artifact : artifacts) {
        // try_emplace records only the first position of each id; duplicates replace that slot in
        // place, so ids A, B, A give [A or its replacement, B].
        const auto [it, isNew] = positions.try_emplace(artifact.id, merged.size());
        if (isNew) {
            merged.push_back(std::move(artifact));
        } else if (laterWins(merged[it->second], artifact)) {
            // Replacement is sequential: a third duplicate is weighed against whichever of the
            // first two won.
            merged[it->second] = std::move(artifact);
        }
    }
    return merged;
}

std::vector<Artifact> AppInspectionService::listingEachPathOnce(std::vector<Artifact> artifacts) {
    TextMap<std::size_t> keepers;
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        for (const auto& url : artifacts[i].urls) {
            // First pass maps each standardized path to the index of the artifact that keeps it;
            // the first to name a path holds it until a later artifact beats the holder. The index
            // check skips an artifact naming one path twice.
            const auto [held, isNew] = keepers.try_emplace(standardizedPath(url), i);
            if (!isNew && held->second != i && keepsSharedPath(artifacts[i], artifacts[held->second])) held->second = i;
        }
    }
    std::vector<Artifact> out;
    out.reserve(artifacts.size());
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        auto& artifact = artifacts[i];
        const auto before = artifact.urls.size();
        // at() always finds the key, since the first pass inserted every path; an artifact naming
        // its kept path twice keeps both entries.
        std::erase_if(artifact.urls, [&](const URL& url) { return keepers.at(standardizedPath(url)) != i; });
        if (artifact.urls.size() != before) {
            // An artifact that lost every path is dropped; one with no paths from the start has an
            // unchanged count and stays.
            if (artifact.urls.empty()) continue;
            // The id is rebuilt from the remaining paths and the size cleared, so fillMissingSizes
            // measures it again when sizing is on.
            artifact.id = Artifact::makeID(artifact.kind, artifact.scope, artifact.urls);
            artifact.size.reset();
        }
        out.push_back(std::move(artifact));
    }
    return out;
}

void AppInspectionService::fillMissingSizes(std::vector<Artifact>& artifacts, const FileSizeCalculator& calculator) {
    for (auto& artifact : artifacts) {
        // Artifacts that already carry a size are left as they are.
        if (!artifact.size) artifact.size = measuredSizeCountingOnce(artifact.urls, calculator);
    }
}

}  // namespace pelko
