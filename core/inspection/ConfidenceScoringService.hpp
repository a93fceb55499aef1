// ConfidenceScoringService: turns an artifact's raw confidence into attribution and removal scores
// with the signals that moved them; also the evidence tests that read titles and explanations.
#pragma once

#include "models/Artifact.hpp"

#include <string_view>
#include <vector>

namespace pelko {

/// The title or explanation marks a heuristic, best-effort or unverified match.
bool hasHeuristicEvidence(const Artifact& artifact);
/// The title or explanation marks a wildcard or best-effort path pattern.
bool hasWildcardEvidence(const Artifact& artifact);

/// Pure and stateless: scores depend only on the artifact.
class ConfidenceScoringService {
public:
    /// Written into every breakdown this service produces.
    static constexpr std::string_view modelVersion = "confidence-v2.0";

    /// The artifact with `confidence` set to its attribution and a new breakdown; nothing else changes
    /// (its id included).
    Artifact score(const Artifact& artifact) const;
    /// Every artifact scored, in the same order.
    std::vector<Artifact> score(const std::vector<Artifact>& artifacts) const;

    /// The breakdown's attribution, else the raw confidence.
    static double attributionConfidence(const Artifact& artifact);
    /// The breakdown's removal confidence, else the raw confidence.
    static double removalConfidence(const Artifact& artifact);
};

}  // namespace pelko
