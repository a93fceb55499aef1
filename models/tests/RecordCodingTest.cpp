/*
 * Tests the JSON coding of the inspection, removal plan and execution report records, down to
 * their nested apps, artifacts, uninstallers and operations. The sample builders assemble full
 * records with some optionals deliberately left empty. keysAt reads encoded text back to check
 * that keys follow declaration order and that absent optionals are left out. Further tests break
 * one nested value at a time and check the error kind and codingPath, check that missing or null
 * optionals read as absent, and check that equality and hashing see every field.
 */
#include "models/AppInspection.hpp"
#include "models/RemovalExecutionReport.hpp"
#include "models/RemovalPlan.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelko {
namespace {

using namespace std::chrono;
using Keys = std::vector<std::string>;

// value() throws if the text does not parse, so every sample URL must be well-formed.
URL url(const char* text) { return URL::parse(text).value(); }

// Shared timestamp: 2024-05-06 07:08:09.
const system_clock::time_point sampleDate = sys_days{year{2024} / May / 6} + hours{7} + minutes{8} + seconds{9};

AppEntity sampleApp() {
    return AppEntity{"Example", "com.example.app", url("file:///Applications/Example.app/"), "1.2", SizeInfo{4096, 4000},
                     sampleDate};
}

// The second URL contains a percent-encoded space, so the tests can tell the URL text apart from
// the decoded path.
Artifact sampleArtifact() {
    return Artifact(ArtifactKind::cache, ArtifactDataClass::rebuildable, ArtifactScope::user,
                    {url("file:///Users/u/Library/Caches/com.example.app/"), url("file:///Users/u/Library/Caches/Ex%20ample")},
                    SizeInfo{8192, 8000}, RiskLevel::caution,
                    ArtifactRiskMetadata{.userImpactKey = "vendor.risk.impact.x", .reversible = true}, 0.75,
                    ArtifactConfidenceBreakdown{0.75, 0.6, "confidence-v2.0",
                                                {{ConfidenceSignalKind::bundleIDExact, 0.5, "Bundle id"}}},
                    "Caches", "Rebuilt on launch.");
}

UninstallerCandidate sampleCandidate() {
    return {url("file:///Applications/Example.app/Contents/Resources/Uninstall.app/"), "Uninstall Example",
            UninstallerKind::app, UninstallerLocation::insideAppBundle, 0.95};
}

// The bare artifact has no URLs and leaves size, riskMetadata, confidenceBreakdown and explanation
// empty, so its encoding must drop those keys.
AppInspection sampleInspection() {
    Artifact bare(ArtifactKind::unknown, ArtifactDataClass::unknown, ArtifactScope::system, {}, std::nullopt,
                  RiskLevel::danger, std::nullopt, 0.1, std::nullopt, "Other", std::nullopt);
    return AppInspection{sampleApp(), {sampleCandidate()}, {sampleArtifact(), bare}, sampleDate + seconds{1}};
}

// The first operation has no URLs and no explanation; the second has both. Between them they cover
// the optional explanation key.
AppRemovalPlanPreview samplePlan() {
    return AppRemovalPlanPreview{
        .mode = AppCleanupMode::removeApp,
        .app = sampleApp(),
        .recommendedUninstaller = sampleCandidate(),
        .operations = {RemovalOperationPreview(RemovalOperationType::terminateApp, {}, false, false, std::nullopt),
                       RemovalOperationPreview(RemovalOperationType::moveToQuarantine,
                                               {url("file:///b"), url("file:///a/")}, true, false, "Moved aside.")},
        .warnings = {"Quit the app first."},
        .estimatedReclaimableAllocatedBytes = 12288,
        .quarantineSource = QuarantineSource::appInspector,
    };
}

// One result succeeds without a message and one fails with one. finishedAt is 1.5 s after
// startedAt, and the report round trip must keep that half second.
RemovalExecutionReport sampleReport() {
    return RemovalExecutionReport{
        .plan = samplePlan(),
        .startedAt = sampleDate,
        .finishedAt = sampleDate + milliseconds{1500},
        .results = {{RemovalOperationType::moveToQuarantine, {url("file:///b"), url("file:///a/")}, true, std::nullopt},
                    {RemovalOperationType::deleteItems, {url("file:///c")}, false, "[pelko-helper-required] denied"}},
        .failures = {"[pelko-helper-required] denied"},
        .cleanedPaths = {"/a", "/b"},
        .reclaimedBytes = 0,
    };
}

// Parses as ordered_json so the keys keep document order. The pointer is passed through its string
// form because the json and ordered_json pointer types differ.
Keys keysAt(const std::string& text, const nlohmann::json::json_pointer& pointer) {
    const auto doc = nlohmann::ordered_json::parse(text);
    Keys out;
    for (const auto& item : doc.at(nlohmann::ordered_json::json_pointer(pointer.to_string())).items()) out.push_back(item.key());
    return out;
}

// Decoding must give back an equal record under both date strategies when the same options are
// used.
TEST(RecordCodingTest, InspectionRoundTripsWithKeysInDeclarationOrder) {
    const auto inspection = sampleInspection();
    for (auto strategy : {json::DateStrategy::secondsSinceReferenceDate, json::DateStrategy::millisecondsSince1970}) {
        const json::Options options{strategy};
        const auto text = json::encode(inspection, options);
        EXPECT_EQ(json::decode<AppInspection>(text, options), inspection) << text;
    }
    const auto text = json::encode(inspection);
    using P = nlohmann::json::json_pointer;
    EXPECT_EQ(keysAt(text, P("")), (Keys{"app", "uninstallers", "artifacts", "generatedAt"}));
    EXPECT_EQ(keysAt(text, P("/app")), (Keys{"name", "bundleID", "bundleURL", "version", "size", "dateAdded"}));
    EXPECT_EQ(keysAt(text, P("/uninstallers/0")), (Keys{"url", "name", "kind", "location", "confidence"}));
    EXPECT_EQ(keysAt(text, P("/artifacts/0")),
              (Keys{"id", "kind", "dataClass", "scope", "urls", "size", "riskLevel", "riskMetadata", "confidence",
                    "confidenceBreakdown", "title", "explanation"}));
    // The bare artifact has only eight keys because its nullopt fields are left out.
    EXPECT_EQ(keysAt(text, P("/artifacts/1")), (Keys{"id", "kind", "dataClass", "scope", "urls", "riskLevel", "confidence", "title"}));
    const auto doc = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(doc["app"]["bundleURL"], "file:///Applications/Example.app/");
    EXPECT_EQ(doc["artifacts"][0]["urls"][1], "file:///Users/u/Library/Caches/Ex%20ample");
    // urls keep the percent-encoding, but the id is kind|scope| followed by the decoded paths
    // joined with ";". The "Ex ample" path comes first here, in byte order ('E' before 'c') rather
    // than the order in which the URLs were given.
    EXPECT_EQ(doc["artifacts"][0]["id"], "cache|user|/Users/u/Library/Caches/Ex ample;/Users/u/Library/Caches/com.example.app");
}

TEST(RecordCodingTest, PlanAndReportRoundTripWithKeysInDeclarationOrder) {
    using P = nlohmann::json::json_pointer;
    const auto plan = samplePlan();
    const auto planText = json::encode(plan);
    EXPECT_EQ(json::decode<AppRemovalPlanPreview>(planText), plan);
    EXPECT_EQ(keysAt(planText, P("")), (Keys{"mode", "app", "recommendedUninstaller", "operations", "warnings",
                                             "estimatedReclaimableAllocatedBytes", "quarantineSource"}));
    EXPECT_EQ(keysAt(planText, P("/operations/1")), (Keys{"id", "type", "urls", "reversible", "requiresAdmin", "explanation"}));
    EXPECT_EQ(keysAt(planText, P("/operations/0")), (Keys{"id", "type", "urls", "reversible", "requiresAdmin"}));

    // With the uninstaller and quarantine source reset, the plan must encode without those two
    // keys and still round-trip.
    auto bare = plan;
    bare.recommendedUninstaller.reset();
    bare.quarantineSource.reset();
    const auto bareText = json::encode(bare);
    EXPECT_EQ(keysAt(bareText, P("")), (Keys{"mode", "app", "operations", "warnings", "estimatedReclaimableAllocatedBytes"}));
    EXPECT_EQ(json::decode<AppRemovalPlanPreview>(bareText), bare);

    const auto report = sampleReport();
    const auto reportText = json::encode(report);
    EXPECT_EQ(json::decode<RemovalExecutionReport>(reportText), report);
    EXPECT_EQ(keysAt(reportText, P("")),
              (Keys{"plan", "startedAt", "finishedAt", "results", "failures", "cleanedPaths", "reclaimedBytes"}));
    EXPECT_EQ(keysAt(reportText, P("/results/0")), (Keys{"type", "urls", "succeeded"}));
    EXPECT_EQ(keysAt(reportText, P("/results/1")), (Keys{"type", "urls", "succeeded", "message"}));
    // The JSON name for RemovalOperationType::deleteItems is "delete".
    EXPECT_EQ(nlohmann::ordered_json::parse(reportText)["results"][1]["type"], "delete");
}

// Decoding keeps whatever id the JSON holds instead of recomputing it from the other fields.
TEST(RecordCodingTest, StoredIdentifiersAreReadBackAsWritten) {
    auto doc = nlohmann::ordered_json::parse(json::encode(samplePlan()));
    doc["operations"][1]["id"] = "custom";
    const auto plan = json::decode<AppRemovalPlanPreview>(doc.dump());
    EXPECT_EQ(plan.operations[1].id, "custom");

    auto artifactDoc = nlohmann::ordered_json::parse(json::encode(sampleArtifact()));
    artifactDoc["id"] = "logs|system|/elsewhere";
    EXPECT_EQ(json::decode<Artifact>(artifactDoc.dump()).id, "logs|system|/elsewhere");
}

// Each edit spoils one value deep inside an inspection; the whole record must fail at that value.
TEST(RecordCodingTest, OneBadValueFailsTheWholeRecord) {
    struct Case {
        const char* pointer;
        nlohmann::ordered_json value;  ///< null with remove=true removes the key
        bool remove;
        json::DecodingErrorKind kind;
        const char* codingPath;
    };
    using K = json::DecodingErrorKind;
    // A removed required key gives keyNotFound at the object that lacks it. A null required value
    // gives valueNotFound. Enum case mistakes and a non-file URL give dataCorrupted. A string
    // number, 2^63 (one past the int64 maximum), a scalar in place of an object and an object in
    // place of an array give typeMismatch. A date string also gives typeMismatch under the default
    // numeric date form.
    const Case cases[] = {
        {"/artifacts/0/kind", "Cache", false, K::dataCorrupted, "artifacts[0].kind"},
        {"/uninstallers/0/kind", "PKG", false, K::dataCorrupted, "uninstallers[0].kind"},
        {"/artifacts/1/title", nullptr, true, K::keyNotFound, "artifacts[1]"},
        {"/app/name", nullptr, true, K::keyNotFound, "app"},
        {"/uninstallers/0/confidence", nullptr, true, K::keyNotFound, "uninstallers[0]"},
        {"/app/bundleURL", nullptr, false, K::valueNotFound, "app.bundleURL"},
        {"/app/bundleURL", "not a url", false, K::dataCorrupted, "app.bundleURL"},
        {"/artifacts/0/urls/1", "http://example.com/", false, K::dataCorrupted, "artifacts[0].urls[1]"},
        {"/artifacts/0/confidence", "0.5", false, K::typeMismatch, "artifacts[0].confidence"},
        {"/artifacts/0/size/logicalBytes", 9223372036854775808ull, false, K::typeMismatch, "artifacts[0].size.logicalBytes"},
        {"/artifacts/1", 5, false, K::typeMismatch, "artifacts[1]"},
        {"/artifacts/0/confidenceBreakdown/signals/0/kind", "bundleIdExact", false, K::dataCorrupted,
         "artifacts[0].confidenceBreakdown.signals[0].kind"},
        {"/generatedAt", "2024-05-06", false, K::typeMismatch, "generatedAt"},
        {"/uninstallers", nlohmann::ordered_json::object(), false, K::typeMismatch, "uninstallers"},
    };
    const auto good = nlohmann::ordered_json::parse(json::encode(sampleInspection()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        auto doc = good;
        const nlohmann::ordered_json::json_pointer pointer(c.pointer);
        if (c.remove) {
            // Removal erases the last token from its parent object.
            doc.at(pointer.parent_pointer()).erase(pointer.back());
        } else {
            doc.at(pointer) = c.value;
        }
        try {
            json::decode<AppInspection>(doc.dump());
            ADD_FAILURE() << "decoded";
        } catch (const json::DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_EQ(e.codingPath(), c.codingPath) << e.what();
        }
    }
}

// Null and missing optionals both read as absent, unknown keys are ignored, and an empty
// uninstallers array is accepted.
TEST(RecordCodingTest, OptionalKeysMissingOrNullReadAsAbsent) {
    auto doc = nlohmann::ordered_json::parse(json::encode(sampleInspection()));
    doc["app"]["bundleID"] = nullptr;
    doc["app"].erase("version");
    doc["app"]["size"] = nullptr;
    doc["app"].erase("dateAdded");
    doc["artifacts"][0]["explanation"] = nullptr;
    doc["artifacts"][0].erase("riskMetadata");
    doc["unknownKey"] = {1, 2, 3};
    doc["uninstallers"] = nlohmann::ordered_json::array();
    const auto inspection = json::decode<AppInspection>(doc.dump());
    EXPECT_EQ(inspection.app, (AppEntity{"Example", std::nullopt, url("file:///Applications/Example.app/"), std::nullopt, std::nullopt}));
    EXPECT_FALSE(inspection.artifacts[0].explanation.has_value());
    EXPECT_FALSE(inspection.artifacts[0].riskMetadata.has_value());
    EXPECT_TRUE(inspection.uninstallers.empty());
    // Re-encoding leaves out every absent field.
    EXPECT_EQ(json::encode(inspection.app), R"({"name":"Example","bundleURL":"file:///Applications/Example.app/"})");

    // cleanedPaths is required on a report, so removing it must fail the decode.
    EXPECT_THROW(json::decode<RemovalExecutionReport>([] {
                     auto r = nlohmann::ordered_json::parse(json::encode(sampleReport()));
                     r.erase("cleanedPaths");
                     return r.dump();
                 }()),
                 json::DecodingError);
}

// Equality covers all fields and is order-sensitive, while id() depends on only some of them.
TEST(RecordCodingTest, EqualityAndHashingSeeEveryField) {
    const auto inspection = sampleInspection();
    auto reordered = inspection;
    // Swapping two artifacts breaks equality, so the order of the list is part of the value.
    std::swap(reordered.artifacts[0], reordered.artifacts[1]);
    EXPECT_NE(inspection, reordered);

    auto a = sampleArtifact();
    auto b = a;
    b.confidence = 0.5;
    EXPECT_NE(a, b);
    // The artifact id stays the same when confidence changes.
    EXPECT_EQ(a.id, b.id);

    auto app = sampleApp();
    auto resized = app;
    resized.size = SizeInfo{1, 1};
    EXPECT_NE(app, resized);
    EXPECT_EQ(app.id(), resized.id());

    const ExecutedOperationResult r1{RemovalOperationType::moveToTrash, {url("file:///a")}, true, std::nullopt};
    auto r2 = r1;
    // An empty message is not the same as no message, for both equality and hash, while id()
    // ignores it.
    r2.message = "";
    EXPECT_NE(r1, r2);
    EXPECT_EQ(r1.id(), r2.id());
    EXPECT_NE(std::hash<ExecutedOperationResult>{}(r1), std::hash<ExecutedOperationResult>{}(r2));

    // Records built separately with equal content must hash equally.
    EXPECT_EQ(std::hash<AppInspection>{}(inspection), std::hash<AppInspection>{}(sampleInspection()));
    EXPECT_EQ(std::hash<RemovalExecutionReport>{}(sampleReport()), std::hash<RemovalExecutionReport>{}(sampleReport()));
    auto plan = samplePlan();
    auto otherPlan = plan;
    otherPlan.quarantineSource.reset();
    EXPECT_NE(plan, otherPlan);
    EXPECT_NE(std::hash<AppRemovalPlanPreview>{}(plan), std::hash<AppRemovalPlanPreview>{}(otherPlan));
}

}  // namespace
}  // namespace pelko
