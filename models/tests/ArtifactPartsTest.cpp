/*
 * Tests the JSON names of the artifact enums, the way ArtifactRiskMetadata picks its effective
 * texts, and the strict JSON coding of ArtifactConfidenceBreakdown. The name tests combine round
 * trips over every case with spot checks of exact spellings. The coding tests pin the exact output
 * text and require failures on bad input.
 */
#include "models/ArtifactClassification.hpp"
#include "models/ArtifactConfidence.hpp"
#include "models/ArtifactRiskMetadata.hpp"
#include "models/AppCleanupMode.hpp"
#include "models/QuarantineSource.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

// Checks that each case's name reads back as that same case, and streams the name so a failure
// names the case. The spot checks below pin spellings, which a round trip alone does not.
template <class E>
void expectCaseNamesRoundTrip() {
    for (E e : allCases<E>()) {
        EXPECT_EQ(fromString<E>(toString(e)), e) << toString(e);
    }
}

TEST(ArtifactClassificationTest, CaseNamesAreExactAndInDeclarationOrder) {
    expectCaseNamesRoundTrip<ArtifactKind>();
    expectCaseNamesRoundTrip<ArtifactDataClass>();
    expectCaseNamesRoundTrip<ArtifactScope>();
    expectCaseNamesRoundTrip<RiskLevel>();
    expectCaseNamesRoundTrip<AppCleanupMode>();
    EXPECT_EQ(allCases<ArtifactKind>().size(), 14u);
    EXPECT_STREQ(toString(allCases<ArtifactKind>().back()), "unknown");
    EXPECT_STREQ(toString(ArtifactKind::kernelExtension), "kernelExtension");
    EXPECT_STREQ(toString(ArtifactDataClass::syncRestorable), "syncRestorable");
    EXPECT_STREQ(toString(AppCleanupMode::associatedDataOnly), "associatedDataOnly");
    EXPECT_STREQ(toString(QuarantineSource::gameInspector), "gameInspector");
    // Lookup is exact: a capitalised name or one with a trailing space gives nullopt.
    EXPECT_EQ(fromString<ArtifactKind>("Cache"), std::nullopt);
    EXPECT_EQ(fromString<RiskLevel>("danger "), std::nullopt);
    EXPECT_EQ(fromString<ConfidenceSignalKind>("launchdBoost"), ConfidenceSignalKind::launchdBoost);
}

TEST(ArtifactRiskMetadataTest, EffectiveTextsPreferTheKeyAndTrim) {
    struct Case {
        ArtifactRiskMetadata metadata;
        std::optional<std::string> impact;
        std::optional<std::string> action;
    };
    // A key that is non-blank after trimming wins over the text. A blank key falls back to the
    // trimmed text, and blank both give nullopt. Example: key "   " with text " \nLoses
    // settings.\n" yields "Loses settings.". The no-break-space key counts as blank too.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{.reversible = true}, std::nullopt, std::nullopt},
        {{.userImpact = "Text", .userImpactKey = " vendor.risk.impact.x\n"}, "vendor.risk.impact.x", std::nullopt},
        {{.userImpact = " \nLoses settings.\n", .userImpactKey = "   "}, "Loses settings.", std::nullopt},
        {{.userImpact = "\t", .userImpactKey = ""}, std::nullopt, std::nullopt},
        {{.recommendedAction = "Quit first", .recommendedActionKey = "\u00a0"}, std::nullopt, "Quit first"},
        {{.recommendedAction = "Quit first", .recommendedActionKey = "vendor.risk.action.y"}, std::nullopt,
         "vendor.risk.action.y"},
    };
    for (const auto& c : cases) {
        // Prints the encoded metadata so a failing row identifies itself.
        SCOPED_TRACE(json::encode(c.metadata));
        EXPECT_EQ(c.metadata.effectiveUserImpact(), c.impact);
        EXPECT_EQ(c.metadata.effectiveRecommendedAction(), c.action);
    }
}

TEST(ArtifactRiskMetadataTest, AbsentFieldsAreLeftOutAndReadAsAbsent) {
    // Only the field that was set appears in the output, and a JSON null reads as absent. A string
    // where a boolean is expected must throw rather than default.
    EXPECT_EQ(json::encode(ArtifactRiskMetadata{.reversible = false}), R"({"reversible":false})");
    EXPECT_EQ(json::decode<ArtifactRiskMetadata>("{}"), ArtifactRiskMetadata{});
    EXPECT_EQ(json::decode<ArtifactRiskMetadata>(R"({"userImpact":null,"recommendedActionKey":"k"})"),
              ArtifactRiskMetadata{.recommendedActionKey = "k"});
    EXPECT_THROW(json::decode<ArtifactRiskMetadata>(R"({"reversible":"yes"})"), json::DecodingError);
}

TEST(ArtifactConfidenceBreakdownTest, CodingRequiresEveryKey) {
    const ArtifactConfidenceBreakdown b{0.9, 0.5, "confidence-v2.0",
                                        {{ConfidenceSignalKind::bundleIDExact, 0.4, "Bundle id matches"},
                                         {ConfidenceSignalKind::sharedPenalty, -0.25, "Shared folder"}}};
    const auto text = json::encode(b);
    EXPECT_EQ(text, R"({"attribution":0.9,"removal":0.5,"modelVersion":"confidence-v2.0","signals":[)"
                    R"({"kind":"bundleIDExact","weight":0.4,"message":"Bundle id matches"},)"
                    R"({"kind":"sharedPenalty","weight":-0.25,"message":"Shared folder"}]})");
    EXPECT_EQ(json::decode<ArtifactConfidenceBreakdown>(text), b);
    // Each input must fail for one reason: modelVersion is missing, a kind is spelled
    // "bundleIdExact" instead of "bundleIDExact", or a signal has no weight.
    for (const char* bad : {R"({"attribution":1,"removal":1,"signals":[]})",
                            R"({"attribution":1,"removal":1,"modelVersion":"m","signals":[{"kind":"bundleIdExact","weight":1,"message":""}]})",
                            R"({"attribution":1,"removal":1,"modelVersion":"m","signals":[{"kind":"pathExact","message":""}]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::decode<ArtifactConfidenceBreakdown>(bad), json::DecodingError);
    }
    auto other = b;
    other.signals[1].weight = -0.2;
    EXPECT_NE(b, other);
    // 0.0 and -0.0 compare equal, so their hashes must match too for std::hash to agree with ==.
    EXPECT_EQ(std::hash<ConfidenceSignal>{}(ConfidenceSignal{ConfidenceSignalKind::riskPenalty, 0.0, "m"}),
              std::hash<ConfidenceSignal>{}(ConfidenceSignal{ConfidenceSignalKind::riskPenalty, -0.0, "m"}));
}

}  // namespace
}  // namespace pelko
