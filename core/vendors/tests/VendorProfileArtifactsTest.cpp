/*
 * Tests how vendor profiles turn their definitions into artifacts and how those artifacts are then
 * narrowed. The suite rule, assessSharedSuite, rewrites a user-data definition whose directory
 * wildcard matched several folders into a shared, more cautious artifact, and leaves the other
 * definitions shown unchanged. Carve-outs become fixed danger-level shared artifacts whose scope
 * depends on whether the path lies under home. VendorArtifactDeduplicator lets artifacts claim
 * paths in order of their first path's length, and the registry gathers the artifacts of each
 * matching profile in turn. The builders from VendorTestProfiles supply the scope, confidence and
 * explanation these expectations rely on.
 */
#include "core/vendors/VendorArtifactDeduplicator.hpp"
#include "core/vendors/VendorProfile.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "models/AppEntity.hpp"
#include "models/Artifact.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using vendortest::definition;
using vendortest::profile;

// Appended to the definition's explanation after a blank line, or used alone when that explanation
// is empty, once the suite rule applies.
const char* const suiteNote = "Multiple paths found: likely suite/shared data (may affect multiple apps).";

std::vector<std::string> pathsOf(const Artifact& a) { return testing::pathsOf(a.urls); }

// Two folders match Acme* and Solo does not, so the wildcard in the suite tests finds exactly two
// paths.
class VendorProfileArtifactsTest : public ::testing::Test {
protected:
    VendorProfileArtifactsTest() : root_(testing::MacRootOptions{.home = "/Users/ann"}) {
        root_.createDirectory("/Users/ann/Library/Application Support/AcmeOne");
        root_.createDirectory("/Users/ann/Library/Application Support/AcmeTwo");
        root_.createDirectory("/Users/ann/Library/Application Support/Solo");
    }
    testing::MacRoot root_;
    URL home_{"/Users/ann", true};
};

// One userData definition matching AcmeOne and AcmeTwo comes back as a single artifact holding
// both URLs, with its class changed to shared and safe raised to caution.
TEST_F(VendorProfileArtifactsTest, SuiteRuleMarksWildcardDataFoundTwiceAsShared) {
    auto userData = definition(ArtifactKind::applicationSupport, {"~/Library/Application Support/Acme*"},
                               ArtifactDataClass::userData, RiskLevel::safe);
    const auto artifacts = profile("acme", {}, {userData}).resolvedArtifacts(home_);
    ASSERT_EQ(artifacts.size(), 1u);
    const auto& a = artifacts[0];
    EXPECT_EQ(a.dataClass, ArtifactDataClass::shared);
    EXPECT_EQ(a.riskLevel, RiskLevel::caution);
    EXPECT_EQ(a.explanation, std::string("Acme data.\n\n") + suiteNote);
    ASSERT_TRUE(a.riskMetadata.has_value());
    EXPECT_EQ(a.riskMetadata->userImpactKey, "vendor.risk.impact.shared_microsoft_suite_data");
    EXPECT_EQ(a.riskMetadata->recommendedActionKey, "vendor.risk.action.review_dependent_apps_before_removal");
    EXPECT_EQ(pathsOf(a), (std::vector<std::string>{"/Users/ann/Library/Application Support/AcmeOne",
                                                    "/Users/ann/Library/Application Support/AcmeTwo"}));
    // The identifier is derived from kind, scope and URLs, so it depends on the set of URLs found.
    EXPECT_EQ(a.id, Artifact::makeID(a.kind, a.scope, a.urls));
    // 0.8 is the builder's confidence, carried through unchanged, and no size is set.
    EXPECT_EQ(a.confidence, 0.8);
    EXPECT_FALSE(a.size.has_value());
}

// Each definition below must come back equal to itself: a single match, rebuildable data, patterns
// without wildcards, and a wildcard only inside a .plist file name.
TEST_F(VendorProfileArtifactsTest, SuiteRuleLeavesOtherDefinitionsAlone) {
    const URL one("/Users/ann/Library/Application Support/AcmeOne", true);
    const URL two("/Users/ann/Library/Application Support/AcmeTwo", true);
    const struct {
        const char* what;
        VendorProfile::ArtifactDefinition d;
        std::vector<URL> urls;
    } untouched[] = {
        {"one folder", definition(ArtifactKind::applicationSupport, {"~/Library/Application Support/Acme*"},
                                  ArtifactDataClass::userData), {one}},
        {"rebuildable", definition(ArtifactKind::cache, {"~/Library/Application Support/Acme*"}), {one, two}},
        {"literal paths", definition(ArtifactKind::preferences, {"~/A", "~/B"}, ArtifactDataClass::configuration),
         {one, two}},
        {"file wildcard", definition(ArtifactKind::preferences, {"~/Library/Preferences/com.acme.*.plist"},
                                     ArtifactDataClass::configuration), {one, two}},
    };
    // Comparing whole definitions shows the rule added no note, no keys and no risk change.
    for (const auto& c : untouched) EXPECT_EQ(VendorProfile::assessSharedSuite(c.d, c.urls), c.d) << c.what;

    // A present impact text is kept and no key is added for it; the action still gets its default key.
    auto withImpact = definition(ArtifactKind::applicationSupport, {"~/Library/Acme*/Data"},
                                 ArtifactDataClass::configuration, RiskLevel::danger);
    withImpact.riskMetadata = ArtifactRiskMetadata{};
    withImpact.riskMetadata->userImpact = "Loses your presets.";
    // With an empty explanation the note replaces it instead of following a blank line.
    withImpact.explanation = "";
    const auto rated = VendorProfile::assessSharedSuite(withImpact, {one, two});
    EXPECT_EQ(rated.riskLevel, RiskLevel::danger);
    EXPECT_EQ(rated.explanation, suiteNote);
    EXPECT_FALSE(rated.riskMetadata->userImpactKey.has_value());
    EXPECT_EQ(rated.riskMetadata->recommendedActionKey, "vendor.risk.action.review_dependent_apps_before_removal");
}

// Acme* as a folder or as the final name counts, as does a bare *; a wildcard inside
// com.acme.*.plist does not, nor does a pattern without a wildcard or a blank one.
TEST(VendorProfileWildcardTest, DirectoryWildcards) {
    const struct {
        const char* pattern;
        bool isDirectoryWildcard;
    } cases[] = {
        {"~/Library/Application Support/Acme*", true},
        {"~/Library/Acme*/Data", true},
        {"~/Library/Preferences/com.acme.*.plist", false},
        {"~/Library/Caches/Acme", false},
        {"   ", false},
        {"*", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VendorProfile::isDirectoryWildcardPattern(c.pattern), c.isDirectoryWildcard) << c.pattern;
    }
}

// A carve-out's scope is user only when its path lies under home with a slash after it;
// /Users/anna starts with /Users/ann but is still system. Kind, class, risk, confidence 0.45 and
// the metadata keys are fixed, while title and explanation come from the carve-out.
TEST(VendorProfileCarveOutTest, ScopeFollowsTheHomeFolderWithASlashBoundary) {
    testing::MacRoot root(testing::MacRootOptions{.home = "/Users/ann"});
    root.createDirectory("/Library/Application Support/Acme Shared");
    root.createDirectory("/Users/ann/Library/Acme Shared");
    // Created so the sibling case resolves to an existing folder and only the slash boundary
    // decides its scope.
    root.createDirectory("/Users/anna/Acme Shared");
    const URL home("/Users/ann", true);
    const struct {
        const char* pattern;
        ArtifactScope scope;
    } cases[] = {
        {"/Library/Application Support/Acme Shared", ArtifactScope::system},
        {"~/Library/Acme Shared", ArtifactScope::user},
        {"/Users/anna/Acme Shared", ArtifactScope::system},  // a sibling home is not inside this one
    };
    for (const auto& c : cases) {
        // Carve-outs are given as title, path patterns and explanation.
        const auto artifacts = profile("acme", {}, {}, {{"Acme (Shared)", {c.pattern}, "Shared by the suite."}})
                                   .carveOutArtifacts(home);
        ASSERT_EQ(artifacts.size(), 1u) << c.pattern;
        const auto& a = artifacts[0];
        EXPECT_EQ(a.scope, c.scope) << c.pattern;
        EXPECT_EQ(a.kind, ArtifactKind::unknown);
        EXPECT_EQ(a.dataClass, ArtifactDataClass::shared);
        EXPECT_EQ(a.riskLevel, RiskLevel::danger);
        EXPECT_EQ(a.confidence, 0.45);
        EXPECT_EQ(a.title, "Acme (Shared)");
        EXPECT_EQ(a.explanation, "Shared by the suite.");
        ArtifactRiskMetadata expected;
        expected.userImpactKey = "vendor.risk.impact.shared_security_suite_data";
        expected.reversible = false;
        expected.recommendedActionKey = "vendor.risk.action.use_vendor_uninstaller_first";
        EXPECT_EQ(a.riskMetadata, expected);
    }
    // A carve-out whose path does not exist produces no artifact.
    EXPECT_TRUE(profile("acme", {}, {}, {{"None", {"~/Missing"}, "r"}}).carveOutArtifacts(home).empty());
}

// Builds a user-scope applicationSupport artifact with folder URLs, caution risk and confidence
// 0.8, so cases differ only in paths and title.
Artifact artifactAt(std::vector<std::string> paths, std::string title) {
    auto urls = testing::folderURLs(paths);
    return Artifact(ArtifactKind::applicationSupport, ArtifactDataClass::userData, ArtifactScope::user,
                    std::move(urls), std::nullopt, RiskLevel::caution, std::nullopt, 0.8, std::nullopt,
                    std::move(title), std::nullopt);
}

// Artifacts are taken by the length of their first path, longest first, ties in input order. Each
// claims its paths, and a later artifact loses any URL equal to or inside a claimed path,
// vanishing when none remain. In the nesting case /U/Library/Acme/Cache/Blobs (27 characters)
// beats /U/Library/Acme/Logs (20), so the claim on /U/Library/Acme removes the logs artifact.
// Output follows this claiming order.
TEST(VendorArtifactDeduplicatorTest, LongestFirstPathClaimsFirst) {
    const struct {
        const char* what;
        std::vector<Artifact> input;
        std::vector<std::pair<std::string, std::vector<std::string>>> expected;  // title, paths
    } cases[] = {
        {"same folder: longer first path keeps it",
         {artifactAt({"/U/Acme"}, "short"), artifactAt({"/U/Acme/Longer", "/U/Acme"}, "long")},
         {{"long", {"/U/Acme/Longer", "/U/Acme"}}}},
        {"equal lengths: earlier input keeps it",
         {artifactAt({"/U/Acme"}, "first"), artifactAt({"/U/Acme"}, "second")},
         {{"first", {"/U/Acme"}}}},
        {"a URL inside a claimed folder goes",
         {artifactAt({"/U/Library/Acme/Logs"}, "logs"), artifactAt({"/U/Library/Acme/Cache/Blobs", "/U/Library/Acme"}, "all")},
         {{"all", {"/U/Library/Acme/Cache/Blobs", "/U/Library/Acme"}}}},
        {"a folder containing a claimed path stays",
         {artifactAt({"/U/Library/Acme"}, "folder"), artifactAt({"/U/Library/Acme/Cache"}, "sub")},
         {{"sub", {"/U/Library/Acme/Cache"}}, {"folder", {"/U/Library/Acme"}}}},
        {"a shared name prefix is not nesting",
         {artifactAt({"/U/App"}, "app"), artifactAt({"/U/AppHelper"}, "helper")},
         {{"helper", {"/U/AppHelper"}}, {"app", {"/U/App"}}}},
        {"dot components are standardized before comparing",
         {artifactAt({"/U/Acme"}, "plain"), artifactAt({"/U/./Acme/../Acme"}, "dotted")},
         {{"dotted", {"/U/./Acme/../Acme"}}}},
    };
    for (const auto& c : cases) {
        const auto out = VendorArtifactDeduplicator::deduplicate(c.input);
        ASSERT_EQ(out.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].title, c.expected[i].first) << c.what;
            EXPECT_EQ(pathsOf(out[i]), c.expected[i].second) << c.what;
            EXPECT_EQ(out[i].id, Artifact::makeID(out[i].kind, out[i].scope, out[i].urls)) << c.what;
        }
    }
}

// b's first path is longer, so it claims first and comes out first; a's /U/Acme only contains b's
// paths, so a survives untouched and keeps an id makeID would not give.
TEST(VendorArtifactDeduplicatorTest, UnchangedArtifactsKeepTheirIdentifier) {
    auto a = artifactAt({"/U/Acme"}, "a");
    a.id = "kept-as-is";
    auto b = artifactAt({"/U/Acme/Cache", "/U/Acme/Cache/X"}, "b");
    const auto out = VendorArtifactDeduplicator::deduplicate({a, b});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].id, "kept-as-is");
    // URLs of the same artifact do not suppress each other.
    EXPECT_EQ(out[0].urls.size(), 2u);
}

// acme matches by exact identifier and suite by the com.acme. prefix, while other does not match.
// The result is acme's cache, then suite's support and cache, so the cache path appears twice. A
// registry with no profiles gives nothing.
TEST(VendorProfileRegistryArtifactsTest, CollectsTheArtifactsOfMatchingProfiles) {
    testing::MacRoot root(testing::MacRootOptions{.home = "/Users/ann"});
    root.createDirectory("/Users/ann/Library/Caches/com.acme.editor");
    root.createDirectory("/Users/ann/Library/Application Support/Acme");
    const auto cache = definition(ArtifactKind::cache, {"~/Library/Caches/com.acme.editor"});
    const auto support = definition(ArtifactKind::applicationSupport, {"~/Library/Application Support/Acme"},
                                    ArtifactDataClass::userData, RiskLevel::caution);
    const VendorProfileRegistry registry({profile("acme", {{"com.acme.editor"}, {}, {}}, {cache}),
                                          profile("other", {{"com.other"}, {}, {}}, {support}),
                                          profile("suite", {{}, {"com.acme."}, {}}, {support, cache})});
    AppEntity app;
    app.name = "Acme Editor";
    app.bundleID = "com.acme.editor";
    app.bundleURL = URL::folder("/Applications/Acme Editor.app");
    const auto artifacts = registry.artifacts(app, URL::folder("/Users/ann"));
    // Profile by profile; profiles are not deduplicated against each other.
    ASSERT_EQ(artifacts.size(), 3u);
    EXPECT_EQ(pathsOf(artifacts[0]), (std::vector<std::string>{"/Users/ann/Library/Caches/com.acme.editor"}));
    EXPECT_EQ(pathsOf(artifacts[1]), (std::vector<std::string>{"/Users/ann/Library/Application Support/Acme"}));
    EXPECT_EQ(pathsOf(artifacts[2]), (std::vector<std::string>{"/Users/ann/Library/Caches/com.acme.editor"}));
    EXPECT_TRUE(VendorProfileRegistry().artifacts(app, URL::folder("/Users/ann")).empty());
}

}  // namespace
}  // namespace pelko
