/*
 * Tests VendorProfileRegistry from loading to matching. Profile files named by an index in a
 * resource folder are loaded, and profiles are decoded and encoded as JSON. PreparedVendorProfile
 * is checked for its lowercased and trimmed match lists. Further tests cover how an app, an
 * identifier signal or launchd signals select profiles. Loading tolerates bad input file by file,
 * while a bad or missing index leaves the registry empty. The last test checks that the shared
 * default registry is built once when several threads ask for it together.
 */
#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/base/StringSet.hpp"

#include "core/resources/CoreResourceBundle.hpp"
#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "models/AppEntity.hpp"
#include "platform/json/Coding.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace pelko {
namespace {

using vendortest::definition;
using vendortest::profile;

// Produces one vendor file with a single user cache artifact; riskLevel is inserted raw so an
// unknown level can be tried, and withCarveOuts false leaves out the carveOuts key.
std::string vendorFile(const std::string& id, const std::string& riskLevel = "safe", bool withCarveOuts = true) {
    std::string text = R"({"id":")" + id + R"(","displayName":"Vendor )" + id +
                       R"(","match":{"bundleIDs":["com.)" + id + R"(.app"],"bundleIDPrefixes":[],"nameContains":[]},)"
                       R"("artifacts":[{"kind":"cache","dataClass":"rebuildable","scope":"user","riskLevel":")" +
                       riskLevel + R"(","confidence":0.9,"title":"Cache","paths":["~/Library/Caches/)" + id + R"("]}])";
    if (withCarveOuts) text += R"(,"carveOuts":[])";
    return text + "}";
}

// version is written raw, so passing a quoted 1 makes it a JSON string. Every entry's id is x; the
// loaded ids come from the vendor files themselves.
std::string indexOf(const std::vector<std::string>& files, const std::string& version = "1") {
    std::string text = R"({"version":)" + version + R"(,"vendors":[)";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) text += ",";
        text += R"({"id":"x","file":")" + files[i] + R"("})";
    }
    return text + "]}";
}

std::vector<std::string> idsOf(const VendorProfileRegistry& registry) {
    std::vector<std::string> ids;
    for (const auto& p : registry.profiles()) ids.push_back(p.id);
    return ids;
}

// An index in vendors/ is used over one at the top and then takes files from vendors/; an index at
// the top finds its files at the top or in vendors/. Missing, malformed or rejected files are
// skipped alone and the rest keep index order, while no index or a non-integer version gives
// nothing. Trailing .json is stripped repeatedly, so acme.json.json loads acme but acme.JSON finds
// no file, and ../secret cannot reach a file above the folder.
TEST(VendorProfileRegistryTest, LoadsWhatDecodesAndSkipsTheRest) {
    const struct {
        const char* name;
        std::map<std::string, std::string> files;  // below the resource folder
        std::vector<std::string> expected;
    } cases[] = {
        {"vendors folder",
         {{"vendors/index.json", indexOf({"acme.json", "beta"})},
          {"vendors/acme.json", vendorFile("acme")},
          {"vendors/beta.json", vendorFile("beta")}},
         {"acme", "beta"}},
        {"files at the top, and one of each",
         {{"index.json", indexOf({"acme", "beta"})},
          {"acme.json", vendorFile("acme")},
          {"vendors/beta.json", vendorFile("beta")}},
         {"acme", "beta"}},
        {"vendors folder wins over the top",
         {{"vendors/index.json", indexOf({"acme"})},
          {"vendors/acme.json", vendorFile("acme")},
          {"acme.json", vendorFile("other")}},
         {"acme"}},
        {"a malformed file is skipped alone, order kept",
         {{"vendors/index.json", indexOf({"acme", "broken", "gone", "beta"})},
          {"vendors/acme.json", vendorFile("acme")},
          {"vendors/broken.json", "{\"id\": "},
          {"vendors/beta.json", vendorFile("beta")}},
         {"acme", "beta"}},
        {"an unknown risk level or a missing carveOuts key rejects the whole file",
         {{"vendors/index.json", indexOf({"high", "nocarve", "acme"})},
          {"vendors/high.json", vendorFile("high", "high")},
          {"vendors/nocarve.json", vendorFile("nocarve", "safe", false)},
          {"vendors/acme.json", vendorFile("acme")}},
         {"acme"}},
        {"index version as text gives an empty registry",
         {{"vendors/index.json", indexOf({"acme"}, "\"1\"")}, {"vendors/acme.json", vendorFile("acme")}},
         {}},
        {"any integer version is fine",
         {{"vendors/index.json", indexOf({"acme"}, "-42")}, {"vendors/acme.json", vendorFile("acme")}},
         {"acme"}},
        {"no index", {{"vendors/acme.json", vendorFile("acme")}}, {}},
        {"index that is not JSON", {{"vendors/index.json", "not json"}}, {}},
        {"listed twice loads twice", {{"vendors/index.json", indexOf({"acme", "acme"})},
                                      {"vendors/acme.json", vendorFile("acme")}},
         {"acme", "acme"}},
        {".json removed everywhere, other spellings kept",
         {{"vendors/index.json", indexOf({"acme.json.json", "acme.JSON", "acme"})},
          {"vendors/acme.json", vendorFile("acme")}},
         {"acme", "acme"}},
        {"a file name cannot leave the folder",
         {{"vendors/index.json", indexOf({"../secret"})}, {"secret.json", vendorFile("secret")}},
         {}},
    };
    for (const auto& c : cases) {
        // A fresh root per case keeps the files of one case out of the next.
        testing::MacRoot root;
        for (const auto& [path, contents] : c.files) root.createFile("/res/" + path, contents);
        const auto registry = VendorProfileRegistry::load(CoreResourceBundle::atMacPath("/res"));
        EXPECT_EQ(idsOf(registry), c.expected) << c.name;
    }
}

// Null optional keys decode as absent, an unknown key is ignored and an integer confidence reads
// as 1.0.
TEST(VendorProfileRegistryTest, OptionalKeysMayBeMissingOrNull) {
    const auto withNulls = json::decode<VendorProfile::ArtifactDefinition>(
        R"({"kind":"logs","dataClass":"rebuildable","scope":"system","riskLevel":"caution","riskMetadata":null,
            "confidence":1,"title":"T","explanation":null,"paths":[],"unknownKey":true})");
    EXPECT_FALSE(withNulls.riskMetadata.has_value());
    EXPECT_FALSE(withNulls.explanation.has_value());
    EXPECT_EQ(withNulls.confidence, 1.0);

    // Encoding leaves absent optionals out and round-trips.
    const auto p = profile("acme", {{"com.acme.app"}, {}, {}}, {definition(ArtifactKind::cache, {"~/x"})});
    const auto text = json::encode(p);
    EXPECT_EQ(json::decode<VendorProfile>(text), p);
    auto bare = p;
    // The builder sets an explanation but no risk metadata, so after the reset neither key may
    // appear.
    bare.artifacts[0].explanation.reset();
    EXPECT_EQ(json::encode(bare).find("explanation"), std::string::npos);
    EXPECT_EQ(json::encode(bare).find("riskMetadata"), std::string::npos);
}

// Identifiers, prefixes and name fragments are lowercased; the identifier set keeps the empty
// string while blank prefixes and fragments are dropped. App bundle patterns come from appBundle
// definitions, trimmed, blanks dropped and cut to a lowercased last component, so
// /Applications/Acme Tools/ gives acme tools. Launchd patterns keep their case: the trimmed
// launchAgent paths, then the two .plist carve-out paths but not the carve-out folder.
TEST(VendorProfileRegistryTest, PreparesMatchLists) {
    auto p = profile("acme", {{"Com.Acme.Editor", ""}, {"COM.ACME.", ""}, {"Acme", ""}},
                     {definition(ArtifactKind::appBundle, {"  /Applications/Acme Editor.app  ", "",
                                                           "/Applications/Acme Tools/"}),
                      definition(ArtifactKind::launchAgent, {" ~/Library/LaunchAgents/com.acme.a.plist ", "  "})},
                     {{"Shared", {"~/Library/LaunchAgents/com.acme.updater.plist",
                                  "~/Library/Application Support/Acme/launch.plist",
                                  "~/Library/Application Support/Acme"}, "shared"}});
    const PreparedVendorProfile prepared(p);
    EXPECT_EQ(prepared.bundleIDs, (StringSet{"com.acme.editor", ""}));
    EXPECT_EQ(prepared.bundleIDPrefixes, (std::vector<std::string>{"com.acme."}));
    EXPECT_EQ(prepared.nameContains, (std::vector<std::string>{"acme"}));
    EXPECT_EQ(prepared.appBundleFilenamePatterns, (std::vector<std::string>{"acme editor.app", "acme tools"}));
    EXPECT_EQ(prepared.launchdPathPatterns,
              (std::vector<std::string>{"~/Library/LaunchAgents/com.acme.a.plist",
                                        "~/Library/LaunchAgents/com.acme.updater.plist",
                                        "~/Library/Application Support/Acme/launch.plist"}));
}

AppEntity app(std::string name, std::optional<std::string> bundleID, std::string bundlePath) {
    AppEntity a;
    a.name = std::move(name);
    a.bundleID = std::move(bundleID);
    a.bundleURL = URL::folder(bundlePath);
    return a;
}

// An exact identifier, compared without case, matches on its own. A prefix or name fragment match
// also needs the app's bundle file name to match one of the profile's app bundle patterns; a
// profile whose appBundle paths are all blank has no such gate.
TEST(VendorProfileRegistryTest, AppTestOrder) {
    const auto gated = profile("acme", {{"com.acme.editor"}, {"com.acme."}, {"acme"}},
                               {definition(ArtifactKind::appBundle, {"/Applications/Acme Editor.app"})});
    const auto ungated = profile("beta", {{}, {"com.beta."}, {}}, {definition(ArtifactKind::appBundle, {"  "})});
    const struct {
        const char* what;
        VendorProfile profile;
        AppEntity app;
        bool matches;
    } cases[] = {
        {"exact identifier skips the gate", gated, app("Whatever", "COM.ACME.EDITOR", "/Applications/Other.app"), true},
        {"prefix behind a failing gate", gated, app("Viewer", "com.acme.tools.viewer", "/Applications/Viewer.app"),
         false},
        {"prefix behind a passing gate", gated,
         app("Viewer", "com.acme.tools.viewer", "/Applications/Acme Editor.app"), true},
        {"name fragment behind the gate", gated, app("Acme Studio", std::nullopt, "/Applications/Acme Editor.app"),
         true},
        {"name fragment, gate fails", gated, app("Acme Studio", std::nullopt, "/Applications/Studio.app"), false},
        {"blank app bundle paths mean no gate", ungated, app("X", "com.beta.anything", "/Applications/X.app"), true},
        {"no identifier, no name", ungated, app("X", std::nullopt, "/Applications/X.app"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.profile.matches(c.app), c.matches) << c.what;
        const VendorProfileRegistry registry({c.profile});
        // The registry's own matching must agree with the profile's answer.
        EXPECT_EQ(registry.matchingProfiles(c.app).size(), c.matches ? 1u : 0u) << c.what;
    }
    // An empty identifier listed exactly matches apps without one.
    EXPECT_TRUE(profile("e", {{""}, {}, {}}).matches(app("X", std::nullopt, "/Applications/X.app")));
}

// The signal is trimmed of spaces and newlines and lowercased, then compared with exact
// identifiers and prefixes only; acme's name fragment agent never matches, and gamma, with an
// empty match, matches nothing.
TEST(VendorProfileRegistryTest, IdentifierSignalUsesIdentifiersOnly) {
    const VendorProfileRegistry registry({profile("acme", {{"com.acme.agent"}, {}, {"agent"}}),
                                          profile("beta", {{}, {"com.acme."}, {}}), profile("gamma")});
    const auto ids = [](const std::vector<VendorProfile>& ps) {
        std::vector<std::string> out;
        for (const auto& p : ps) out.push_back(p.id);
        return out;
    };
    EXPECT_EQ(ids(registry.matchingProfilesForIdentifierSignal("  Com.Acme.Agent \n")),
              (std::vector<std::string>{"acme", "beta"}));
    EXPECT_EQ(ids(registry.matchingProfilesForIdentifierSignal("com.acme.other")), (std::vector<std::string>{"beta"}));
    EXPECT_TRUE(registry.matchingProfilesForIdentifierSignal("   ").empty());
    EXPECT_TRUE(registry.matchingProfilesForIdentifierSignal("agent").empty());
}

// Each profile is listed once per call. acme, hit by identifier, is reported with the identifier
// reason; other is found only through its path pattern, matched here against the upper-case
// ORG.OTHER file name. Blank paths with no identifiers give an empty result, and reason names
// parse only in their exact spelling.
TEST(VendorProfileRegistryTest, LaunchdMatchesByIdentifierBeforePath) {
    const auto acme = profile("acme", {{"com.acme.sync"}, {}, {}},
                              {definition(ArtifactKind::launchAgent, {"~/Library/LaunchAgents/com.acme.*.plist"})});
    const auto other = profile("other", {{}, {"org.other."}, {}},
                               {definition(ArtifactKind::launchDaemon, {"/Library/LaunchDaemons/org.other.*"})});
    const VendorProfileRegistry registry({acme, other});
    const URL home("/Users/ann", true);

    auto both = registry.matchingProfilesForLaunchdSignals(
        {"com.acme.sync"}, {"/Users/Ann/Library/LaunchAgents/./com.acme.sync.plist"}, home);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].profile.id, "acme");
    EXPECT_EQ(both[0].reason, VendorProfileLaunchdMatchReason::identifier);

    auto byPath = registry.matchingProfilesForLaunchdSignals(
        {"", "com.unrelated"}, {"/Library/LaunchDaemons/ORG.OTHER.helper.plist"}, home);
    ASSERT_EQ(byPath.size(), 1u);
    EXPECT_EQ(byPath[0].profile.id, "other");
    EXPECT_EQ(byPath[0].reason, VendorProfileLaunchdMatchReason::path);

    EXPECT_TRUE(registry.matchingProfilesForLaunchdSignals({}, {"", "   ", "\n"}, home).empty());
    EXPECT_EQ(fromString<VendorProfileLaunchdMatchReason>("path"), VendorProfileLaunchdMatchReason::path);
    EXPECT_FALSE(fromString<VendorProfileLaunchdMatchReason>("Path").has_value());
}

// Eight threads ask for the shared registry at once; all must see one address, it must hold
// profiles, and a later call must return the same object.
TEST(VendorProfileRegistryTest, SharedDefaultIsBuiltOnceForAllThreads) {
    std::vector<const VendorProfileRegistry*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &VendorProfileRegistry::sharedDefault(); });
    }
    for (auto& t : threads) t.join();
    for (const auto* r : seen) EXPECT_EQ(r, seen[0]);
    EXPECT_FALSE(seen[0]->profiles().empty());
    EXPECT_EQ(&VendorProfileRegistry::sharedDefault(), seen[0]);
}

}  // namespace
}  // namespace pelko
