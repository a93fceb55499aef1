#include "core/inspection/SiblingApps.hpp"

#include "core/inspection/AppInspectionService.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelko {
namespace {

using Strings = std::vector<std::string>;

TEST(SiblingAppsTest, AnItemBelongsToTheMostSpecificInstalledIdentifier) {
    const AppEntity editor{.name = "Editor", .bundleID = "com.acme.Editor", .bundleURL = URL("/Applications/Editor.app", true)};
    const SiblingApps siblings = SiblingApps::of(
        editor, {"com.acme.Editor.beta", "COM.ACME.EDITOR", "com.acme.EditorPro", "", "com.acme", "com.acme.Editor.beta"});
    EXPECT_EQ(siblings.identifiers, (Strings{"com.acme.editor.beta", "com.acme.editorpro", "com.acme"}));

    struct Case {
        const char* name;
        const char* foundUnder;
        bool claimed;
    } cases[] = {
        {"com.acme.Editor.plist", "com.acme.Editor", false},
        {"com.acme.Editor.helper.plist", "com.acme.Editor", false},
        {"com.acme.Editor.beta.plist", "com.acme.Editor", true},
        {"COM.ACME.EDITOR.BETA.plist", "com.acme.Editor", true},
        {"com.acme.Editor.beta", "com.acme.editor", true},
        {"com.acme.EditorPro.plist", "com.acme.Editor", true},
        // A shorter sibling ("com.acme") than the identifier searched for claims nothing it begins.
        {"com.acme.Editor.b.plist", "com.acme.Editor", false},
        // Found under a related identifier that the name does not begin with: any sibling claims it.
        {"com.acme.EditorProHelper", "com.acme.EditorHelper", true},
    };
    for (const auto& c : cases) EXPECT_EQ(siblings.claims(c.name, c.foundUnder), c.claimed) << c.name;
    EXPECT_FALSE(SiblingApps{}.claims("com.acme.Editor.beta.plist", "com.acme.Editor"));
}

std::vector<std::string> pathsOf(const std::vector<Artifact>& artifacts) {
    Strings out;
    for (const auto& a : artifacts)
        for (const auto& u : a.urls) out.push_back(u.path());
    return out;
}

/// The paths among `found` that are one of `items`, lie inside one, or contain one.
Strings touching(const Strings& found, const Strings& items) {
    Strings out;
    for (const auto& path : found) {
        const std::string p = fs::standardizePath(path);
        if (std::any_of(items.begin(), items.end(), [&](const std::string& item) {
                return fs::isSameOrDescendant(p, item) || fs::isSameOrDescendant(item, p);
            })) {
            out.push_back(path);
        }
    }
    return out;
}

/// An editor and its ".beta" channel, both known only to the bundle-identifier rules (no catalog
/// profile), each with preferences, caches, a container, a per-host file, a crash report and an
/// agent, plus a helper's container that belongs to the editor's family.
struct EditorAndBeta {
    testing::MacRoot root{{.home = "/Users/u"}};
    const std::string lib = "/Users/u/Library/";
    Strings editorItems{lib + "Preferences/com.acme.Editor.plist", lib + "Caches/com.acme.Editor",
                        lib + "Preferences/ByHost/com.acme.Editor.0A1B2C3D-AAAA.plist",
                        lib + "Application Support/CrashReporter/com.acme.Editor_2024.plist",
                        lib + "LaunchAgents/com.acme.Editor.updater.plist"};
    Strings betaItems{lib + "Preferences/com.acme.Editor.beta.plist", lib + "Caches/com.acme.Editor.beta",
                      lib + "Containers/com.acme.Editor.beta",
                      lib + "Preferences/ByHost/com.acme.Editor.beta.0A1B2C3D-AAAA.plist",
                      lib + "Application Support/CrashReporter/com.acme.Editor.beta_2024.plist",
                      lib + "LaunchAgents/com.acme.Editor.beta.updater.plist"};
    const std::string helper = lib + "Containers/com.acme.EditorHelper";
    AppEntity editor{.name = "Editor", .bundleID = "com.acme.Editor", .bundleURL = URL("/Applications/Editor.app", true)};
    AppEntity beta{.name = "Editor Beta",
                   .bundleID = "com.acme.Editor.beta",
                   .bundleURL = URL("/Applications/Editor Beta.app", true)};

    explicit EditorAndBeta(bool betaInstalled) {
        testing::makeApp(root, {.path = "/Applications/Editor.app", .bundleIdentifier = "com.acme.Editor"});
        if (betaInstalled) {
            testing::makeApp(root, {.path = "/Applications/Editor Beta.app", .bundleIdentifier = "com.acme.Editor.beta"});
        }
        for (const auto& items : {editorItems, betaItems}) {
            for (const auto& item : items) {
                if (fs::pathExtension(item) == "plist") {
                    root.createFile(item, "<plist/>");
                } else {
                    root.createFileOfSize(item + "/data", 4096);
                }
            }
        }
        root.createDirectory(helper);
    }
};

TEST(SiblingAppsTest, AnInstalledBetaKeepsItsDataFromTheBundleIdentifierRules) {
    const ArtifactScanner scanner;
    {
        EditorAndBeta f(true);
        const Strings ofEditor = pathsOf(scanner.scan(f.editor, {}, {.includeHeuristicSearch = false,
                                                                     .heuristicMaxDepth = 4,
                                                                     .heuristicMaxResults = 150,
                                                                     .includeVendorHeuristics = true,
                                                                     .includeSystemArtifacts = false,
                                                                     .includeSystemHeuristicSearch = false,
                                                                     .computeSizes = false}));
        EXPECT_EQ(touching(ofEditor, f.betaItems), Strings{});
        for (const auto& item : f.editorItems) EXPECT_FALSE(touching(ofEditor, {item}).empty()) << item;
        EXPECT_EQ(touching(ofEditor, {f.helper}), Strings{f.helper}) << "the family rule still finds the helper";

        const Strings ofBeta = pathsOf(scanner.exactLocationArtifacts(f.beta));
        const Strings relatedOfBeta = pathsOf(scanner.relatedFamilyArtifacts(f.beta));
        EXPECT_EQ(touching(ofBeta, f.editorItems), Strings{});
        EXPECT_EQ(touching(relatedOfBeta, f.editorItems), Strings{});
        for (const auto& item : f.betaItems) EXPECT_FALSE(touching(ofBeta, {item}).empty()) << item;
    }
    {
        // A beta that is gone leaves leftovers that the rules still give to the editor.
        EditorAndBeta f(false);
        const Strings ofEditor = pathsOf(scanner.exactLocationArtifacts(f.editor));
        const Strings related = pathsOf(scanner.relatedFamilyArtifacts(f.editor));
        EXPECT_FALSE(touching(ofEditor, f.betaItems).empty());
        EXPECT_EQ(touching(related, {f.betaItems[2]}), Strings{f.betaItems[2]});
    }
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
                     .bundleURL = URL("/Applications/Google Chrome.app", true)};
    AppEntity canary{.name = "Google Chrome Canary",
                     .bundleID = "com.google.Chrome.canary",
                     .bundleURL = URL("/Applications/Google Chrome Canary.app", true)};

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

TEST(SiblingAppsTest, InstalledBrowserChannelsOfferOnlyTheirOwnData) {
    ChromeAndCanary f;
    const VendorProfileRegistry registry = VendorProfileRegistry::loadDefault();
    const AppInspectionService service(
        ArtifactScanner(), UninstallerDiscoveryService(), EntitlementsReader(), LaunchdScanner(), ReceiptScanner(),
        DeepInspectorService(registry),
        KernelExtensionAssociationService(registry, ReceiptScanner(), KernelExtensionService(FileSizeCalculator()),
                                          URL(fs::homeDirectory(), true)),
        ConfidenceScoringService());
    const AppInspectionService::Options options{.includeHeuristicSearch = false,
                                                .heuristicMaxDepth = 4,
                                                .heuristicMaxResults = 150,
                                                .includeDocumentsHeuristicSearch = false,
                                                .documentsHeuristicMaxDepth = 3,
                                                .documentsHeuristicMaxResults = 40,
                                                .includeVendorHeuristics = true,
                                                .includeSystemArtifacts = false,
                                                .includeSystemHeuristicSearch = false,
                                                .includeGroupContainers = true,
                                                .includeLaunchd = true,
                                                .includeReceipts = true,
                                                .includeKernelExtensions = true,
                                                .computeArtifactSizes = false};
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
        std::vector<Artifact> ownFindings;
        std::copy_if(artifacts.begin(), artifacts.end(), std::back_inserter(ownFindings),
                     [](const Artifact& a) { return a.dataClass != ArtifactDataClass::shared; });
        EXPECT_EQ(touching(pathsOf(ownFindings), c.other), Strings{});
        for (const auto& item : c.own) {
            EXPECT_FALSE(touching(pathsOf(ownFindings), {item}).empty()) << item << " is not offered";
        }
        for (const auto& a : artifacts) {
            if (a.dataClass == ArtifactDataClass::shared) {
                EXPECT_EQ(a.riskLevel, RiskLevel::danger) << a.title;
            }
        }
    }
}

}  // namespace
}  // namespace pelko
