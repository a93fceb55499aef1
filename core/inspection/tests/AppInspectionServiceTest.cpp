/*
 * Exercises AppInspectionService end to end and through its static list operations: the phase
 * sequence each option set yields, replacing findings with kernel extensions, vendor-match
 * pruning, merging by id, keeping each path in one finding and filling sizes. Fixtures build a
 * temporary macOS-like root, one app with an uninstaller, caches, preferences, a related container
 * and a launch agent, and two browser channels installed together, then check the full findings,
 * cancellation during sizing, a hung codesign and which registry each layer uses.
 */
#include "core/inspection/AppInspectionService.hpp"
#include "core/inspection/ArtifactByteTotal.hpp"

#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include <signal.h>

namespace pelko {
namespace {

using Phase = AppInspectionPhase;
using Options = AppInspectionService::Options;
using Strings = std::vector<std::string>;

// A reference to the service's own option set, so the expected phase sequences follow any change
// to it.
constexpr const Options& commandLineOptions = AppInspectionService::commandLineOptions;

// Turns every optional phase off, including sizing, leaving the uninstallers, entitlements,
// artifacts, deepInspector and finalize phases.
constexpr Options noOptionalPhases{.includeHeuristicSearch = false,
                                   .heuristicMaxDepth = 4,
                                   .heuristicMaxResults = 150,
                                   .includeDocumentsHeuristicSearch = false,
                                   .documentsHeuristicMaxDepth = 3,
                                   .documentsHeuristicMaxResults = 40,
                                   .includeVendorHeuristics = false,
                                   .includeSystemArtifacts = false,
                                   .includeSystemHeuristicSearch = false,
                                   .includeGroupContainers = false,
                                   .includeLaunchd = false,
                                   .includeReceipts = false,
                                   .includeKernelExtensions = false,
                                   .computeArtifactSizes = false};

// The production service built on a default-constructed registry, unless a test passes its own.
AppInspectionService makeService(const VendorProfileRegistry& registry = VendorProfileRegistry()) {
    return AppInspectionService::production(registry);
}

// A finding with folder URLs for `paths`, rebuildable data and safe risk, in user scope unless
// another scope is given; tests change these fields afterwards when a case needs to.
Artifact finding(ArtifactKind kind, Strings paths, double confidence, std::string title = "Item",
                 std::optional<std::string> explanation = std::nullopt, ArtifactScope scope = ArtifactScope::user) {
    auto urls = testing::folderURLs(paths);
    return Artifact(kind, ArtifactDataClass::rebuildable, scope, std::move(urls), std::nullopt, RiskLevel::safe,
                    std::nullopt, confidence, std::nullopt, std::move(title), std::move(explanation));
}

Strings titles(const std::vector<Artifact>& artifacts) {
    Strings out;
    for (const auto& a : artifacts) out.push_back(a.title);
    return out;
}

const Artifact* titled(const std::vector<Artifact>& artifacts, std::string_view title) {
    for (const auto& a : artifacts)
        if (a.title == title) return &a;
    return nullptr;
}

TEST(AppInspectionServiceTest, PhaseNamesAndSequences) {
    // Each phase's name must parse back to the same phase, and "Finalize" with a capital letter
    // parses to no phase.
    for (Phase phase : allCases<Phase>()) EXPECT_EQ(fromString<Phase>(toString(phase)), phase);
    EXPECT_EQ(fromString<Phase>("Finalize"), std::nullopt);

    const auto all = allCases<Phase>();
    // The command-line options plus the documents heuristic search are expected to produce every
    // phase, in the order allCases gives them.
    Options everything = commandLineOptions;
    everything.includeDocumentsHeuristicSearch = true;
    struct Case {
        Options options;
        std::vector<Phase> phases;
    } cases[] = {
        {noOptionalPhases, {Phase::uninstallers, Phase::entitlements, Phase::artifacts, Phase::deepInspector, Phase::finalize}},
        {commandLineOptions,
         {Phase::uninstallers, Phase::entitlements, Phase::artifacts, Phase::launchd, Phase::receipts,
          Phase::deepInspector, Phase::kernelExtensions, Phase::finalize}},
        {everything, {all.begin(), all.end()}},
    };
    for (const auto& c : cases) EXPECT_EQ(AppInspectionService::phaseSequence(c.options), c.phases);
}

TEST(AppInspectionServiceTest, KernelExtensionsReplaceFindingsAtTheirPaths) {
    // The second path standardizes to the extension's path, so the whole "x" finding is replaced,
    // its other path "/B" included.
    std::vector<Artifact> artifacts{finding(ArtifactKind::cache, {"/A"}, 0.9, "a"),
                                    finding(ArtifactKind::unknown, {"/Library/Extensions/./X.kext", "/B"}, 0.5, "x"),
                                    finding(ArtifactKind::logs, {"/C"}, 0.9, "c")};
    const auto unchanged = artifacts;
    // An empty list of extensions must leave the findings exactly as they were.
    AppInspectionService::replaceWithKernelExtensions(artifacts, {});
    EXPECT_EQ(artifacts, unchanged);

    AppInspectionService::replaceWithKernelExtensions(
        artifacts, {finding(ArtifactKind::kernelExtension, {"/Library/Extensions/X.kext"}, 0.75, "kext")});
    // Untouched findings keep their order and the extension's finding is appended after them.
    EXPECT_EQ(titles(artifacts), (Strings{"a", "c", "kext"}));
}

TEST(AppInspectionServiceTest, VendorMatchPruningDropsOnlyWeakRelatedFindings) {
    // The strong anchor: "/x/App" at 0.8, which is at least the 0.55 the last check below needs.
    const Artifact anchor = finding(ArtifactKind::applicationSupport, {"/x/App"}, 0.8, "anchor");
    // Despite its 0.9, this one reads as a guess by its title and so anchors nothing, as the last
    // case of the table shows.
    const Artifact weakAnchor = finding(ArtifactKind::cache, {"/y/Weak"}, 0.9, "Heuristic match");
    struct Case {
        const char* what;
        Artifact artifact;
        bool dropped;
    } cases[] = {
        {"weak without URLs", finding(ArtifactKind::unknown, {}, 0.44, "Heuristic item"), true},
        {"at the threshold", finding(ArtifactKind::unknown, {}, 0.45, "Heuristic item"), false},
        {"inside the anchor", finding(ArtifactKind::cache, {"/x/App/Cache"}, 0.3, "t", "Found by best effort"), true},
        {"folder holding the anchor", finding(ArtifactKind::cache, {"/x"}, 0.3, "t", "unverified guess"), true},
        {"shared name prefix only", finding(ArtifactKind::cache, {"/x/AppHelper"}, 0.3, "Heuristic"), false},
        {"the root folder, which holds every anchor", finding(ArtifactKind::cache, {"/"}, 0.3, "Heuristic"), true},
        {"one path unrelated", finding(ArtifactKind::cache, {"/x/App/a", "/z"}, 0.3, "Heuristic"), false},
        {"not weak", finding(ArtifactKind::cache, {"/x/App/b"}, 0.3, "plain"), false},
        {"weak anchors anchor nothing", finding(ArtifactKind::cache, {"/y/Weak/a"}, 0.3, "Heuristic"), false},
    };
    for (const auto& c : cases) {
        const std::vector<Artifact> list{anchor, weakAnchor, c.artifact};
        // With pruning on, a dropped case leaves only the two anchors; with it off, the list must
        // come back unchanged.
        EXPECT_EQ(AppInspectionService::prunedForVendorMatch(list, true).size(), c.dropped ? 2u : 3u) << c.what;
        EXPECT_EQ(AppInspectionService::prunedForVendorMatch(list, false), list) << c.what;
    }
    // Strong findings under 0.55 are no anchors, so nothing is pruned.
    const std::vector<Artifact> noAnchor{finding(ArtifactKind::cache, {"/x/App"}, 0.54, "plain"),
                                         finding(ArtifactKind::cache, {}, 0.1, "Heuristic")};
    EXPECT_EQ(AppInspectionService::prunedForVendorMatch(noAnchor, true), noAnchor);
}

TEST(AppInspectionServiceTest, MergeKeepsFirstPositionAndPrefersTheBetterFinding) {
    ArtifactRiskMetadata reversibleOnly;
    reversibleOnly.reversible = true;
    ArtifactRiskMetadata blank;
    // Metadata holding only whitespace counts as no metadata at all.
    blank.userImpact = "   ";

    Artifact plain = finding(ArtifactKind::cache, {"/a"}, 0.9, "first");
    Artifact withMetadata = finding(ArtifactKind::cache, {"/a"}, 0.5, "metadata");
    withMetadata.riskMetadata = reversibleOnly;
    Artifact blankMetadata = finding(ArtifactKind::cache, {"/a"}, 0.5, "blank metadata");
    blankMetadata.riskMetadata = blank;
    const Artifact other = finding(ArtifactKind::logs, {"/b"}, 0.5, "other");

    struct Case {
        const char* what;
        std::vector<Artifact> list;
        Strings titles;
    } cases[] = {
        {"metadata wins over a higher value", {plain, other, withMetadata}, {"metadata", "other"}},
        {"blank metadata is not meaningful", {blankMetadata, other, plain}, {"first", "other"}},
        {"higher attribution", {finding(ArtifactKind::cache, {"/a"}, 0.5, "low"), finding(ArtifactKind::cache, {"/a"}, 0.6, "high")}, {"high"}},
        {"equal keeps the first", {finding(ArtifactKind::cache, {"/a"}, 0.5, "e", "x"), finding(ArtifactKind::cache, {"/a"}, 0.5, "n", "y")}, {"e"}},
        {"equal, only the later explained", {finding(ArtifactKind::cache, {"/a"}, 0.5, "e"), finding(ArtifactKind::cache, {"/a"}, 0.5, "n", "y")}, {"n"}},
        {"other scope is another id", {finding(ArtifactKind::cache, {"/a"}, 0.5, "u"), finding(ArtifactKind::cache, {"/a"}, 0.9, "s", std::nullopt, ArtifactScope::system)}, {"u", "s"}},
    };
    // Each list merges into one finding per id, kept at the position where that id first appeared.
    for (const auto& c : cases) EXPECT_EQ(titles(AppInspectionService::mergedByID(c.list)), c.titles) << c.what;

    // The breakdown's attribution decides where present.
    Artifact scoredLow = finding(ArtifactKind::cache, {"/a"}, 0.95, "scored low");
    // The breakdown's attribution of 0.2 outranks the raw confidence of 0.95, so the 0.5 finding
    // wins.
    scoredLow.confidenceBreakdown = ArtifactConfidenceBreakdown{.attribution = 0.2};
    EXPECT_EQ(titles(AppInspectionService::mergedByID({scoredLow, finding(ArtifactKind::cache, {"/a"}, 0.5, "raw")})),
              Strings{"raw"});
}

TEST(AppInspectionServiceTest, EachPathStaysInOneFinding) {
    const auto with = [](Artifact a, RiskLevel risk, ArtifactScope scope = ArtifactScope::user) {
        a.riskLevel = risk;
        a.scope = scope;
        // The id is derived from kind, scope and URLs, so it must be recomputed after the scope
        // changes.
        a.id = Artifact::makeID(a.kind, a.scope, a.urls);
        return a;
    };
    using enum ArtifactKind;
    using enum RiskLevel;
    struct Case {
        const char* what;
        std::vector<Artifact> list;
        std::vector<std::pair<std::string, Strings>> kept;  ///< title and paths, in order
    } cases[] = {
        {"higher risk keeps the path",
         {with(finding(cache, {"/p"}, 0.9, "a"), safe), with(finding(logs, {"/p", "/q"}, 0.5, "b"), caution)},
         {{"b", {"/p", "/q"}}}},
        {"then higher attribution; the other keeps its remaining path",
         {finding(cache, {"/p", "/q"}, 0.5, "a"), finding(logs, {"/p"}, 0.6, "b")},
         {{"a", {"/q"}}, {"b", {"/p"}}}},
        {"then system scope",
         {finding(cache, {"/p"}, 0.5, "a"), with(finding(logs, {"/p"}, 0.5, "b"), safe, ArtifactScope::system)},
         {{"b", {"/p"}}}},
        {"then the launch daemon over the launch agent",
         {finding(launchAgent, {"/h"}, 0.7, "agent"), finding(launchDaemon, {"/h"}, 0.7, "daemon")},
         {{"daemon", {"/h"}}}},
        {"then the earlier kind",
         {finding(logs, {"/p"}, 0.5, "a"), finding(cache, {"/p"}, 0.5, "b")},
         {{"b", {"/p"}}}},
        {"then the earlier finding",
         {finding(cache, {"/p"}, 0.5, "a"), finding(cache, {"/p"}, 0.5, "b")},
         {{"a", {"/p"}}}},
        {"findings without paths stay",
         {finding(receipt, {}, 0.5, "r1"), finding(receipt, {}, 0.5, "r2"), finding(cache, {"/p"}, 0.5, "c")},
         {{"r1", {}}, {"r2", {}}, {"c", {"/p"}}}},
    };
    for (const auto& c : cases) {
        const auto out = AppInspectionService::listingEachPathOnce(c.list);
        std::vector<std::pair<std::string, Strings>> kept;
        for (const auto& a : out) {
            kept.emplace_back(a.title, testing::pathsOf(a.urls));
            // Every finding that comes out, trimmed or not, must carry the id of its final kind,
            // scope and URLs.
            EXPECT_EQ(a.id, Artifact::makeID(a.kind, a.scope, a.urls)) << c.what;
        }
        EXPECT_EQ(kept, c.kept) << c.what;
    }

    // A finding that lost a path is measured again; one that kept all keeps its size.
    Artifact shrunk = finding(cache, {"/p", "/q"}, 0.5, "shrunk");
    shrunk.size = SizeInfo{10, 10};
    Artifact whole = finding(logs, {"/p"}, 0.9, "whole");
    whole.size = SizeInfo{4, 4};
    const auto out = AppInspectionService::listingEachPathOnce({shrunk, whole});
    ASSERT_EQ(out.size(), 2u);
    // "shrunk" lost "/p" to the higher-attribution "whole", so its size is cleared for measuring
    // again; "whole" keeps its {4, 4}.
    EXPECT_EQ(out[0].size, std::nullopt);
    EXPECT_EQ(out[1].size, (SizeInfo{4, 4}));
}

TEST(AppInspectionServiceTest, MissingSizesAreFilledFromDisk) {
    testing::MacRoot root({.home = "/Users/u"});
    root.createFileOfSize("/Users/u/data/one", 8192);
    root.createFileOfSize("/Users/u/data/two", 4096);
    Artifact sized = finding(ArtifactKind::cache, {"/Users/u/data/one"}, 0.9, "sized");
    sized.size = SizeInfo{1, 2};
    std::vector<Artifact> artifacts{
        sized,
        finding(ArtifactKind::cache, {"/Users/u/data/one", "/Users/u/data/two", "/Users/u/gone"}, 0.9, "two files"),
        finding(ArtifactKind::receipt, {}, 0.5, "receipt"),
    };
    // Only missing sizes are filled: the first keeps {1, 2}, the second adds the two files while
    // the missing "/Users/u/gone" adds nothing, and the receipt, with no URLs, gets {0, 0}.
    AppInspectionService::fillMissingSizes(artifacts, FileSizeCalculator());
    EXPECT_EQ(artifacts[0].size, (SizeInfo{1, 2}));
    ASSERT_TRUE(artifacts[1].size.has_value());
    EXPECT_EQ(artifacts[1].size->logicalBytes, 8192 + 4096);
    // Allocated bytes may round up to whole blocks, so only a lower bound is checked.
    EXPECT_GE(artifacts[1].size->allocatedBytes, 8192 + 4096);
    EXPECT_EQ(artifacts[2].size, (SizeInfo{0, 0}));
}

/// The temp root of the command line's example: Star Forge with an uninstaller beside it, a cache,
/// preferences, a helper's container and a launch agent naming a privileged helper.
struct StarForge {
    testing::MacRoot root{{.home = "/Users/u"}};
    const std::string appPath = "/Users/u/Applications/Star Forge.app";
    AppEntity app{.name = "Star Forge", .bundleID = "com.example.StarForge", .bundleURL = URL::folder(appPath)};

    StarForge() {
        testing::makeApp(root, {.path = appPath, .bundleIdentifier = "com.example.StarForge", .name = "Star Forge",
                                .executable = "StarForge"});
        root.createDirectory("/Users/u/Applications/Star Forge Uninstaller.app");
        // Beside the app, but the denylist refuses this name, so exactly one uninstaller is
        // expected.
        root.createDirectory("/Users/u/Applications/AppCleaner Uninstaller.app");
        root.createFileOfSize("/Users/u/Library/Caches/com.example.StarForge/blob", 10240);
        root.createFile("/Users/u/Library/Preferences/com.example.StarForge.plist", "<plist/>");
        // Named after a longer identifier than the app's, which the expected "Related Container"
        // finding covers.
        root.createDirectory("/Users/u/Library/Containers/com.example.StarForgeHelper");
        const plist::Value job(plist::Value::Dictionary{
            {"Label", "com.example.StarForge.agent"},
            {"ProgramArguments",
             plist::Value::Array{"/Library/PrivilegedHelperTools/com.example.StarForge.helper", "--run"}}});
        // The label contains the bundle identifier, so the job matches directly; its argument
        // names a privileged helper that is never created.
        root.createFile("/Users/u/Library/LaunchAgents/com.example.StarForge.agent.plist", *plist::writeXML(job));
    }
};

TEST(AppInspectionServiceTest, CommandLineInspectionOfStarForge) {
    StarForge f;
    std::vector<Phase> seen;
    const AppInspection inspection =
        makeService().inspect(f.app, commandLineOptions, [&](Phase phase) { seen.push_back(phase); });
    EXPECT_EQ(seen, AppInspectionService::phaseSequence(commandLineOptions));
    EXPECT_EQ(inspection.app, f.app);

    ASSERT_EQ(inspection.uninstallers.size(), 1u);
    EXPECT_EQ(inspection.uninstallers[0].name, "Star Forge Uninstaller.app");
    EXPECT_EQ(inspection.uninstallers[0].kind, UninstallerKind::app);
    // Found beside the bundle at 0.9, plus 0.05 because its normalized name contains "uninstall".
    EXPECT_NEAR(inspection.uninstallers[0].confidence, 0.95, 1e-12);

    const auto& artifacts = inspection.artifacts;
    ASSERT_EQ(artifacts.size(), 6u) << ::testing::PrintToString(titles(artifacts));
    struct Expected {
        const char* title;
        ArtifactKind kind;
        ArtifactScope scope;
        ArtifactDataClass dataClass;
        RiskLevel risk;
        double confidence;
        Strings paths;
    } expected[] = {
        {"App", ArtifactKind::appBundle, ArtifactScope::user, ArtifactDataClass::app, RiskLevel::safe, 1.0,
         {f.appPath}},
        {"Cache", ArtifactKind::cache, ArtifactScope::user, ArtifactDataClass::rebuildable, RiskLevel::safe, 0.97,
         {"/Users/u/Library/Caches/com.example.StarForge"}},
        {"Preferences", ArtifactKind::preferences, ArtifactScope::user, ArtifactDataClass::configuration,
         RiskLevel::caution, 0.97, {"/Users/u/Library/Preferences/com.example.StarForge.plist"}},
        {"Related Container (com.example.StarForgeHelper)", ArtifactKind::container, ArtifactScope::user,
         ArtifactDataClass::userData, RiskLevel::caution, 0.90, {"/Users/u/Library/Containers/com.example.StarForgeHelper"}},
        {"launchd: com.example.StarForge.agent", ArtifactKind::launchAgent, ArtifactScope::user,
         ArtifactDataClass::configuration, RiskLevel::caution, 0.73,
         {"/Users/u/Library/LaunchAgents/com.example.StarForge.agent.plist"}},
        {"launchd helper: com.example.StarForge.helper", ArtifactKind::launchAgent, ArtifactScope::system,
         ArtifactDataClass::app, RiskLevel::caution, 0.72,
         {"/Library/PrivilegedHelperTools/com.example.StarForge.helper"}},
    };
    for (const auto& e : expected) {
        const Artifact* a = titled(artifacts, e.title);
        ASSERT_NE(a, nullptr) << e.title;
        EXPECT_EQ(a->kind, e.kind) << e.title;
        EXPECT_EQ(a->scope, e.scope) << e.title;
        EXPECT_EQ(a->dataClass, e.dataClass) << e.title;
        EXPECT_EQ(a->riskLevel, e.risk) << e.title;
        EXPECT_NEAR(a->confidence, e.confidence, 1e-9) << e.title;
        ASSERT_TRUE(a->confidenceBreakdown.has_value()) << e.title;
        // Each confidence must equal the breakdown's attribution.
        EXPECT_EQ(a->confidence, a->confidenceBreakdown->attribution) << e.title;
        EXPECT_EQ(testing::pathsOf(a->urls), e.paths) << e.title;
        EXPECT_TRUE(a->size.has_value()) << e.title;
    }
    EXPECT_GE(titled(artifacts, "Cache")->size->logicalBytes, 10240);
    // The helper path does not exist in the root, so its measured size is zero.
    EXPECT_EQ(titled(artifacts, "launchd helper: com.example.StarForge.helper")->size, (SizeInfo{0, 0}));
    EXPECT_EQ(titled(artifacts, "launchd: com.example.StarForge.agent")->explanation,
              "launchd job belongs to the app (label/program matches the bundle ID).");
}

TEST(AppInspectionServiceTest, AHelperRunByAnAgentAndADaemonIsListedOnce) {
    StarForge f;
    const std::string helper = "/Library/PrivilegedHelperTools/com.example.StarForge.helper";
    f.root.createFileOfSize(helper, 20000);
    const plist::Value job(plist::Value::Dictionary{{"Label", "com.example.StarForge.daemon"},
                                                     {"ProgramArguments", plist::Value::Array{helper}}});
    // A system daemon running the same helper the fixture's agent names, so two launchd findings
    // name one path.
    f.root.createFile("/Library/LaunchDaemons/com.example.StarForge.daemon.plist", *plist::writeXML(job));

    const auto artifacts = makeService().inspect(f.app, commandLineOptions).artifacts;
    std::vector<const Artifact*> naming;
    std::int64_t rows = 0;
    for (const auto& a : artifacts) {
        const auto paths = testing::pathsOf(a.urls);
        if (std::find(paths.begin(), paths.end(), helper) != paths.end()) naming.push_back(&a);
        ASSERT_TRUE(a.size.has_value()) << a.title;
        rows += a.size->allocatedBytes;
    }
    ASSERT_EQ(naming.size(), 1u) << ::testing::PrintToString(titles(artifacts));
    // Of the agent and the daemon naming the helper, the daemon's finding keeps the path.
    EXPECT_EQ(naming[0]->kind, ArtifactKind::launchDaemon);
    EXPECT_GE(naming[0]->size->logicalBytes, 20000);
    // The per-finding allocated sizes add up to the total that counts each path once, so no size
    // is counted twice.
    EXPECT_EQ(rows, allocatedBytesCountingOnce(artifacts, FileSizeCalculator()));
}

/// Sizing is the long part of an inspection: a task cancelled while the scanner sizes its findings
/// or while finalize sizes the rest stops there instead of walking on.
TEST(AppInspectionServiceTest, CancellationDuringSizingStopsTheInspection) {
    struct Case {
        const char* name;
        Phase cancelAt;
    };
    const Case cases[] = {{"scanner sizing", Phase::artifacts}, {"finalize sizing", Phase::finalize}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StarForge f;
        // More entries than a walk reads between two looks at the task, in the cache the scanner
        // sizes and in the helper finalize sizes.
        for (int i = 0; i < 2100; ++i) {
            f.root.createFile("/Users/u/Library/Caches/com.example.StarForge/f" + std::to_string(i), "x");
            // The helper path becomes a folder here; helper paths under PrivilegedHelperTools are
            // cut to this first component, so finalize sizes the whole folder.
            f.root.createFile("/Library/PrivilegedHelperTools/com.example.StarForge.helper/f" + std::to_string(i), "x");
        }
        const auto token = platform::CancellationToken::make();
        // Makes the token current for the inspection; cancelling it from the phase callback must
        // surface as a CancellationError.
        platform::ScopedCurrentCancellation current(token);
        EXPECT_THROW(makeService().inspect(f.app, commandLineOptions,
                                           [&](Phase phase) {
                                               if (phase == c.cancelAt) token.cancel();
                                           }),
                     platform::CancellationError);
    }
}

TEST(AppInspectionServiceTest, EntitlementsAreReadOnlyForGroupContainers) {
    StarForge f;
    // A codesign that logs its calls and declares one application group.
    f.root.createTool("/usr/bin/codesign", R"(echo called >> "$(dirname "$0")/../../tmp/codesign.log"
cat <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>com.apple.security.application-groups</key><array><string>group.com.example.forge</string></array></dict></plist>
EOF)");
    f.root.createDirectory("/Users/u/Library/Group Containers/group.com.example.forge");

    std::vector<Phase> seen;
    // Group containers are off, so codesign must never run, leaving no log.
    const auto without = makeService().inspect(f.app, noOptionalPhases, [&](Phase phase) { seen.push_back(phase); });
    EXPECT_EQ(seen, AppInspectionService::phaseSequence(noOptionalPhases));
    EXPECT_FALSE(fs::exists("/tmp/codesign.log"));
    EXPECT_EQ(titled(without.artifacts, "Group Container (group.com.example.forge)"), nullptr);
    // Sizes stay off in the scanner and in finalize.
    for (const auto& a : without.artifacts) EXPECT_FALSE(a.size.has_value()) << a.title;

    Options withGroups = noOptionalPhases;
    withGroups.includeGroupContainers = true;
    const auto with = makeService().inspect(f.app, withGroups);
    EXPECT_TRUE(fs::exists("/tmp/codesign.log"));
    EXPECT_NE(titled(with.artifacts, "Group Container (group.com.example.forge)"), nullptr);
}

/// A codesign that never ends holds the inspection no longer than the entitlements reader's
/// deadline: the rest of the inspection comes back and the tool is not left running.
TEST(AppInspectionServiceTest, AHungCodesignDoesNotHoldTheInspectionPastItsDeadline) {
    using namespace std::chrono_literals;
    StarForge f;
    f.root.createTool("/usr/bin/codesign", f.root.recordPidLine("/tmp/codesign.pid") + "exec sleep 60");
    auto service = makeService();
    // The reader gives up after 300 ms and then waits a little longer for the tool to stop and its
    // output to drain.
    service.entitlementsReader = EntitlementsReader({.timeout = 300ms, .terminationGrace = 100ms, .drainLimit = 100ms});
    Options withGroups = noOptionalPhases;
    withGroups.includeGroupContainers = true;

    const auto started = std::chrono::steady_clock::now();
    const auto inspection = service.inspect(f.app, withGroups);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_GE(elapsed, 300ms);
    // Generous for a loaded machine, and far below the 60 s the tool would take.
    EXPECT_LT(elapsed, 10s);
    EXPECT_NE(titled(inspection.artifacts, "Preferences"), nullptr);
    // On a loaded machine the tool may be stopped before it wrote its id.
    const auto tool = f.root.recordedPid("/tmp/codesign.pid");
    if (!tool) return;
    errno = 0;
    // Signal 0 only probes the process; failing with ESRCH means no such process exists any more.
    EXPECT_EQ(::kill(*tool, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(AppInspectionServiceTest, VendorLayerAndKernelExtensionsUseTheServiceRegistry) {
    StarForge f;
    f.root.createDirectory("/Users/u/Library/Application Support/StarForgeVendor");
    testing::makeApp(f.root, {.path = "/Library/Extensions/StarForgeDriver.kext", .bundleIdentifier = "com.forge.driver"});
    // The label does not contain the app's bundle identifier, so this job could only be listed
    // through a vendor match.
    f.root.createFile("/Library/LaunchDaemons/com.example.forge.sync.plist",
                      *plist::writeXML(plist::Value(plist::Value::Dictionary{{"Label", "com.example.forge.sync"}})));
    // A support folder and a kernel-extension pattern, both owned by a profile whose prefixes
    // match the app's identifier.
    auto support = vendortest::definition(ArtifactKind::applicationSupport,
                                          {"~/Library/Application Support/StarForgeVendor"});
    auto driver = vendortest::definition(ArtifactKind::unknown, {"/Library/Extensions/StarForge*.kext"},
                                         ArtifactDataClass::configuration, RiskLevel::caution, "Driver Folder");
    const VendorProfileRegistry registry(
        {vendortest::profile("forge", {.bundleIDPrefixes = {"com.example.star", "com.example.forge"}}, {support, driver})});

    Options options = noOptionalPhases;
    options.includeKernelExtensions = true;
    options.includeLaunchd = true;
    const auto inspection = makeService(registry).inspect(f.app, options);
    const Artifact* vendor = titled(inspection.artifacts, "Acme Item");
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->explanation, "Acme data.\n\nSource: Layer C (Vendor Inspector)");
    // The extension's own finding replaces the vendor layer's finding at its path.
    EXPECT_EQ(titled(inspection.artifacts, "Driver Folder"), nullptr);
    const Artifact* extension = titled(inspection.artifacts, "Kernel Extension: StarForgeDriver");
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->explanation, "Curated metadata: forge");
    // Launchd jobs are matched against the process-wide catalog, not this registry.
    EXPECT_EQ(titled(inspection.artifacts, "launchd: com.example.forge.sync"), nullptr);
    EXPECT_NE(titled(inspection.artifacts, "launchd: com.example.StarForge.agent"), nullptr);
}

/// Whether a finding not marked shared names the item, something inside it or a folder holding it.
bool offersItem(const std::vector<Artifact>& artifacts, const std::string& item) {
    // A path counts in either direction: the item itself, a path inside it, or a folder that holds
    // it.
    return std::any_of(artifacts.begin(), artifacts.end(), [&](const Artifact& a) {
        return a.dataClass != ArtifactDataClass::shared && std::any_of(a.urls.begin(), a.urls.end(), [&](const URL& u) {
                   const std::string p = u.standardizedFileURL().path();
                   return fs::isSameOrDescendant(p, item) || fs::isSameOrDescendant(item, p);
               });
    });
}

/// The stable channel of a browser and its Canary channel, both installed, each with its profile
/// folder, cache folders, preferences, saved state and web storage.
struct ChromeAndCanary {
    testing::MacRoot root{{.home = "/Users/u"}};
    const std::string lib = "/Users/u/Library/";
    Strings stableItems{lib + "Application Support/Google/Chrome", lib + "Caches/Google/Chrome",
                        lib + "Caches/com.google.Chrome", lib + "Preferences/com.google.Chrome.plist",
                        lib + "Saved Application State/com.google.Chrome.savedState",
                        lib + "HTTPStorages/com.google.Chrome"};
    Strings canaryItems{lib + "Application Support/Google/Chrome Canary", lib + "Caches/Google/Chrome Canary",
                        lib + "Caches/com.google.Chrome.canary", lib + "Preferences/com.google.Chrome.canary.plist",
                        lib + "Saved Application State/com.google.Chrome.canary.savedState",
                        lib + "HTTPStorages/com.google.Chrome.canary"};
    AppEntity stable{.name = "Google Chrome",
                     .bundleID = "com.google.Chrome",
                     .bundleURL = URL::folder("/Applications/Google Chrome.app")};
    AppEntity canary{.name = "Google Chrome Canary",
                     .bundleID = "com.google.Chrome.canary",
                     .bundleURL = URL::folder("/Applications/Google Chrome Canary.app")};

    ChromeAndCanary() {
        testing::makeApp(root, {.path = stable.bundleURL.path(), .bundleIdentifier = *stable.bundleID});
        testing::makeApp(root, {.path = canary.bundleURL.path(), .bundleIdentifier = *canary.bundleID});
        for (const auto& items : {stableItems, canaryItems}) {
            for (const auto& item : items) {
                if (fs::pathExtension(item) == "plist") {
                    root.createFile(item, "<plist/>");
                } else {
                    root.createFileOfSize(item + "/Default/History", 4096);
                }
            }
        }
    }
};

TEST(AppInspectionServiceTest, InstalledBrowserChannelsOfferOnlyTheirOwnData) {
    ChromeAndCanary f;
    // The default registry, so vendor-profile findings may appear alongside the identifier-based
    // ones.
    const AppInspectionService service = makeService(VendorProfileRegistry::loadDefault());
    const Options options = commandLineOptions;
    struct Case {
        const char* what;
        const AppEntity& app;
        const Strings& own;
        const Strings& other;
    } cases[] = {{"stable", f.stable, f.stableItems, f.canaryItems}, {"canary", f.canary, f.canaryItems, f.stableItems}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto artifacts = service.inspect(c.app, options).artifacts;
        // Only a finding marked shared (a vendor folder both channels keep data in) may hold the other's.
        for (const auto& item : c.own) EXPECT_TRUE(offersItem(artifacts, item)) << item;
        // The other channel's identifier begins with the stable one's, so without the sibling
        // check the stable channel's identifier rules would also claim the Canary items.
        for (const auto& item : c.other) EXPECT_FALSE(offersItem(artifacts, item)) << item;
        for (const auto& a : artifacts) {
            if (a.dataClass == ArtifactDataClass::shared) {
                // A finding shared by both channels must carry the highest risk level.
                EXPECT_EQ(a.riskLevel, RiskLevel::danger) << a.title;
            }
        }
    }
}

}  // namespace
}  // namespace pelko
