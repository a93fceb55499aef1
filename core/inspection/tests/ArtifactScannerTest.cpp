/*
 * Checks how ArtifactScanner turns an app into findings about the files it left behind. These
 * include the bundle itself, exact Library locations keyed by bundle id or name, group containers
 * from entitlements, system Library folders, shared vendor folders and name-based heuristic
 * matches. Each fixture test builds files under a fake home in a testing::MacRoot, runs one
 * scanner entry point and compares titles, order, kind, data class, scope, risk, confidence and
 * paths. Separate tests cover the static helpers for scope, name normalization, deduplication and
 * ordering.
 */
#include "core/inspection/ArtifactScanner.hpp"

#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelko::artifactScannerTest {
namespace {

using K = ArtifactKind;
using D = ArtifactDataClass;
using S = ArtifactScope;
using R = RiskLevel;

// The fake home shared by the fixture's root and by lib.
constexpr const char* home = "/Users/ann";

// The bundle id may be absent, and the default bundle path exists only where a test creates it.
AppEntity app(std::string name, std::optional<std::string> bundleID,
              std::string bundlePath = "/Applications/Star Forge.app") {
    AppEntity a;
    a.name = std::move(name);
    a.bundleID = std::move(bundleID);
    a.bundleURL = URL::folder(bundlePath);
    return a;
}

// Every heuristic and system search is off, so a scan reports only what the always-on lookups
// find; sizes are computed only when asked.
ArtifactScanner::Options options(bool sizes = false) {
    return {.includeHeuristicSearch = false,
            .heuristicMaxDepth = 3,
            .heuristicMaxResults = 50,
            .includeVendorHeuristics = false,
            .includeSystemArtifacts = false,
            .includeSystemHeuristicSearch = false,
            .computeSizes = sizes};
}

// Turns every search on, with wider heuristic limits, for tests that must show nothing is found
// even then.
ArtifactScanner::Options everything() {
    return {.includeHeuristicSearch = true,
            .heuristicMaxDepth = 4,
            .heuristicMaxResults = 200,
            .includeVendorHeuristics = true,
            .includeSystemArtifacts = true,
            .includeSystemHeuristicSearch = true,
            .computeSizes = true};
}

std::vector<std::string> titles(const std::vector<Artifact>& artifacts) {
    std::vector<std::string> out;
    for (const auto& a : artifacts) out.push_back(a.title);
    return out;
}

// Returns the first finding with that title, or nullptr; the pointer points into the caller's
// vector and is valid only while that vector lives.
const Artifact* find(const std::vector<Artifact>& artifacts, std::string_view title) {
    for (const auto& a : artifacts) {
        if (a.title == title) return &a;
    }
    return nullptr;
}

struct Expected {
    // Confidence is compared exactly with EXPECT_EQ, so each value must match the scanner's own
    // literal.
    std::string title;
    K kind;
    D dataClass;
    S scope;
    R risk;
    double confidence;
    std::vector<std::string> paths;
};

// Compares one finding field by field and checks that its id is the one makeID derives from kind,
// scope and URLs, so any change to the URLs must come with a new id. ASSERT_NE here leaves only
// this helper, and SCOPED_TRACE tags each failure with the title.
void expectFinding(const std::vector<Artifact>& artifacts, const Expected& e) {
    SCOPED_TRACE(e.title);
    const Artifact* a = find(artifacts, e.title);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, e.kind);
    EXPECT_EQ(a->dataClass, e.dataClass);
    EXPECT_EQ(a->scope, e.scope);
    EXPECT_EQ(a->riskLevel, e.risk);
    EXPECT_EQ(a->confidence, e.confidence);
    EXPECT_EQ(testing::pathsOf(a->urls), e.paths);
    EXPECT_EQ(a->id, Artifact::makeID(a->kind, a->scope, a->urls));
    EXPECT_FALSE(a->riskMetadata.has_value());
    EXPECT_FALSE(a->confidenceBreakdown.has_value());
}

// Each test gets a fresh fake Mac root with home /Users/ann and a default scanner.
class ArtifactScannerTest : public ::testing::Test {
protected:
    testing::MacRoot root{{.home = home}};
    ArtifactScanner scanner;
    // For example, lib("Caches/x") is /Users/ann/Library/Caches/x.
    std::string lib(std::string_view rest) const { return std::string(home) + "/Library/" + std::string(rest); }
};

TEST_F(ArtifactScannerTest, StarForgeFindings) {
    testing::makeApp(root, {.path = "/Applications/Star Forge.app", .bundleIdentifier = "com.example.StarForge"});
    root.createFileOfSize(lib("Caches/com.example.StarForge/data.bin"), 10240);
    root.createFile(lib("Preferences/com.example.StarForge.plist"), "<plist/>");
    root.createDirectory(lib("Containers/com.example.StarForgeHelper"));

    const AppEntity starForge = app("Star Forge", "com.example.StarForge");
    const auto unsized = scanner.scan(starForge, {}, options());
    // The helper container only starts with the bundle id, so it is reported as a related
    // container at 0.88, below the 0.9 an exact Container gets in ExactLocationsInTableOrder.
    EXPECT_EQ(titles(unsized), (std::vector<std::string>{"App", "Cache", "Preferences",
                                                         "Related Container (com.example.StarForgeHelper)"}));
    for (const auto& a : unsized) EXPECT_FALSE(a.size.has_value()) << a.title;

    expectFinding(unsized, {"App", K::appBundle, D::app, S::system, R::safe, 1.0, {"/Applications/Star Forge.app"}});
    expectFinding(unsized, {"Cache", K::cache, D::rebuildable, S::user, R::safe, 0.95,
                            {lib("Caches/com.example.StarForge")}});
    expectFinding(unsized, {"Preferences", K::preferences, D::configuration, S::user, R::caution, 0.95,
                            {lib("Preferences/com.example.StarForge.plist")}});
    expectFinding(unsized, {"Related Container (com.example.StarForgeHelper)", K::container, D::userData, S::user,
                            R::caution, 0.88, {lib("Containers/com.example.StarForgeHelper")}});
    EXPECT_EQ(find(unsized, "Cache")->explanation, "Cache data: rebuilt by the app and usually safe to remove.");
    EXPECT_EQ(find(unsized, "App")->explanation, std::nullopt);

    const auto sized = scanner.scan(starForge, {}, options(true));
    ASSERT_EQ(sized.size(), 4u);
    // With sizes on, findings are sorted by allocated bytes, largest first; the empty helper
    // container measures {0, 0} and ends up last.
    for (std::size_t i = 1; i < sized.size(); ++i) {
        EXPECT_GE(sized[i - 1].size->allocatedBytes, sized[i].size->allocatedBytes);
    }
    EXPECT_EQ(find(sized, "Cache")->size->logicalBytes, 10240);
    EXPECT_EQ(find(sized, "Related Container (com.example.StarForgeHelper)")->size, (SizeInfo{0, 0}));
    EXPECT_EQ(sized.back().title, "Related Container (com.example.StarForgeHelper)");
}

TEST_F(ArtifactScannerTest, EqualSizesSortByTitleIgnoringCase) {
    root.createDirectory(lib("Caches/StarForge Container"));
    root.createDirectory(lib("Caches/starforge cache"));
    root.createFileOfSize(lib("Logs/StarForge-big/log.txt"), 64 * 1024);
    auto opts = options(true);
    opts.includeHeuristicSearch = true;
    // There is no bundle id, and the bundle path does not exist. The heuristic search still finds
    // the Caches and Logs folders by the app name, despite differences in spaces and case.
    const auto found = scanner.scan(app("Star Forge", std::nullopt, "/Applications/Missing.app"), {}, opts);
    // The 64 KiB log folder comes first by size. The other three all weigh zero and are ordered by
    // title ignoring case: app, heuristic: starforge cache, heuristic: starforge container. A
    // case-sensitive sort would put StarForge Container before starforge cache, since S sorts
    // before s.
    EXPECT_EQ(titles(found), (std::vector<std::string>{"Heuristic: StarForge-big", "App", "Heuristic: starforge cache",
                                                       "Heuristic: StarForge Container"}));
    // A bundle that does not exist is still reported, with a zero size.
    EXPECT_EQ(find(found, "App")->size, (SizeInfo{0, 0}));
}

TEST_F(ArtifactScannerTest, ScopeOfTheAppBundleUsesTheHomeBoundary) {
    struct Case {
        const char* path;
        S scope;
    };
    for (const auto& c : {Case{"/Applications/X.app", S::system}, Case{"/Users/ann/Applications/X.app", S::user},
                          Case{"/Users/annabel/Applications/X.app", S::system},
                          Case{"/Users/ann/../bob/X.app", S::system}}) {
        SCOPED_TRACE(c.path);
        // annabel shares ann's path prefix but is not inside her home, and ../bob leaves the home
        // once resolved, so both count as system.
        EXPECT_EQ(ArtifactScanner::artifactScope(URL::folder(c.path)), c.scope);
        const auto found = scanner.scan(app("X", std::nullopt, c.path), {}, options());
        // With no bundle id and no other files, the bundle is the only finding.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].scope, c.scope);
    }
}

// Identifiers and names that are not single plain path components must never name the Library
// folders themselves (".." appended to ~/Library/Caches is ~/Library).
TEST_F(ArtifactScannerTest, UnsafeIdentifiersFindNothingOutsideTheBundle) {
    for (const char* folder : {"Caches", "Logs", "Containers", "Application Scripts", "HTTPStorages",
                               "Application Support/CrashReporter", "Group Containers", "Saved Application State"}) {
        root.createFile(lib(std::string(folder) + "/item.txt"), "x");
    }
    root.createFile(lib("Preferences/other.plist"), "x");
    root.createFile(lib("Preferences/ByHost/other.plist"), "x");
    root.createFile(lib("LaunchAgents/other.plist"), "x");
    root.createFile("/Library/Caches/item.txt", "x");
    root.createFile("/Library/Logs/item.txt", "x");
    root.createFile("/Library/Preferences/other.plist", "x");
    root.createFile("/Library/Application Support/item/x.txt", "x");
    root.createFile(std::string(home) + "/Documents/item/x.txt", "x");

    // The last identifier is three bytes with an embedded NUL; it is built with an explicit length
    // so the string is not cut at the NUL.
    const std::vector<std::string> identifiers{"", ".", "..", "../..", "a/b", std::string("a\0b", 3)};
    for (const auto& identifier : identifiers) {
        SCOPED_TRACE("identifier '" + identifier + "'");
        // Each identifier is tried both with itself as the name and with the name "..", so neither
        // field alone may reach a Library folder.
        for (const auto& name : std::vector<std::string>{identifier, ".."}) {
            const AppEntity a = app(name, identifier, "/Applications/X.app");
            // The identifier also goes in as an entitlement group id, so the group-container
            // lookup sees it too.
            auto found = scanner.scan(a, EntitlementsInfo{{identifier}}, everything());
            // The Documents heuristic is a separate call, so its findings are appended and held to
            // the same single-finding check.
            const auto documents = scanner.documentsHeuristicArtifacts(a, 5, 10);
            found.insert(found.end(), documents.begin(), documents.end());
            ASSERT_EQ(found.size(), 1u) << found.back().title;
            EXPECT_EQ(found[0].title, "App");
        }
    }
}

TEST_F(ArtifactScannerTest, EmptyNameDoesNotNameTheSupportFolder) {
    root.createFile(lib("Application Support/item.txt"), "x");
    root.createFile("/Library/Application Support/item.txt", "x");
    auto opts = options();
    opts.includeSystemArtifacts = true;
    // An empty name must not turn the name-based Application Support rows into the Support folders
    // themselves, in either the home or the system Library.
    const auto found = scanner.scan(app("", "com.example.x"), {}, opts);
    EXPECT_EQ(titles(found), std::vector<std::string>{"App"});
}

TEST_F(ArtifactScannerTest, ExactLocationsInTableOrder) {
    const std::string bid = "com.example.app";
    root.createDirectory(lib("Caches/" + bid));
    root.createDirectory(lib("Logs/" + bid));
    root.createFile(lib("Preferences/com.example.app.plist"));
    root.createFile(lib("Preferences/com.example.app.helper.plist"));
    // Prefix matching has no dot boundary, so com.example.apple matches com.example.app; the PLIST
    // extension also matches despite its case.
    root.createFile(lib("Preferences/com.example.apple.PLIST"));
    // This is not a plist, so it is not reported.
    root.createFile(lib("Preferences/com.example.app.lockfile"));
    // The prefix comparison is case-sensitive here, so this file is not reported.
    root.createFile(lib("Preferences/Com.Example.App.plist"));
    // The name begins with a dot, so it does not start with the id and is not reported.
    root.createFile(lib("Preferences/.com.example.app.hidden.plist"));
    root.createFile(lib("Preferences/ByHost/com.example.app.0A1B2C3D.plist"));
    root.createDirectory(lib("Saved Application State/com.example.app.savedState"));
    root.createDirectory(lib("Containers/" + bid));
    root.createDirectory(lib("Application Scripts/" + bid));
    root.createDirectory(lib("HTTPStorages/" + bid));
    root.createDirectory(lib("Application Support/App Name"));
    root.createDirectory(lib("Application Support/" + bid));
    root.createFile(lib("Application Support/CrashReporter/com.example.app_2024.crash"));
    root.createFile(lib("Application Support/CrashReporter/com.example.app.ips"));
    // Crash reports match by id prefix; other.crash does not.
    root.createFile(lib("Application Support/CrashReporter/other.crash"));
    root.createFile(lib("LaunchAgents/com.example.app.agent.plist"));

    const auto found = scanner.exactLocationArtifacts(app("App Name", bid));
    // Titles follow the lookup table's order, not the files' order. Both Application Support rows
    // appear, the name row first.
    EXPECT_EQ(titles(found),
              (std::vector<std::string>{"Cache", "Logs", "Preferences", "Preferences (ByHost)", "Saved State",
                                        "Container", "Application Scripts", "HTTPStorages",
                                        "Application Support (App Name)", "Application Support (com.example.app)",
                                        "Crash Reports", "LaunchAgents"}));
    // Multi-file findings list their paths in ascending byte order. com.example.app.helper.plist
    // comes before com.example.app.plist (h before p), and both come before
    // com.example.apple.PLIST because . sorts before l. Likewise com.example.app.ips comes before
    // com.example.app_2024.crash because . sorts before _.
    const std::vector<Expected> expected{
        {"Cache", K::cache, D::rebuildable, S::user, R::safe, 0.95, {lib("Caches/" + bid)}},
        {"Logs", K::logs, D::rebuildable, S::user, R::safe, 0.9, {lib("Logs/" + bid)}},
        {"Preferences", K::preferences, D::configuration, S::user, R::caution, 0.95,
         {lib("Preferences/com.example.app.helper.plist"), lib("Preferences/com.example.app.plist"),
          lib("Preferences/com.example.apple.PLIST")}},
        {"Preferences (ByHost)", K::preferences, D::configuration, S::user, R::caution, 0.7,
         {lib("Preferences/ByHost/com.example.app.0A1B2C3D.plist")}},
        {"Saved State", K::savedState, D::rebuildable, S::user, R::safe, 0.9,
         {lib("Saved Application State/com.example.app.savedState")}},
        {"Container", K::container, D::userData, S::user, R::caution, 0.9, {lib("Containers/" + bid)}},
        {"Application Scripts", K::container, D::configuration, S::user, R::caution, 0.75,
         {lib("Application Scripts/" + bid)}},
        {"HTTPStorages", K::cache, D::rebuildable, S::user, R::safe, 0.7, {lib("HTTPStorages/" + bid)}},
        {"Application Support (App Name)", K::applicationSupport, D::userData, S::user, R::caution, 0.7,
         {lib("Application Support/App Name")}},
        {"Application Support (com.example.app)", K::applicationSupport, D::userData, S::user, R::caution, 0.8,
         {lib("Application Support/" + bid)}},
        {"Crash Reports", K::logs, D::rebuildable, S::user, R::safe, 0.76,
         {lib("Application Support/CrashReporter/com.example.app.ips"),
          lib("Application Support/CrashReporter/com.example.app_2024.crash")}},
        {"LaunchAgents", K::launchAgent, D::configuration, S::user, R::caution, 0.6,
         {lib("LaunchAgents/com.example.app.agent.plist")}},
    };
    for (const auto& e : expected) expectFinding(found, e);
    EXPECT_EQ(find(found, "Saved State")->explanation, "Window state/restore info: recreated on next launch.");

    // Without a bundle id nothing is reported, not even the App Name support folder that exists on
    // disk.
    EXPECT_TRUE(scanner.exactLocationArtifacts(app("App Name", std::nullopt)).empty());
}

TEST_F(ArtifactScannerTest, NameEqualToIdentifierKeepsTheNameRow) {
    root.createDirectory(lib("Application Support/com.example.same"));
    root.createDirectory("/Library/Application Support/com.example.same");
    auto opts = options();
    opts.includeSystemArtifacts = true;
    // When name and id coincide, the one folder is reported once per Library at the name row's
    // confidence. That gives 0.7 rather than 0.8 for the user row, and 0.3 rather than 0.35 for
    // the system row.
    const auto found = scanner.scan(app("com.example.same", "com.example.same"), {}, opts);
    ASSERT_NE(find(found, "Application Support (com.example.same)"), nullptr);
    EXPECT_EQ(find(found, "Application Support (com.example.same)")->confidence, 0.7);
    ASSERT_NE(find(found, "System Application Support (com.example.same)"), nullptr);
    EXPECT_EQ(find(found, "System Application Support (com.example.same)")->confidence, 0.3);
    // The bundle plus the two support rows.
    EXPECT_EQ(found.size(), 3u);
}

TEST_F(ArtifactScannerTest, GroupContainers) {
    root.createDirectory(lib("Group Containers/group.example.shared"));
    // The missing group yields nothing and the repeated one appears once, so scan returns the
    // bundle plus one container.
    const auto found = scanner.scan(app("X", "com.example.x"),
                                    EntitlementsInfo{{"group.example.shared", "group.example.missing",
                                                      "group.example.shared"}},
                                    options());
    expectFinding(found, {"Group Container (group.example.shared)", K::groupContainer, D::shared, S::user, R::danger,
                          0.95, {lib("Group Containers/group.example.shared")}});
    EXPECT_EQ(found.size(), 2u);
    // groupContainerArtifacts itself keeps the duplicate, so the repeat is dropped only within
    // scan.
    EXPECT_EQ(scanner.groupContainerArtifacts(EntitlementsInfo{{"group.example.shared", "group.example.shared"}}).size(),
              2u);
    EXPECT_TRUE(scanner.groupContainerArtifacts(EntitlementsInfo{}).empty());
    // A group id whose folder does not exist under the given home yields no finding.
    EXPECT_FALSE(ArtifactScanner::groupContainerArtifact("group.example.missing", URL::folder(home)).has_value());
}

TEST_F(ArtifactScannerTest, SystemLocations) {
    const std::string bid = "com.example.tool";
    root.createDirectory("/Library/Caches/" + bid);
    root.createDirectory("/Library/Logs/" + bid);
    root.createFile("/Library/Preferences/com.example.tool.plist");
    root.createFile("/Library/Preferences/com.example.tool.daemon.plist");
    root.createDirectory("/Library/Application Support/Tool");
    root.createDirectory("/Library/Application Support/" + bid);

    const AppEntity tool = app("Tool", bid);
    EXPECT_TRUE(scanner.scan(tool, {}, options()).size() == 1u);  // only the bundle without the option

    const auto found = scanner.systemLocationArtifacts(tool);
    // System Preferences also matches by id prefix, so the daemon plist joins, listed first in
    // byte order.
    EXPECT_EQ(titles(found), (std::vector<std::string>{"System Cache", "System Logs", "System Preferences",
                                                        "System Application Support (Tool)",
                                                        "System Application Support (com.example.tool)"}));
    const std::vector<Expected> expected{
        {"System Cache", K::cache, D::rebuildable, S::system, R::safe, 0.55, {"/Library/Caches/" + bid}},
        {"System Logs", K::logs, D::rebuildable, S::system, R::safe, 0.55, {"/Library/Logs/" + bid}},
        {"System Preferences", K::preferences, D::configuration, S::system, R::caution, 0.55,
         {"/Library/Preferences/com.example.tool.daemon.plist", "/Library/Preferences/com.example.tool.plist"}},
        {"System Application Support (Tool)", K::applicationSupport, D::shared, S::system, R::danger, 0.3,
         {"/Library/Application Support/Tool"}},
        {"System Application Support (com.example.tool)", K::applicationSupport, D::shared, S::system, R::danger, 0.35,
         {"/Library/Application Support/" + bid}},
    };
    for (const auto& e : expected) expectFinding(found, e);
    // As with the home Library rows, no bundle id means no system findings.
    EXPECT_TRUE(scanner.systemLocationArtifacts(app("Tool", std::nullopt)).empty());
}

TEST_F(ArtifactScannerTest, SharedVendorFolders) {
    root.createDirectory(lib("Application Support/Adobe"));
    root.createDirectory(lib("Application Support/Microsoft"));
    struct Case {
        const char* name;
        std::optional<std::string> bid;
        std::vector<std::string> titles;
    };
    // Adobe is found in the name or as the id component adobe. Microsoft is found in
    // Microsoft-Helper, but not inside the id component microsoftware. A name holding both vendors
    // gets both folders, Adobe first.
    const std::vector<Case> cases{
        {"Adobe Photo Tool", "com.example.photo", {"Adobe (Shared)"}},
        {"Reader", "com.adobe.Reader-X", {"Adobe (Shared)"}},
        {"Tool", "com.microsoftware.tool", {}},
        {"Microsoft-Helper Tool", std::nullopt, {"Microsoft (Shared)"}},
        {"Adobe Microsoft Bridge", std::nullopt, {"Adobe (Shared)", "Microsoft (Shared)"}},
        {"Plain", "com.example.plain", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = scanner.sharedVendorFolderArtifacts(app(c.name, c.bid));
        EXPECT_EQ(titles(found), c.titles);
        for (const auto& a : found) {
            EXPECT_EQ(a.scope, S::user);
            EXPECT_EQ(a.riskLevel, R::danger);
            EXPECT_EQ(a.dataClass, D::shared);
            EXPECT_EQ(a.confidence, 0.35);
        }
    }
    EXPECT_EQ(scanner.sharedVendorFolderArtifacts(app("Adobe X", std::nullopt))[0].explanation,
              "Shared Adobe folder: contains data for multiple apps; don’t delete automatically.");

    testing::MacRoot other({.home = "/Users/bob"});
    // While this second root with another home is alive, the scanner looks in /Users/bob, where no
    // Adobe folder exists.
    EXPECT_TRUE(scanner.sharedVendorFolderArtifacts(app("Adobe X", std::nullopt)).empty());
}

TEST_F(ArtifactScannerTest, NormalizedTokensAndMatchKeys) {
    struct Case {
        const char* input;
        const char* token;
        const char* key;
    };
    const std::vector<Case> cases{
        {"Déjà Vu-Tool_X", "dejavutoolx", "dejavutoolx"},
        {"com.example.My-App", "com.example.myapp", "comexamplemyapp"},
        {"The Game: Deluxe Édition", "thegame:deluxeedition", "thegamedeluxeedition"},
        {"Go", "go", "go"},
        {"GO", "go", "go"},
        {"Google", "google", "google"},
        {"★ ☆ !", "★☆!", ""},
        {"Star Forge 2", "starforge2", "starforge2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // normalizedToken lowercases and drops accents, spaces, hyphens and underscores, but keeps
        // dots, colons and symbols. documentsMatchKey keeps only letters and digits, so the
        // symbol-only input gives an empty key.
        EXPECT_EQ(ArtifactScanner::normalizedToken(c.input), c.token);
        EXPECT_EQ(ArtifactScanner::documentsMatchKey(c.input), c.key);
    }
}

TEST(ArtifactScannerDeduplicationTest, FirstIdentifierWinsThenNestedPathsLongestFirst) {
    const auto make = [](K kind, std::vector<std::string> ps, const char* title) {
        std::vector<URL> urls;
        for (auto& p : ps) urls.emplace_back(p, false);
        return Artifact(kind, D::rebuildable, S::user, urls, std::nullopt, R::safe, std::nullopt, 0.5, std::nullopt,
                        title, std::nullopt);
    };
    const std::vector<Artifact> input{
        make(K::cache, {"/u/Caches/x"}, "exact cache"),
        make(K::logs, {"/u/Crash/x-1.crash", "/u/Crash/x-2.crash"}, "crash reports"),
        make(K::cache, {"/u/Caches/x"}, "heuristic cache"),
        make(K::logs, {"/u/Crash/x-2.crash"}, "heuristic crash"),
        make(K::applicationSupport, {"/u/Support/x"}, "folder"),
        make(K::applicationSupport, {"/u/Support/x/inner.db"}, "file inside"),
        make(K::cache, {"/u/Other/./././././a"}, "dotted"),
        make(K::logs, {"/u/Other/a/b"}, "inside dotted"),
        make(K::logs, {"/u/Other/a"}, "equal to dotted"),
        make(K::logs, {"/u/Other/ab"}, "sibling of dotted"),
    };
    // The identical exact and heuristic caches share kind, scope and URL, and so one id; the
    // earlier stays. The rest are taken longest first path first, by raw length: inner.db 21
    // characters, the dotted path 20 with its ./ steps counted, crash 18, folder 12, then the two
    // 11-character paths. A URL equal to or inside one already kept is dropped: that removes
    // heuristic crash, inside dotted and equal to dotted. A folder that holds an earlier kept file
    // stays.
    const auto out = ArtifactScanner::deduplicatedArtifacts(input);
    EXPECT_EQ(titles(out), (std::vector<std::string>{"file inside", "dotted", "crash reports", "folder", "exact cache",
                                                      "sibling of dotted"}));
    // crash reports keeps both files because it was taken before heuristic crash, whose first path
    // is just as long.
    EXPECT_EQ(testing::pathsOf(out[2].urls), (std::vector<std::string>{"/u/Crash/x-1.crash", "/u/Crash/x-2.crash"}));

    // When the single-file finding comes first in longest-first order, the multi-file one loses that URL.
    const std::vector<Artifact> second{make(K::logs, {"/u/Crash/a.crash", "/u/Crash/longer-name.crash"}, "crash reports"),
                                       make(K::unknown, {"/u/Crash/longer-name.crash"}, "heuristic crash")};
    const auto out2 = ArtifactScanner::deduplicatedArtifacts(second);
    ASSERT_EQ(titles(out2), (std::vector<std::string>{"heuristic crash", "crash reports"}));
    // Having lost longer-name.crash, the finding keeps only a.crash, and its id is recomputed from
    // the URLs left.
    EXPECT_EQ(testing::pathsOf(out2[1].urls), std::vector<std::string>{"/u/Crash/a.crash"});
    EXPECT_EQ(out2[1].id, Artifact::makeID(K::logs, S::user, out2[1].urls));
}

TEST(ArtifactScannerOrderingTest, LongerFirstPathAndStandardizedPathOrder) {
    const auto make = [](std::vector<URL> urls) {
        return Artifact(K::cache, D::rebuildable, S::user, std::move(urls), std::nullopt, R::safe, std::nullopt, 0.5,
                        std::nullopt, "x", std::nullopt);
    };
    // Only the first path's length counts: /abc (4 characters) beats /ab (3), whatever longer
    // paths follow it.
    EXPECT_TRUE(artifactHasLongerFirstPath(make({URL::file("/abc")}), make({URL::file("/ab"), URL::file("/abcdef")})));
    // A folder and a file at the same path are the same length, so neither is longer.
    EXPECT_FALSE(artifactHasLongerFirstPath(make({URL::file("/ab")}), make({URL::folder("/ab")})));
    // Any path beats none; two empty findings tie.
    EXPECT_TRUE(artifactHasLongerFirstPath(make({URL::file("/a")}), make({})));
    EXPECT_FALSE(artifactHasLongerFirstPath(make({}), make({})));
    // Characters, not bytes: "é" is one character.
    EXPECT_FALSE(artifactHasLongerFirstPath(make({URL::file("/é")}), make({URL::file("/ab")})));

    // Paths are standardized first: /b/../a becomes /a, which sorts before /a/b.
    EXPECT_TRUE(urlStandardizedPathPrecedes(URL::file("/b/../a"), URL::file("/a/b")));
    // /a/./b standardizes to /a/b itself, so it does not strictly precede it.
    EXPECT_FALSE(urlStandardizedPathPrecedes(URL::file("/a/./b"), URL::file("/a/b")));
    // Plain byte order is case-sensitive: B (0x42) sorts before a (0x61), unlike the
    // case-insensitive title sort.
    EXPECT_TRUE(urlStandardizedPathPrecedes(URL::file("/B"), URL::file("/a")));
}

}  // namespace
}  // namespace pelko::artifactScannerTest
