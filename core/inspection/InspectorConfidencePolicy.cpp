/*
 * Decides which scored artifacts are visible by default. An artifact is low-confidence when its
 * attribution confidence falls strictly below a threshold chosen by rollout stage, data class and
 * kind, and dangerous artifacts skip this test. Confidence values come from
 * ConfidenceScoringService, so a breakdown's attribution is used when one is present.
 */
#include "core/inspection/InspectorConfidencePolicy.hpp"

#include "core/inspection/ConfidenceScoringService.hpp"

#include <algorithm>

namespace pelko {
namespace {

// The order must follow the RolloutStage enumerators, because toString indexes this array by the
// enum's integer value.
constexpr std::array<std::string_view, 2> stageNames{"stage1Compatibility", "stage2Adaptive"};

// Per-kind thresholds for the adaptive stage. For example, a cache at attribution 0.5 falls below
// 0.55 and is low-confidence, while an app bundle at 0.5 clears 0.45.
double adaptiveThreshold(ArtifactKind kind) {
    switch (kind) {
        case ArtifactKind::appBundle: return 0.45;
        case ArtifactKind::cache:
        case ArtifactKind::logs:
        case ArtifactKind::savedState: return 0.55;
        case ArtifactKind::preferences:
        case ArtifactKind::container:
        case ArtifactKind::groupContainer:
        case ArtifactKind::launchAgent:
        case ArtifactKind::launchDaemon: return 0.6;
        case ArtifactKind::uninstaller:
        case ArtifactKind::applicationSupport:
        case ArtifactKind::receipt:
        case ArtifactKind::kernelExtension:
        case ArtifactKind::unknown: return 0.65;
    }
    // Reached only when kind holds a value outside the listed enumerators. It falls back to the
    // highest listed threshold.
    return 0.65;
}

}  // namespace

const char* toString(InspectorConfidencePolicy::RolloutStage value) {
    return stageNames[static_cast<std::size_t>(value)].data();
}

template <>
std::optional<InspectorConfidencePolicy::RolloutStage> fromString<InspectorConfidencePolicy::RolloutStage>(
    std::string_view text) {
    return caseNamed<InspectorConfidencePolicy::RolloutStage>(stageNames, text);
}

double InspectorConfidencePolicy::visibilityThreshold(const Artifact& artifact) const {
    if (stage == RolloutStage::stage1Compatibility) return 0.6;
    // User data and shared data get 0.65 whatever their kind, before the per-kind table is
    // consulted.
    if (artifact.dataClass == ArtifactDataClass::userData || artifact.dataClass == ArtifactDataClass::shared) return 0.65;
    return adaptiveThreshold(artifact.kind);
}

bool InspectorConfidencePolicy::isLowConfidence(const Artifact& artifact) const {
    return attributionConfidence(artifact) < visibilityThreshold(artifact);
}

bool InspectorConfidencePolicy::shouldShow(const Artifact& artifact, bool showLowConfidence) const {
    return artifact.riskLevel == RiskLevel::danger || showLowConfidence || !isLowConfidence(artifact);
}

std::int64_t InspectorConfidencePolicy::hiddenCount(const std::vector<Artifact>& artifacts,
                                                    bool showLowConfidence) const {
    // When low-confidence artifacts are shown, shouldShow hides nothing, so the count is zero.
    // Otherwise the count mirrors the negation of shouldShow.
    if (showLowConfidence) return 0;
    return std::count_if(artifacts.begin(), artifacts.end(), [this](const Artifact& a) {
        return a.riskLevel != RiskLevel::danger && isLowConfidence(a);
    });
}

double InspectorConfidencePolicy::attributionConfidence(const Artifact& artifact) {
    return ConfidenceScoringService::attributionConfidence(artifact);
}

double InspectorConfidencePolicy::removalConfidence(const Artifact& artifact) {
    return ConfidenceScoringService::removalConfidence(artifact);
}

}  // namespace pelko
