/*
 * Checks the confidence scorer against table-driven expectations. Each case builds an Artifact
 * from a small spec, scores it, and compares the attribution score, the removal score, the model
 * version and the ordered list of signal kinds. Later tests check the exact signal weights and
 * messages, rescoring an already scored artifact, scoring a list, and the two text-evidence
 * predicates the scorer relies on. The expected numbers are clamped base confidence plus
 * attribution signals for attribution, then attribution plus the removal-only signals for removal.
 */
#include "core/inspection/ConfidenceScoringService.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelko::confidenceScoringServiceTest {
namespace {

using K = ConfidenceSignalKind;

// Defaults describe a safe, rebuildable user cache with base confidence 0.5, so each case only
// sets the fields that differ.
struct ArtifactSpec {
    ArtifactKind kind = ArtifactKind::cache;
    ArtifactDataClass dataClass = ArtifactDataClass::rebuildable;
    ArtifactScope scope = ArtifactScope::user;
    std::vector<std::string> paths{};
    RiskLevel risk = RiskLevel::safe;
    double confidence = 0.5;
    std::string title = "Item";
    std::optional<std::string> explanation{};
};

// Builds an unscored Artifact: every path becomes a URL, the unrelated optional fields are left
// empty, and the spec's confidence becomes the raw base the scorer starts from.
Artifact make(const ArtifactSpec& s) {
    std::vector<URL> urls;
    for (const auto& p : s.paths) urls.emplace_back(p, false);
    return Artifact(s.kind, s.dataClass, s.scope, urls, std::nullopt, s.risk, std::nullopt, s.confidence, std::nullopt,
                    s.title, s.explanation);
}

// Dereferences the breakdown without checking it, so callers must first assert that it exists.
std::vector<K> kindsOf(const Artifact& a) {
    std::vector<K> out;
    for (const auto& s : a.confidenceBreakdown->signals) out.push_back(s.kind);
    return out;
}

// One table row: the spec to score, the expected attribution and removal values, and the signal
// kinds in the order the breakdown lists them.
struct ScoringCase {
    const char* name;
    ArtifactSpec spec;
    double attribution;
    double removal;
    std::vector<K> signals;
};

TEST(ConfidenceScoringServiceTest, ScoresFromSignalTables) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked example from the weights in the next test: the daemon's 0.65 plus launchdBoost 0.06
    // and pathExact 0.02, minus systemPenalty 0.06, gives attribution 0.67. The removal-only
    // riskPenalty 0.08 and a second systemPenalty 0.08 then bring removal to 0.51. The other rows
    // imply bundleIDExact +0.04, receiptBoost +0.07, wildcardPath -0.08 and sharedPenalty -0.10.
    // They also imply externalPenalty -0.15, and heuristicPenalty -0.12 for attribution and -0.05
    // for removal. The shared dangerous system folder ends at removal 0.0. A base above one
    // becomes 1.0, and a negative or NaN base becomes 0, so 0 + 0.02 gives 0.02.
    const std::vector<ScoringCase> cases{
        {"system launch daemon",
         {.kind = ArtifactKind::launchDaemon, .dataClass = ArtifactDataClass::configuration,
          .scope = ArtifactScope::system, .paths = {"/Library/LaunchDaemons/x.plist"}, .risk = RiskLevel::caution,
          .confidence = 0.65},
         0.67, 0.51, {K::launchdBoost, K::pathExact, K::systemPenalty, K::riskPenalty, K::systemPenalty}},
        {"receipt without URLs",
         {.kind = ArtifactKind::receipt, .dataClass = ArtifactDataClass::configuration,
          .scope = ArtifactScope::system, .risk = RiskLevel::caution, .confidence = 0.5},
         0.51, 0.35, {K::receiptBoost, K::systemPenalty, K::riskPenalty, K::systemPenalty}},
        {"user cache", {.paths = {"/Users/ann/Library/Caches/x"}, .confidence = 0.95}, 0.97, 0.97, {K::pathExact}},
        {"app bundle", {.kind = ArtifactKind::appBundle, .dataClass = ArtifactDataClass::app,
                        .paths = {"/Users/ann/Applications/A.app"}, .confidence = 0.9},
         0.96, 0.96, {K::bundleIDExact, K::pathExact}},
        {"launch agent", {.kind = ArtifactKind::launchAgent, .paths = {"/Users/ann/Library/LaunchAgents/a.plist"},
                          .confidence = 0.6},
         0.68, 0.68, {K::launchdBoost, K::pathExact}},
        {"base above one is clamped first", {.kind = ArtifactKind::unknown, .confidence = 1.2}, 1.0, 1.0, {}},
        {"negative base is clamped first", {.paths = {"/a"}, .confidence = -0.3}, 0.02, 0.02, {K::pathExact}},
        {"NaN base counts as zero", {.paths = {"/a"}, .confidence = nan}, 0.02, 0.02, {K::pathExact}},
        {"best effort title is wildcard and heuristic evidence",
         {.paths = {"/a"}, .confidence = 0.5, .title = "Best effort match"},
         0.30, 0.25, {K::wildcardPath, K::heuristicPenalty, K::heuristicPenalty}},
        {"star in explanation replaces exact path", {.paths = {"/a"}, .confidence = 0.5, .explanation = "Glob ~/x/*"},
         0.42, 0.42, {K::wildcardPath}},
        {"wildcard counts only in explanation", {.paths = {"/a"}, .confidence = 0.5, .title = "Wildcard"},
         0.52, 0.52, {K::pathExact}},
        {"unverified title is no evidence", {.paths = {"/a"}, .confidence = 0.5, .title = "Unverified leftovers"},
         0.52, 0.52, {K::pathExact}},
        {"unverified explanation is heuristic evidence",
         {.paths = {"/a"}, .confidence = 0.5, .explanation = "Unverified guess"},
         0.40, 0.35, {K::pathExact, K::heuristicPenalty, K::heuristicPenalty}},
        {"heuristic title",
         {.kind = ArtifactKind::applicationSupport, .dataClass = ArtifactDataClass::userData,
          .paths = {"/Users/ann/Library/Application Support/X"}, .risk = RiskLevel::caution, .confidence = 0.55,
          .title = "Heuristic: X"},
         0.45, 0.32, {K::pathExact, K::heuristicPenalty, K::riskPenalty, K::heuristicPenalty}},
        {"shared dangerous system folder",
         {.kind = ArtifactKind::applicationSupport, .dataClass = ArtifactDataClass::shared,
          .scope = ArtifactScope::system, .paths = {"/Library/Application Support/X"}, .risk = RiskLevel::danger,
          .confidence = 0.35},
         0.21, 0.0,
         {K::pathExact, K::sharedPenalty, K::systemPenalty, K::riskPenalty, K::sharedPenalty, K::systemPenalty}},
        {"external volumes counted once",
         {.paths = {"/Volumes/Ext/a", "/Volumes/Ext/b"}, .confidence = 0.8}, 0.82, 0.67, {K::pathExact, K::externalPenalty}},
        {"external test uses the standardized path",
         {.paths = {"/tmp/../Volumes/Ext/a"}, .confidence = 0.8}, 0.82, 0.67, {K::pathExact, K::externalPenalty}},
        {"a volume named like the folder is not external", {.paths = {"/VolumesX/a"}, .confidence = 0.8}, 0.82, 0.82,
         {K::pathExact}},
    };
    // One service instance scores every case, so scoring must not depend on state left over from
    // earlier calls.
    const ConfidenceScoringService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scores a fresh Artifact from the spec each time, so no breakdown from another row leaks
        // in.
        const Artifact scored = service.score(make(c.spec));
        ASSERT_TRUE(scored.confidenceBreakdown.has_value());
        EXPECT_NEAR(scored.confidenceBreakdown->attribution, c.attribution, 1e-9);
        EXPECT_NEAR(scored.confidenceBreakdown->removal, c.removal, 1e-9);
        // The plain confidence field must equal the attribution score exactly, not just within
        // tolerance.
        EXPECT_EQ(scored.confidence, scored.confidenceBreakdown->attribution);
        EXPECT_EQ(scored.confidenceBreakdown->modelVersion, "confidence-v2.0");
        // Signal order is part of the contract: attribution signals come first, followed by the
        // removal-only signals.
        EXPECT_EQ(kindsOf(scored), c.signals);
    }
}

// Pins the weight and message of each signal for the system launch daemon, the same input as the
// first table row.
TEST(ConfidenceScoringServiceTest, BreakdownCarriesWeightsAndMessagesInOrder) {
    const Artifact scored = ConfidenceScoringService().score(make({.kind = ArtifactKind::launchDaemon,
                                                                   .dataClass = ArtifactDataClass::configuration,
                                                                   .scope = ArtifactScope::system,
                                                                   .paths = {"/Library/LaunchDaemons/x.plist"},
                                                                   .risk = RiskLevel::caution,
                                                                   .confidence = 0.65}));
    // The first three weights (0.06 + 0.02 - 0.06) move the 0.65 base to attribution 0.67. The
    // last two (-0.08, -0.08) apply only to removal. The second systemPenalty has its own weight
    // and message, separate from the first.
    const std::vector<ConfidenceSignal> expected{
        {K::launchdBoost, 0.06, "launchd metadata matched app-specific labels/programs."},
        {K::pathExact, 0.02, "Exact existing path evidence was found."},
        {K::systemPenalty, -0.06, "System-level path has broader ownership risk."},
        {K::riskPenalty, -0.08, "Higher risk artifacts require more conservative removal confidence."},
        {K::systemPenalty, -0.08, "System scope removal needs stricter confidence."},
    };
    EXPECT_EQ(scored.confidenceBreakdown->signals, expected);
}

// Shows that scoring copies the artifact and only replaces the confidence and the breakdown. The
// stale breakdown set here is not used as the base.
TEST(ConfidenceScoringServiceTest, RescoringStartsFromTheRawConfidenceAndKeepsOtherFields) {
    const ConfidenceScoringService service;
    Artifact original = make({.paths = {"/Users/ann/Library/Caches/x"}, .confidence = 0.9, .explanation = "Cache"});
    original.size = SizeInfo{10, 20};
    original.riskMetadata = ArtifactRiskMetadata{.reversible = true};
    // This old breakdown (0.1, 0.1) must be ignored: the result comes from confidence 0.9, not
    // from these values.
    original.confidenceBreakdown = ArtifactConfidenceBreakdown{0.1, 0.1, "old", {}};

    const Artifact once = service.score(original);
    // 0.9 + pathExact 0.02 = 0.92.
    EXPECT_NEAR(once.confidence, 0.92, 1e-9);
    EXPECT_EQ(once.id, original.id);
    EXPECT_EQ(once.size, original.size);
    EXPECT_EQ(once.riskMetadata, original.riskMetadata);
    EXPECT_EQ(once.explanation, original.explanation);
    EXPECT_EQ(once.urls, original.urls);

    // The base is the confidence field, which now holds the previous attribution.
    const Artifact twice = service.score(once);
    // The previous attribution 0.92 + 0.02 = 0.94, so rescoring is not idempotent.
    EXPECT_NEAR(twice.confidence, 0.94, 1e-9);
}

// The list overload keeps input order. The static readers use the breakdown when one exists and
// otherwise fall back to the confidence field.
TEST(ConfidenceScoringServiceTest, ScoresListsInOrderAndReadsBreakdownFirst) {
    const ConfidenceScoringService service;
    const std::vector<Artifact> input{make({.paths = {"/a"}, .confidence = 0.3}),
                                      make({.paths = {"/b"}, .confidence = 0.6, .title = "Heuristic: b"})};
    const auto scored = service.score(input);
    ASSERT_EQ(scored.size(), 2u);
    EXPECT_EQ(scored[0].urls, input[0].urls);
    EXPECT_EQ(scored[1].urls, input[1].urls);

    // input[1] has no breakdown yet, so both readers return its raw confidence 0.6.
    EXPECT_EQ(ConfidenceScoringService::attributionConfidence(input[1]), 0.6);
    EXPECT_EQ(ConfidenceScoringService::removalConfidence(input[1]), 0.6);
    // 0.6 + 0.02 - 0.12 = 0.50 for attribution. Removal subtracts a further 0.05, giving 0.45.
    EXPECT_NEAR(ConfidenceScoringService::attributionConfidence(scored[1]), 0.5, 1e-9);
    EXPECT_NEAR(ConfidenceScoringService::removalConfidence(scored[1]), 0.45, 1e-9);
}

// Pins which text counts as evidence. Matching ignores case. "heuristic" and "best effort" count
// in the title or the explanation, but "unverified" counts only in the explanation. "*" in the
// title counts as a wildcard, "wildcard" counts only in the explanation, and "best effort" counts
// as both. The hyphenated "best-effort" counts as neither.
TEST(ConfidenceScoringServiceTest, EvidenceTests) {
    struct Case {
        const char* title;
        std::optional<std::string> explanation;
        bool heuristic;
        bool wildcard;
    };
    const std::vector<Case> cases{
        {"Cache", std::nullopt, false, false},
        {"HEURISTIC: x", std::nullopt, true, false},
        {"Best Effort", std::nullopt, true, true},
        {"x", "This is best effort.", true, true},
        {"x", "Heuristic match", true, false},
        {"x", "UNVERIFIED", true, false},
        {"Unverified", std::nullopt, false, false},
        {"Path *", std::nullopt, false, true},
        {"x", "a WILDCARD rule", false, true},
        {"Wildcard", std::nullopt, false, false},
        {"best-effort", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // All other fields keep ArtifactSpec defaults, so only the title and explanation can
        // affect either predicate.
        const Artifact a = make({.title = c.title, .explanation = c.explanation});
        EXPECT_EQ(hasHeuristicEvidence(a), c.heuristic);
        EXPECT_EQ(hasWildcardEvidence(a), c.wildcard);
    }
}

}  // namespace
}  // namespace pelko::confidenceScoringServiceTest
