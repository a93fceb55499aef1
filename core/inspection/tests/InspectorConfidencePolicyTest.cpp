/*
 * Checks InspectorConfidencePolicy, which gives each artifact a visibility threshold from the
 * rollout stage, the artifact's kind and its data class. From that threshold it decides whether an
 * artifact counts as low confidence, is shown, or is counted as hidden. Every artifact comes from
 * make, so only kind, data class, confidence and risk vary. Thresholds are compared with
 * EXPECT_EQ, so they must come out as exactly these double literals.
 */
#include "core/inspection/InspectorConfidencePolicy.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Stage = InspectorConfidencePolicy::RolloutStage;

// Builds a user-scoped artifact with one file URL and no confidence breakdown, so the policy falls
// back to the plain confidence passed here.
Artifact make(ArtifactKind kind, ArtifactDataClass dataClass, double confidence, RiskLevel risk = RiskLevel::safe) {
    return Artifact(kind, dataClass, ArtifactScope::user, {URL::file("/x")}, std::nullopt, risk, std::nullopt,
                    confidence, std::nullopt, "x", std::nullopt);
}

TEST(InspectorConfidencePolicyTest, ThresholdsByStageDataClassAndKind) {
    struct Case {
        Stage stage;
        ArtifactKind kind;
        ArtifactDataClass dataClass;
        double threshold;
    };
    using A = ArtifactKind;
    using D = ArtifactDataClass;
    // In stage 1 both rows get 0.6 whatever their data class. In stage 2 the data class can raise
    // a kind's threshold: cache goes from 0.55 for rebuildable data to 0.65 for userData, and
    // appBundle goes from 0.45 for app data to 0.65 for shared data.
    const std::vector<Case> cases{
        {Stage::stage1Compatibility, A::appBundle, D::app, 0.6},
        {Stage::stage1Compatibility, A::cache, D::userData, 0.6},
        {Stage::stage2Adaptive, A::appBundle, D::app, 0.45},
        {Stage::stage2Adaptive, A::uninstaller, D::app, 0.65},
        {Stage::stage2Adaptive, A::cache, D::rebuildable, 0.55},
        {Stage::stage2Adaptive, A::logs, D::rebuildable, 0.55},
        {Stage::stage2Adaptive, A::preferences, D::configuration, 0.6},
        {Stage::stage2Adaptive, A::applicationSupport, D::configuration, 0.65},
        {Stage::stage2Adaptive, A::container, D::configuration, 0.6},
        {Stage::stage2Adaptive, A::groupContainer, D::syncRestorable, 0.6},
        {Stage::stage2Adaptive, A::savedState, D::rebuildable, 0.55},
        {Stage::stage2Adaptive, A::launchAgent, D::configuration, 0.6},
        {Stage::stage2Adaptive, A::launchDaemon, D::configuration, 0.6},
        {Stage::stage2Adaptive, A::receipt, D::configuration, 0.65},
        {Stage::stage2Adaptive, A::kernelExtension, D::unknown, 0.65},
        {Stage::stage2Adaptive, A::unknown, D::unknown, 0.65},
        {Stage::stage2Adaptive, A::cache, D::userData, 0.65},
        {Stage::stage2Adaptive, A::appBundle, D::shared, 0.65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.stage)) + " " + toString(c.kind) + " " + toString(c.dataClass));
        EXPECT_EQ(InspectorConfidencePolicy(c.stage).visibilityThreshold(make(c.kind, c.dataClass, 0.5)), c.threshold);
    }
}

TEST(InspectorConfidencePolicyTest, LowConfidenceIsStrictlyBelowTheThreshold) {
    // One bundle at 0.5 flips with the stage: it is below 0.6 in stage 1, so it is low and hidden,
    // and above 0.45 in stage 2, so it is shown.
    const InspectorConfidencePolicy adaptive(Stage::stage2Adaptive);
    const InspectorConfidencePolicy compatible(Stage::stage1Compatibility);
    const Artifact bundle = make(ArtifactKind::appBundle, ArtifactDataClass::app, 0.5);
    EXPECT_TRUE(compatible.isLowConfidence(bundle));
    EXPECT_FALSE(compatible.shouldShow(bundle, false));
    EXPECT_FALSE(adaptive.isLowConfidence(bundle));
    EXPECT_TRUE(adaptive.shouldShow(bundle, false));

    // 0.55 equals the rebuildable cache threshold and is not low, since only values strictly below
    // it count; 0.6 is below the 0.65 for userData cache.
    EXPECT_FALSE(adaptive.isLowConfidence(make(ArtifactKind::cache, ArtifactDataClass::rebuildable, 0.55)));
    EXPECT_TRUE(adaptive.isLowConfidence(make(ArtifactKind::cache, ArtifactDataClass::userData, 0.6)));

    // The breakdown's attribution is what counts once an artifact is scored.
    Artifact scored = make(ArtifactKind::cache, ArtifactDataClass::rebuildable, 0.9);
    scored.confidenceBreakdown = ArtifactConfidenceBreakdown{0.2, 0.2, "confidence-v2.0", {}};
    // The breakdown's 0.2 is below 0.55 even though the plain confidence is 0.9.
    EXPECT_TRUE(adaptive.isLowConfidence(scored));
    EXPECT_EQ(InspectorConfidencePolicy::attributionConfidence(scored), 0.2);
    // Without a breakdown, removal confidence is the plain confidence, 0.7.
    EXPECT_EQ(InspectorConfidencePolicy::removalConfidence(make(ArtifactKind::cache, ArtifactDataClass::app, 0.7)), 0.7);
}

TEST(InspectorConfidencePolicyTest, DangerIsAlwaysShownAndNeverCountedAsHidden) {
    const InspectorConfidencePolicy policy(Stage::stage2Adaptive);
    // Danger at 0.1 is shown, caution at 0.1 and plain 0.54 fall below 0.55 and are hidden, and
    // 0.9 is shown, so two are hidden.
    const std::vector<Artifact> artifacts{
        make(ArtifactKind::cache, ArtifactDataClass::rebuildable, 0.1, RiskLevel::danger),
        make(ArtifactKind::cache, ArtifactDataClass::rebuildable, 0.1, RiskLevel::caution),
        make(ArtifactKind::cache, ArtifactDataClass::rebuildable, 0.54),
        make(ArtifactKind::cache, ArtifactDataClass::rebuildable, 0.9),
    };
    EXPECT_TRUE(policy.shouldShow(artifacts[0], false));
    EXPECT_FALSE(policy.shouldShow(artifacts[1], false));
    EXPECT_FALSE(policy.shouldShow(artifacts[2], false));
    EXPECT_TRUE(policy.shouldShow(artifacts[3], false));
    EXPECT_EQ(policy.hiddenCount(artifacts, false), 2);

    // Passing true shows every artifact whatever its confidence, so none is counted as hidden.
    for (const auto& a : artifacts) EXPECT_TRUE(policy.shouldShow(a, true));
    EXPECT_EQ(policy.hiddenCount(artifacts, true), 0);
}

TEST(InspectorConfidencePolicyTest, StageNames) {
    for (auto stage : allCases<Stage>()) EXPECT_EQ(fromString<Stage>(toString(stage)), stage);
    EXPECT_EQ(std::string(toString(Stage::stage2Adaptive)), "stage2Adaptive");
    // Name lookup is case-sensitive: a capital S finds no stage.
    EXPECT_EQ(fromString<Stage>("Stage2Adaptive"), std::nullopt);
}

}  // namespace
}  // namespace pelko
