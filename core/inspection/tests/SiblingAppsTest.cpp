/*
 * Tests SiblingApps, which keeps the bundle identifiers of other installed apps in an app's family
 * and decides whether an item found for the app belongs to one of them instead. The first test
 * checks how the identifier list is normalized and runs claims() over hand-written names. The
 * second builds a fake home with an editor, its beta channel and a helper container, scans both
 * apps with ArtifactScanner, and uses touching() to check which created items each scan reached.
 * That test also checks what the editor picks up when the beta is not installed.
 */
#include "core/inspection/SiblingApps.hpp"

#include "core/inspection/ArtifactScanner.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelko {
namespace {

using Strings = std::vector<std::string>;

// SiblingApps::of lowercases the identifiers and drops the empty one, the repeat, and any copy of
// the app's own identifier in any case. It keeps first-seen order, so six inputs give three
// entries, and the shorter "com.acme" stays.
TEST(SiblingAppsTest, AnItemBelongsToTheMostSpecificInstalledIdentifier) {
    const AppEntity editor{.name = "Editor", .bundleID = "com.acme.Editor", .bundleURL = URL::folder("/Applications/Editor.app")};
    const SiblingApps siblings = SiblingApps::of(
        editor, {"com.acme.Editor.beta", "COM.ACME.EDITOR", "com.acme.EditorPro", "", "com.acme", "com.acme.Editor.beta"});
    // The stored identifiers are lower case, so claims() must compare names without regard to
    // case.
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
    // claims(name, foundUnder) is true when a sibling more specific than foundUnder owns the name.
    // "Editor.beta" matches in any case, and "EditorPro" is claimed even though it begins with
    // "com.acme.Editor". "com.acme" covers "Editor.b" but is shorter than foundUnder, so it claims
    // nothing.
    for (const auto& c : cases) EXPECT_EQ(siblings.claims(c.name, c.foundUnder), c.claimed) << c.name;
    // An empty sibling list claims nothing.
    EXPECT_FALSE(SiblingApps{}.claims("com.acme.Editor.beta.plist", "com.acme.Editor"));
}

// Flattens every URL of every artifact, keeping the artifact order.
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
        // Only the found path is standardized. The items are compared as written, so they must
        // already be in standard form.
        const std::string p = fs::standardizePath(path);
        if (std::any_of(items.begin(), items.end(), [&](const std::string& item) {
                // Checking both directions counts a found folder that holds an item as well as a
                // found file inside an item folder.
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
    // The editor has no Containers entry, so the only container under com.acme.Editor* is the
    // beta's or the helper's.
    Strings editorItems{lib + "Preferences/com.acme.Editor.plist", lib + "Caches/com.acme.Editor",
                        lib + "Preferences/ByHost/com.acme.Editor.0A1B2C3D-AAAA.plist",
                        lib + "Application Support/CrashReporter/com.acme.Editor_2024.plist",
                        lib + "LaunchAgents/com.acme.Editor.updater.plist"};
    // Index 2 is the beta's container, the one the last block expects relatedFamilyArtifacts to
    // return.
    Strings betaItems{lib + "Preferences/com.acme.Editor.beta.plist", lib + "Caches/com.acme.Editor.beta",
                      lib + "Containers/com.acme.Editor.beta",
                      lib + "Preferences/ByHost/com.acme.Editor.beta.0A1B2C3D-AAAA.plist",
                      lib + "Application Support/CrashReporter/com.acme.Editor.beta_2024.plist",
                      lib + "LaunchAgents/com.acme.Editor.beta.updater.plist"};
    // In neither list. It belongs to the editor only through the family rule.
    const std::string helper = lib + "Containers/com.acme.EditorHelper";
    AppEntity editor{.name = "Editor", .bundleID = "com.acme.Editor", .bundleURL = URL::folder("/Applications/Editor.app")};
    AppEntity beta{.name = "Editor Beta",
                   .bundleID = "com.acme.Editor.beta",
                   .bundleURL = URL::folder("/Applications/Editor Beta.app")};

    // Both sets of leftovers are always created. Only the presence of the beta bundle changes
    // between the two blocks of the test.
    explicit EditorAndBeta(bool betaInstalled) {
        testing::makeApp(root, {.path = "/Applications/Editor.app", .bundleIdentifier = "com.acme.Editor"});
        if (betaInstalled) {
            testing::makeApp(root, {.path = "/Applications/Editor Beta.app", .bundleIdentifier = "com.acme.Editor.beta"});
        }
        for (const auto& items : {editorItems, betaItems}) {
            for (const auto& item : items) {
                // Plist items become small files. Every other item becomes a folder holding a
                // 4096-byte file, so it exists and is not empty.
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
        // Heuristic search is off, while vendor heuristics stay on and system locations are
        // skipped. This limits the scan to the identifier rules, and size computation is off too.
        const Strings ofEditor = pathsOf(scanner.scan(f.editor, {}, {.includeHeuristicSearch = false,
                                                                     .heuristicMaxDepth = 4,
                                                                     .heuristicMaxResults = 150,
                                                                     .includeVendorHeuristics = true,
                                                                     .includeSystemArtifacts = false,
                                                                     .includeSystemHeuristicSearch = false,
                                                                     .computeSizes = false}));
        // With the beta installed, none of its items may reach the editor's result, not even the
        // ones whose names begin with the editor's identifier.
        EXPECT_EQ(touching(ofEditor, f.betaItems), Strings{});
        for (const auto& item : f.editorItems) EXPECT_FALSE(touching(ofEditor, {item}).empty()) << item;
        // The helper must still be found, and only as itself.
        EXPECT_EQ(touching(ofEditor, {f.helper}), Strings{f.helper}) << "the family rule still finds the helper";

        const Strings ofBeta = pathsOf(scanner.exactLocationArtifacts(f.beta));
        const Strings relatedOfBeta = pathsOf(scanner.relatedFamilyArtifacts(f.beta));
        EXPECT_EQ(touching(ofBeta, f.editorItems), Strings{});
        // The beta's related findings must not reach back to the editor's items either.
        EXPECT_EQ(touching(relatedOfBeta, f.editorItems), Strings{});
        for (const auto& item : f.betaItems) EXPECT_FALSE(touching(ofBeta, {item}).empty()) << item;
    }
    {
        // A beta that is gone leaves leftovers that the rules still give to the editor.
        EditorAndBeta f(false);
        const Strings ofEditor = pathsOf(scanner.exactLocationArtifacts(f.editor));
        const Strings related = pathsOf(scanner.relatedFamilyArtifacts(f.editor));
        // With no beta bundle there is no sibling to claim the items, so the editor's exact rules
        // pick up beta leftovers.
        EXPECT_FALSE(touching(ofEditor, f.betaItems).empty());
        EXPECT_EQ(touching(related, {f.betaItems[2]}), Strings{f.betaItems[2]});
    }
}

}  // namespace
}  // namespace pelko
