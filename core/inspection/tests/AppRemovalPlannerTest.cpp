/*
 * Checks AppRemovalPlanner with a test root whose home is /Users/ann. It covers which findings
 * each cleanup mode selects by default, and how buildPreview turns a selection into ordered
 * operations, warnings and a byte estimate. Tests build an AppInspection or an explicit artifact
 * list, usually passing it through ConfidenceScoringService by way of scored(). They then compare
 * the plan's operations through describe(), which reduces each one to its type, paths and
 * reversible and admin flags. The expected plans fix the operation order, the split of paths
 * between Trash (outside home) and Quarantine (inside home), the dropping of nested or repeated
 * paths, and the confidence bars for uninstallers and warnings.
 */
#include "core/inspection/AppRemovalPlanner.hpp"

#include "core/inspection/ConfidenceScoringService.hpp"
#include "system/measurement/tests/OnDiskSizes.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Op = RemovalOperationType;
using Mode = AppCleanupMode;

// Compact description of one finding, so a test table can list artifacts in one line each.
// Findings without a title fall back to "Item"; in the sample, the launch daemon and the receipt
// both do.
struct Spec {
    ArtifactKind kind;
    ArtifactDataClass dataClass;
    ArtifactScope scope;
    std::vector<std::string> paths;
    RiskLevel risk;
    double confidence;
    // A single value fills both numbers of SizeInfo; when it is empty, the artifact carries no
    // size at all.
    std::optional<std::int64_t> allocated;
    std::string title = "Item";
};

// Builds the artifact and runs it through the real scorer, so expectations reflect whatever the
// scorer adds rather than the raw Spec values alone.
Artifact scored(const Spec& s) {
    std::vector<URL> urls;
    for (const auto& p : s.paths) urls.emplace_back(p, false);
    std::optional<SizeInfo> size;
    if (s.allocated) size = SizeInfo{*s.allocated, *s.allocated};
    return ConfidenceScoringService().score(
        Artifact(s.kind, s.dataClass, s.scope, urls, size, s.risk, std::nullopt, s.confidence, std::nullopt, s.title,
                 std::nullopt));
}

// Every candidate shares the name, kind and location, so a test varies only the path and the
// confidence that drives the recommendation.
UninstallerCandidate uninstaller(std::string path, double confidence) {
    return UninstallerCandidate{URL::folder(path), "Uninstall", UninstallerKind::app, UninstallerLocation::nearby,
                                confidence};
}

using A = ArtifactKind;
using D = ArtifactDataClass;
using S = ArtifactScope;
using R = RiskLevel;

// An app with one finding of each sort the planner tells apart. The home is /Users/ann, so the
// cache under /Users/anna belongs elsewhere and goes to the Trash.
AppInspection sampleInspection() {
    AppInspection inspection;
    inspection.app.name = "Star Forge";
    inspection.app.bundleID = "com.example.StarForge";
    inspection.app.bundleURL = URL::folder("/Applications/Star Forge.app");
    // A confidence of 0.8 sits exactly on the recommendation bar (see RecommendedUninstaller), so
    // removeApp and aggressive recommend it.
    inspection.uninstallers = {uninstaller("/Applications/Uninstall Star Forge.app", 0.8)};
    inspection.artifacts = {
        scored({A::appBundle, D::app, S::system, {"/Applications/Star Forge.app"}, R::safe, 1.0, 1000, "App"}),
        scored({A::cache, D::rebuildable, S::user, {"/Users/ann/Library/Caches/com.example.StarForge"}, R::safe, 0.95,
                100, "Cache"}),
        scored({A::preferences, D::configuration, S::user, {"/Users/ann/Library/Preferences/com.example.StarForge.plist"},
                R::caution, 0.95, 10, "Preferences"}),
        scored({A::groupContainer, D::shared, S::user, {"/Users/ann/Library/Group Containers/group.example"}, R::danger,
                0.95, 2000, "Group Container (group.example)"}),
        scored({A::launchDaemon, D::configuration, S::system, {"/Library/LaunchDaemons/com.example.StarForge.plist"},
                R::caution, 0.65, 5}),
        scored({A::receipt, D::configuration, S::system, {}, R::caution, 0.5, 7}),
        scored({A::cache, D::rebuildable, S::system, {"/Library/Caches/com.example.StarForge"}, R::safe, 0.55, 50,
                "System Cache"}),
        scored({A::cache, D::rebuildable, S::user, {"/Users/anna/Library/Caches/StarForge"}, R::safe, 0.4, 3,
                "Heuristic: StarForge"}),
    };
    return inspection;
}

// Flattened operation that compares with ==, so a whole plan can be checked in one EXPECT_EQ.
struct ExpectedOp {
    Op type;
    std::vector<std::string> paths;
    bool reversible;
    bool admin;
};

std::vector<ExpectedOp> describe(const std::vector<RemovalOperationPreview>& ops) {
    std::vector<ExpectedOp> out;
    for (const auto& op : ops) {
        out.push_back(ExpectedOp{op.type, testing::pathsOf(op.urls), op.reversible, op.requiresAdmin});
    }
    return out;
}

// Needed by EXPECT_EQ on vectors of ExpectedOp; it compares every field, including path order.
bool operator==(const ExpectedOp& a, const ExpectedOp& b) {
    return a.type == b.type && a.paths == b.paths && a.reversible == b.reversible && a.admin == b.admin;
}

// gtest calls PrintTo to show failing values. Found by argument-dependent lookup, it prints
// something like "moveToTrash reversible admin [/a;/b;]" in place of raw bytes.
void PrintTo(const ExpectedOp& op, std::ostream* os) {
    *os << toString(op.type) << (op.reversible ? " reversible" : "") << (op.admin ? " admin" : "") << " [";
    for (const auto& p : op.paths) *os << p << ";";
    *os << "]";
}

// Path constants matching the sample findings, in the same form describe() returns them.
const std::string appPath = "/Applications/Star Forge.app";
const std::string cachePath = "/Users/ann/Library/Caches/com.example.StarForge";
const std::string prefsPath = "/Users/ann/Library/Preferences/com.example.StarForge.plist";
const std::string groupPath = "/Users/ann/Library/Group Containers/group.example";
const std::string daemonPath = "/Library/LaunchDaemons/com.example.StarForge.plist";
const std::string systemCachePath = "/Library/Caches/com.example.StarForge";
const std::string annaPath = "/Users/anna/Library/Caches/StarForge";

TEST(AppRemovalPlannerTest, DefaultPlansOfTheFourModes) {
    // The root's home decides where each path goes. Paths under /Users/ann go to Quarantine;
    // anything else, including /Users/anna, goes to Trash.
    testing::MacRoot root({.home = "/Users/ann"});
    const AppInspection inspection = sampleInspection();
    // The shared and dangerous counts come from the whole inspection, so they appear in every
    // mode. Only the wording of the shared warning changes in aggressive, where the group
    // container is selected.
    const std::string sharedOther = "Found shared/vendor artifacts (1): not selected automatically.";
    const std::string dangerous = "Found dangerous artifacts (1): always review manually.";
    // Two selected findings fall under the low-confidence bar in every mode, so adding the app or
    // the daemon does not change the count.
    const std::string lowTwo =
        "Selected items with low removal confidence (2): review paths and shared/system impact before deleting.";

    struct Case {
        Mode mode;
        std::vector<std::string> selectedTitles;
        bool recommendsUninstaller;
        std::vector<ExpectedOp> operations;
        std::vector<std::string> warnings;
        std::int64_t bytes;
    };
    // Byte totals are the stated sizes of the selected findings. Cache modes give 100+50+3=153;
    // removeApp adds the app's 1000, giving 1153. Aggressive also adds preferences 10, group
    // container 2000 and daemon 5, giving 3168; the URL-less receipt (7) is not selected.
    const std::vector<Case> cases{
        {Mode::cacheOnly,
         {"Cache", "System Cache", "Heuristic: StarForge"},
         false,
         {{Op::moveToTrash, {systemCachePath, annaPath}, true, true}, {Op::moveToQuarantine, {cachePath}, true, false}},
         {"Only cache/rebuildable data (best effort).", sharedOther, dangerous, lowTwo},
         153},
        {Mode::associatedDataOnly,
         {"Cache", "System Cache", "Heuristic: StarForge"},
         false,
         {{Op::moveToTrash, {systemCachePath, annaPath}, true, true}, {Op::moveToQuarantine, {cachePath}, true, false}},
         {"Cache and sync-restorable associated items, without deleting local unsynced data.", sharedOther, dangerous,
          "No app-specific sync rules yet: “Related Items” currently mostly includes cache/rebuildable data.", lowTwo},
         153},
        {Mode::removeApp,
         {"App", "Cache", "System Cache", "Heuristic: StarForge"},
         true,
         {{Op::openUninstaller, {"/Applications/Uninstall Star Forge.app"}, false, false},
          {Op::terminateApp, {appPath}, false, false},
          {Op::moveToTrash, {appPath, systemCachePath, annaPath}, true, true},
          {Op::moveToQuarantine, {cachePath}, true, false}},
         {"Remove app + cache; preferences/user data are kept by default.", sharedOther, dangerous, lowTwo},
         1153},
        {Mode::aggressive,
         {"App", "Cache", "Preferences", "Group Container (group.example)", "Item", "System Cache",
          "Heuristic: StarForge"},
         true,
         {{Op::openUninstaller, {"/Applications/Uninstall Star Forge.app"}, false, false},
          {Op::bootoutLaunchd, {daemonPath}, false, true},
          {Op::terminateApp, {appPath}, false, false},
          {Op::moveToTrash, {appPath, systemCachePath, daemonPath, annaPath}, true, true},
          {Op::moveToQuarantine, {cachePath, groupPath, prefsPath}, true, false}},
         {"Aggressive: app + cache + preferences + app data (may be irreversible).",
          "Found shared/vendor artifacts (1): selected in “Everything”; review carefully.", dangerous, lowTwo},
         3168},
    };

    const AppRemovalPlanner planner;
    for (const auto& c : cases) {
        // Labels any failure with the mode, since all four modes share one loop.
        SCOPED_TRACE(toString(c.mode));
        std::vector<std::string> titles;
        // Default selection keeps inspection order, not confidence order.
        for (const auto& a : planner.defaultSelectedArtifacts(inspection, c.mode)) titles.push_back(a.title);
        EXPECT_EQ(titles, c.selectedTitles);

        const AppRemovalPlanPreview plan = planner.buildPreview(inspection, c.mode);
        EXPECT_EQ(plan.mode, c.mode);
        EXPECT_EQ(plan.app, inspection.app);
        EXPECT_EQ(plan.recommendedUninstaller.has_value(), c.recommendsUninstaller);
        EXPECT_EQ(describe(plan.operations), c.operations);
        EXPECT_EQ(plan.warnings, c.warnings);
        EXPECT_EQ(plan.estimatedReclaimableAllocatedBytes, c.bytes);
        // A preview built from an inspection carries no quarantine source.
        EXPECT_FALSE(plan.quarantineSource.has_value());
    }
}

TEST(AppRemovalPlannerTest, OperationExplanationsAndIdentifiers) {
    testing::MacRoot root({.home = "/Users/ann"});
    // Aggressive is used because it is the only mode whose plan contains all five operation types.
    const auto plan = AppRemovalPlanner().buildPreview(sampleInspection(), Mode::aggressive);
    ASSERT_EQ(plan.operations.size(), 5u);
    const std::vector<std::string> explanations{
        "Open vendor uninstaller (recommended), then optional cleanup.",
        "Disable launch services before removing files.",
        "Quit the app so files aren’t locked during removal.",
        "Move to Trash (may require admin for system paths).",
        "Move to Quarantine (undoable).",
    };
    for (std::size_t i = 0; i < explanations.size(); ++i) EXPECT_EQ(plan.operations[i].explanation, explanations[i]);
    // An id is the operation type, a bar, and then the operation's paths in sorted order joined by
    // semicolons.
    EXPECT_EQ(plan.operations[1].id, "bootoutLaunchd|" + daemonPath);
    // The Quarantine id lists cache, group container and preferences in byte order of their paths,
    // not in inspection order.
    EXPECT_EQ(plan.operations[4].id, "moveToQuarantine|" + cachePath + ";" + groupPath + ";" + prefsPath);
}

TEST(AppRemovalPlannerTest, RecommendedUninstaller) {
    testing::MacRoot root({.home = "/Users/ann"});
    struct Case {
        const char* name;
        Mode mode;
        std::vector<UninstallerCandidate> candidates;
        std::optional<std::string> recommended;
    };
    // The bar is inclusive at 0.8: 0.79 fails and 0.8 passes. Equal scores keep the first
    // candidate, and the two cache modes never recommend one, whatever its score.
    const std::vector<Case> cases{
        {"cache-only never recommends", Mode::cacheOnly, {uninstaller("/U.app", 0.95)}, std::nullopt},
        {"associated data never recommends", Mode::associatedDataOnly, {uninstaller("/U.app", 0.95)}, std::nullopt},
        {"below the bar", Mode::removeApp, {uninstaller("/A.app", 0.79), uninstaller("/B.app", 0.5)}, std::nullopt},
        {"at the bar", Mode::removeApp, {uninstaller("/A.app", 0.5), uninstaller("/B.app", 0.8)}, "/B.app"},
        {"ties keep inspection order", Mode::removeApp, {uninstaller("/A.app", 0.9), uninstaller("/B.app", 0.9)}, "/A.app"},
        {"highest wins", Mode::aggressive, {uninstaller("/A.app", 0.85), uninstaller("/B.app", 0.99)}, "/B.app"},
        {"no candidates", Mode::aggressive, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppInspection inspection;
        // Only the bundle URL is set; with no artifacts, the plan holds at most the uninstaller
        // and quit steps.
        inspection.app.bundleURL = URL::folder("/Applications/X.app");
        inspection.uninstallers = c.candidates;
        const auto plan = AppRemovalPlanner().buildPreview(inspection, c.mode);
        // ASSERT stops the case here, so the dereference below never runs on an empty optional.
        ASSERT_EQ(plan.recommendedUninstaller.has_value(), c.recommended.has_value());
        // A recommendation must also become the first operation, opening exactly that candidate's
        // URL.
        const bool opens = !plan.operations.empty() && plan.operations.front().type == Op::openUninstaller;
        EXPECT_EQ(opens, c.recommended.has_value());
        if (c.recommended) {
            EXPECT_EQ(plan.recommendedUninstaller->url.path(), *c.recommended);
            EXPECT_EQ(plan.operations.front().urls, std::vector<URL>{plan.recommendedUninstaller->url});
        }
    }
}

TEST(AppRemovalPlannerTest, ExplicitSelections) {
    testing::MacRoot root({.home = "/Users/ann"});
    AppInspection inspection = sampleInspection();
    const AppRemovalPlanner planner;

    // Empty: only the uninstaller and the quit step.
    auto plan = planner.buildPreview(inspection, Mode::removeApp, std::vector<Artifact>{});
    EXPECT_EQ(describe(plan.operations),
              (std::vector<ExpectedOp>{{Op::openUninstaller, {"/Applications/Uninstall Star Forge.app"}, false, false},
                                       {Op::terminateApp, {appPath}, false, false}}));
    EXPECT_EQ(plan.estimatedReclaimableAllocatedBytes, 0);
    EXPECT_EQ(plan.warnings.size(), 3u);  // mode, shared, dangerous: counted over the inspection

    // Two artifacts sharing a URL list it once and count its files once; a URL-less receipt makes
    // no operation but counts in bytes and in the low-confidence warning.
    root.createFileOfSize(cachePath + "/blob", 12288);
    Artifact first = inspection.artifacts[1];
    Artifact second = first;
    // Changing only the kind shows that de-duplication goes by URL, not by finding identity.
    second.kind = ArtifactKind::logs;
    const Artifact receipt = inspection.artifacts[5];
    plan = planner.buildPreview(inspection, Mode::cacheOnly, std::vector<Artifact>{first, second, receipt});
    EXPECT_EQ(describe(plan.operations), (std::vector<ExpectedOp>{{Op::moveToQuarantine, {cachePath}, true, false}}));
    // The measured blob is counted once for the two findings that share a path, plus the receipt's
    // stated 7, since it has no URL to measure.
    EXPECT_EQ(plan.estimatedReclaimableAllocatedBytes, measuretest::allocatedOf(cachePath + "/blob") + 7);
    EXPECT_EQ(plan.warnings.back(),
              "Selected items with low removal confidence (1): review paths and shared/system impact before deleting.");
}

TEST(AppRemovalPlannerTest, LowRemovalConfidenceIsStrictlyBelowTheBar) {
    testing::MacRoot root({.home = "/Users/ann"});
    AppInspection inspection;
    inspection.app.bundleURL = URL::folder("/Applications/X.app");
    // Without rawOnly, the raw confidence is a high 0.99 and the breakdown's second value carries
    // the removal confidence. With rawOnly, there is no breakdown, so the planner must fall back
    // to the raw confidence.
    auto withRemoval = [](double removal, std::optional<double> rawOnly = std::nullopt) {
        Artifact a(ArtifactKind::cache, ArtifactDataClass::rebuildable, ArtifactScope::user,
                   {URL::folder("/Users/ann/Library/Caches/x")}, std::nullopt, RiskLevel::safe, std::nullopt,
                   rawOnly.value_or(0.99), std::nullopt, "Cache", std::nullopt);
        if (!rawOnly) a.confidenceBreakdown = ArtifactConfidenceBreakdown{0.99, removal, "confidence-v2.0", {}};
        return a;
    };
    const auto plan = AppRemovalPlanner().buildPreview(
        inspection, Mode::cacheOnly,
        std::vector<Artifact>{withRemoval(0.45), withRemoval(0.4499), withRemoval(0, 0.3), withRemoval(0, 0.45)});
    EXPECT_EQ(plan.warnings,
              (std::vector<std::string>{
                  "Only cache/rebuildable data (best effort).",
                  "Selected items with low removal confidence (2): review paths and shared/system impact before deleting."}));
}

TEST(AppRemovalPlannerTest, HomeSplitUsesAPathBoundaryAndStandardizedPaths) {
    testing::MacRoot root({.home = "/Users/ann"});
    AppInspection inspection;
    inspection.app.bundleURL = URL::folder("/Applications/X.app");
    auto at = [](std::string path) {
        return Artifact(ArtifactKind::cache, ArtifactDataClass::rebuildable, ArtifactScope::user, {URL::folder(path)},
                        std::nullopt, RiskLevel::safe, std::nullopt, 0.9, std::nullopt, "Cache", std::nullopt);
    };
    // Cases: a sibling home sharing a name prefix; a home path containing "."; the home itself; a
    // path that climbs out of home through ".."; and a top-level name starting with Library.
    const auto plan = AppRemovalPlanner().buildPreview(
        inspection, Mode::cacheOnly,
        std::vector<Artifact>{at("/Users/anna/x"), at("/Users/ann/./Library/x"), at("/Users/ann"),
                              at("/Users/ann/../anna/y"), at("/LibraryFoo/z")});
    // Trash keeps the paths as written: "/Users/ann/../anna/y" is listed unchanged even though its
    // standardized form decides that it lies outside home.
    EXPECT_EQ(describe(plan.operations),
              (std::vector<ExpectedOp>{
                  {Op::moveToTrash, {"/LibraryFoo/z", "/Users/ann/../anna/y", "/Users/anna/x"}, true, true},
                  // The home folder itself holds the other item, which is then not moved on its own.
                  {Op::moveToQuarantine, {"/Users/ann"}, true, false}}));
}

TEST(AppRemovalPlannerTest, AdminFlagsArePlainPrefixTests) {
    testing::MacRoot root({.home = "/Users/ann"});
    struct Case {
        ArtifactKind kind;
        std::string path;
        bool bootoutAdmin;
        bool trashAdmin;
    };
    // Admin is a bare string prefix test on /Library or /System, so /Library/LaunchDaemonsX still
    // needs admin. Bootout admin applies only to the /Library cases. Home and other paths need
    // none.
    const std::vector<Case> cases{
        {ArtifactKind::launchDaemon, "/Library/LaunchDaemons/x.plist", true, true},
        {ArtifactKind::launchAgent, "/Library/LaunchAgents/x.plist", true, true},
        {ArtifactKind::launchDaemon, "/Library/LaunchDaemonsX/x.plist", true, true},
        {ArtifactKind::launchAgent, "/Users/ann/Library/LaunchAgents/x.plist", false, false},
        {ArtifactKind::launchAgent, "/opt/LaunchAgents/x.plist", false, false},
        {ArtifactKind::cache, "/System/Library/Caches/x", false, true},
        {ArtifactKind::cache, "/private/var/x", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        AppInspection inspection;
        inspection.app.bundleURL = URL::folder("/Applications/X.app");
        // Scope is system for every case, so the flags shown depend on the path and the kind
        // alone.
        const Artifact a(c.kind, ArtifactDataClass::rebuildable, ArtifactScope::system, {URL::file(c.path)},
                         std::nullopt, RiskLevel::safe, std::nullopt, 0.9, std::nullopt, "x", std::nullopt);
        const auto plan = AppRemovalPlanner().buildPreview(inspection, Mode::cacheOnly, std::vector<Artifact>{a});
        const bool launchd = c.kind == ArtifactKind::launchAgent || c.kind == ArtifactKind::launchDaemon;
        // An operation is checked only when it exists; a home path makes no Trash operation, so
        // its trashAdmin value is never compared.
        for (const auto& op : plan.operations) {
            if (op.type == Op::bootoutLaunchd) {
                EXPECT_EQ(op.requiresAdmin, c.bootoutAdmin);
            }
            if (op.type == Op::moveToTrash) {
                EXPECT_EQ(op.requiresAdmin, c.trashAdmin);
            }
        }
        // Launch agents and daemons get exactly one bootout even in cacheOnly mode, because an
        // explicit selection bypasses the mode's default filter.
        EXPECT_EQ(std::count_if(plan.operations.begin(), plan.operations.end(),
                                [](const auto& op) { return op.type == Op::bootoutLaunchd; }),
                  launchd ? 1 : 0);
    }
}

TEST(AppRemovalPlannerTest, APlanMovesEachItemOnceAndCountsEachFileOnce) {
    // A vendor profile's game library inside its support folder, the support folder found twice
    // (scanner and catalog, different kinds), and one launch agent named by two findings.
    testing::MacRoot root({.home = "/Users/ann"});
    // The files are created under the test root so the estimate can be compared with measured
    // allocations.
    const std::string support = "/Users/ann/Library/Application Support/Steamy";
    const std::string library = support + "/steamapps";
    const std::string agent = "/Users/ann/Library/LaunchAgents/com.steamy.clean.plist";
    const std::string systemSupport = "/Library/Application Support/Steamy";
    root.createFileOfSize(library + "/game.bin", 32768);
    root.createFileOfSize(support + "/config.vdf", 4096);
    root.createFile(agent, "<plist/>");
    AppInspection inspection;
    inspection.app.bundleURL = URL::folder("/Applications/Steamy.app");
    // The stated sizes (32768, 36864) are not what the expected total counts; the plan measures
    // each file on disk.
    const std::vector<Artifact> selection{
        scored({A::applicationSupport, D::syncRestorable, S::user, {library}, R::caution, 0.75, 32768, "Library"}),
        scored({A::applicationSupport, D::userData, S::user, {support}, R::caution, 0.8, 36864, "Support"}),
        scored({A::unknown, D::userData, S::user, {support + "/", agent}, R::caution, 0.7, 36864, "Support (scanner)"}),
        scored({A::launchAgent, D::configuration, S::user, {agent}, R::caution, 0.8, 0, "Agent"}),
        scored({A::applicationSupport, D::app, S::system, {systemSupport + "/bin", systemSupport}, R::caution, 0.8,
                std::nullopt, "System"}),
    };
    const auto plan = AppRemovalPlanner().buildPreview(inspection, Mode::cacheOnly, selection);
    // One bootout, even though two findings name the agent; it is not admin because it lies under
    // home. Application Support sorts before LaunchAgents.
    EXPECT_EQ(describe(plan.operations),
              (std::vector<ExpectedOp>{{Op::bootoutLaunchd, {agent}, false, false},
                                       {Op::moveToTrash, {systemSupport}, true, true},
                                       {Op::moveToQuarantine, {support, agent}, true, false}}));
    // Each file is counted once: the game library lies inside support, and support and the agent
    // are each named twice.
    EXPECT_EQ(plan.estimatedReclaimableAllocatedBytes,
              measuretest::allocatedOf(library + "/game.bin") + measuretest::allocatedOf(support + "/config.vdf") +
                  measuretest::allocatedOf(agent));
}

TEST(AppRemovalPlannerTest, SortURLsByPathIsStable) {
    // Contains a file and a folder with the same path "/a", plus upper- and lower-case names, to
    // test both ordering and stability.
    std::vector<URL> urls{URL::file("/b"), URL::folder("/a"), URL::file("/B"), URL::file("/a")};
    AppRemovalPlanner::sortURLsByPath(urls);
    // Byte order puts "/B" before "/a". The folder "/a" stays ahead of the file "/a" because equal
    // paths keep their input order.
    EXPECT_EQ(urls, (std::vector<URL>{URL::file("/B"), URL::folder("/a"), URL::file("/a"), URL::file("/b")}));
}

}  // namespace
}  // namespace pelko
