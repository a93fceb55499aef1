/*
 * Scores each artifact in two stages. Attribution adds the attribution signal weights to the
 * clamped raw confidence and clamps the sum. Removal then adds only negative penalties to that
 * attribution, so it never exceeds it. Heuristic and wildcard evidence is found as text in the
 * title or explanation. The result carries attribution as its confidence, plus a breakdown holding
 * both scores, the model version and every signal.
 */
#include "core/inspection/ConfidenceScoringService.hpp"

#include "platform/text/Folding.hpp"

#include <cmath>

namespace pelko {
namespace {

// The first word is looked for in title and explanation, the second in the explanation only;
// "best effort" counts in both.
bool hasEvidence(const Artifact& artifact, std::string_view first, std::string_view second) {
    const std::string title = text::lowercased(artifact.title);
    // Text is lower-cased first, so matching ignores case. The title is checked before the
    // explanation.
    if (text::contains(title, first) || text::contains(title, "best effort")) return true;
    const std::string explanation = text::lowercased(artifact.explanation.value_or(""));
    return text::contains(explanation, first) || text::contains(explanation, "best effort") ||
           text::contains(explanation, second);
}

// A NaN confidence counts as 0, so a broken raw value can never leave the 0...1 range.
double clamp01(double x) {
    // Negative numbers and negative infinity give 0; positive infinity gives 1.
    if (std::isnan(x) || x <= 0) return 0;
    if (x > 1) return 1;
    return x;
}

double sumOfWeights(const std::vector<ConfidenceSignal>& signals) {
    double sum = 0;
    for (const auto& s : signals) sum += s.weight;
    return sum;
}

bool hasExternalVolumePath(const Artifact& artifact) {
    for (const auto& url : artifact.urls) {
        // This is a prefix test on the standardized path; a bare "/Volumes" without the slash does
        // not match.
        if (url.standardizedFileURL().path().rfind("/Volumes/", 0) == 0) return true;
    }
    return false;
}

// Wildcard evidence and exact-path evidence exclude each other. Take a user heuristic cache found
// at 0.55 whose name has no "*": +0.02 for the path and -0.12 for the heuristic give 0.45. Its
// removal score is 0.45 - 0.05 = 0.40.
std::vector<ConfidenceSignal> attributionSignals(const Artifact& a) {
    std::vector<ConfidenceSignal> out;
    switch (a.kind) {
        case ArtifactKind::receipt:
            out.push_back({ConfidenceSignalKind::receiptBoost, 0.07,
                           "Installer receipt evidence increases attribution confidence."});
            break;
        case ArtifactKind::appBundle:
            out.push_back({ConfidenceSignalKind::bundleIDExact, 0.04, "Matched app bundle with explicit vendor identity."});
            break;
        case ArtifactKind::launchAgent:
        case ArtifactKind::launchDaemon:
            out.push_back({ConfidenceSignalKind::launchdBoost, 0.06,
                           "launchd metadata matched app-specific labels/programs."});
            break;
        default:
            break;
    }
    if (hasWildcardEvidence(a)) {
        out.push_back({ConfidenceSignalKind::wildcardPath, -0.08, "Wildcard or best-effort path pattern reduces precision."});
    } else if (!a.urls.empty()) {
        out.push_back({ConfidenceSignalKind::pathExact, 0.02, "Exact existing path evidence was found."});
    }
    if (a.dataClass == ArtifactDataClass::shared) {
        out.push_back({ConfidenceSignalKind::sharedPenalty, -0.10, "Shared/suite artifact can belong to multiple apps."});
    }
    if (a.scope == ArtifactScope::system) {
        out.push_back({ConfidenceSignalKind::systemPenalty, -0.06, "System-level path has broader ownership risk."});
    }
    if (hasHeuristicEvidence(a)) {
        out.push_back({ConfidenceSignalKind::heuristicPenalty, -0.12,
                       "Heuristic or best-effort match lowers attribution certainty."});
    }
    return out;
}

std::vector<ConfidenceSignal> removalSignals(const Artifact& a) {
    std::vector<ConfidenceSignal> out;
    static constexpr const char* riskMessage = "Higher risk artifacts require more conservative removal confidence.";
    // Caution and danger exclude each other, and safe carries no penalty.
    if (a.riskLevel == RiskLevel::caution) out.push_back({ConfidenceSignalKind::riskPenalty, -0.08, riskMessage});
    if (a.riskLevel == RiskLevel::danger) out.push_back({ConfidenceSignalKind::riskPenalty, -0.18, riskMessage});
    if (a.dataClass == ArtifactDataClass::shared) {
        out.push_back({ConfidenceSignalKind::sharedPenalty, -0.08, "Shared artifact removal can affect other apps."});
    }
    if (a.scope == ArtifactScope::system) {
        out.push_back({ConfidenceSignalKind::systemPenalty, -0.08, "System scope removal needs stricter confidence."});
    }
    if (hasExternalVolumePath(a)) {
        out.push_back({ConfidenceSignalKind::externalPenalty, -0.15,
                       "External volume path detected: removal confidence reduced."});
    }
    if (hasHeuristicEvidence(a)) {
        out.push_back({ConfidenceSignalKind::heuristicPenalty, -0.05,
                       "Heuristic attribution also lowers removal confidence."});
    }
    return out;
}

}  // namespace

bool hasHeuristicEvidence(const Artifact& artifact) { return hasEvidence(artifact, "heuristic", "unverified"); }

bool hasWildcardEvidence(const Artifact& artifact) { return hasEvidence(artifact, "*", "wildcard"); }

Artifact ConfidenceScoringService::score(const Artifact& artifact) const {
    auto signals = attributionSignals(artifact);
    // The inner clamp bounds the raw value first: raw 1.3 with +0.02 becomes 1 + 0.02 = 1.02,
    // clamped to 1.
    const double attribution = clamp01(clamp01(artifact.confidence) + sumOfWeights(signals));
    auto removal = removalSignals(artifact);
    const double removalScore = clamp01(attribution + sumOfWeights(removal));
    // Attribution signals come first in the breakdown, followed by removal signals.
    signals.insert(signals.end(), std::make_move_iterator(removal.begin()), std::make_move_iterator(removal.end()));

    Artifact scored = artifact;
    // The raw confidence is overwritten, so scoring an already scored artifact starts from its
    // attribution and adds the weights again.
    scored.confidence = attribution;
    scored.confidenceBreakdown =
        ArtifactConfidenceBreakdown{attribution, removalScore, std::string(modelVersion), std::move(signals)};
    return scored;
}

std::vector<Artifact> ConfidenceScoringService::score(const std::vector<Artifact>& artifacts) const {
    std::vector<Artifact> out;
    out.reserve(artifacts.size());
    for (const auto& a : artifacts) out.push_back(score(a));
    return out;
}

double ConfidenceScoringService::attributionConfidence(const Artifact& artifact) {
    // Without a breakdown, the raw confidence stands in for both scores.
    return artifact.confidenceBreakdown ? artifact.confidenceBreakdown->attribution : artifact.confidence;
}

double ConfidenceScoringService::removalConfidence(const Artifact& artifact) {
    return artifact.confidenceBreakdown ? artifact.confidenceBreakdown->removal : artifact.confidence;
}

}  // namespace pelko
