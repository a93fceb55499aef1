/*
 * Tests UninstallerDiscoveryService, which finds uninstaller candidates for an app. It builds
 * identity tokens from the app's name and bundle identifier, matches candidate names against them,
 * and looks both in the folder holding the app and inside its bundle. Each candidate gets a kind,
 * a location and a confidence, and the list is ordered by confidence, then by localized name. Most
 * tests create a "Star Forge" bundle under /Users/u/Applications and place files and folders
 * beside or inside it, and the static helpers are also tested on plain text.
 */
#include "core/inspection/UninstallerDiscoveryService.hpp"

#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pelko::uninstallerDiscoveryServiceTest {
namespace {

// The nearby search looks in this bundle's parent folder, /Users/u/Applications/.
constexpr const char* appPath = "/Users/u/Applications/Star Forge.app";

// Builds only the entity. makeStarForge puts the bundle on disk, and without it the service finds
// nothing.
AppEntity starForge(std::string path = appPath) {
    return AppEntity{.name = "Star Forge", .bundleID = "com.example.StarForge", .bundleURL = URL::folder(path)};
}

void makeStarForge(const testing::MacRoot& root, const std::string& path = appPath) {
    testing::makeApp(root, {.path = path, .bundleIdentifier = "com.example.StarForge", .name = "Star Forge",
                            .executable = "StarForge"});
}

// Returns a pointer into the list, valid only while the list lives, or nullptr when no candidate
// has that exact name.
const UninstallerCandidate* findNamed(const std::vector<UninstallerCandidate>& list, std::string_view name) {
    for (const auto& c : list)
        if (c.name == name) return &c;
    return nullptr;
}

// "2" is too short to be a token alone but survives in the joined name "starforge2". "com" never
// appears, and the full identifier is kept in lower case.
TEST(UninstallerDiscoveryServiceTest, IdentityTokensDropStopWordsShortTokensAndRepeats) {
    AppEntity app{.name = "Star Forge 2", .bundleID = "com.example.StarForge"};
    EXPECT_EQ(UninstallerDiscoveryService::identityTokens(app),
              (std::vector<std::string>{"star", "forge", "example", "starforge", "com.example.starforge", "starforge2"}));

    AppEntity office{.name = "Microsoft Word", .bundleID = "com.microsoft.Word"};
    const auto officeTokens = UninstallerDiscoveryService::identityTokens(office);
    // For this vendor's app, an extra token that is in neither the name nor the identifier comes
    // last.
    EXPECT_EQ(officeTokens.back(), "office");

    AppEntity myApp{.name = "My App"};
    // Both words are dropped, and only the joined form "myapp" is left.
    EXPECT_EQ(UninstallerDiscoveryService::identityTokens(myApp), std::vector<std::string>{"myapp"});
}

TEST(UninstallerDiscoveryServiceTest, NameTextForms) {
    // Lowercases the name, removes spaces, '-' and '_', and keeps the dot. Accented letters fold
    // to plain ones, as in "Désinstaller_Ünï" becoming "desinstalleruni".
    EXPECT_EQ(UninstallerDiscoveryService::normalizedUninstallerName("My-App Uninstaller.app"), "myappuninstaller.app");
    EXPECT_EQ(UninstallerDiscoveryService::normalizedUninstallerName("Désinstaller_Ünï"), "desinstalleruni");
    // Splits on '.' and '-' and lowercases each piece.
    EXPECT_EQ(UninstallerDiscoveryService::wordPieces("com.example.Star-Forge"),
              (std::vector<std::string>{"com", "example", "star", "forge"}));
}

// A name matches when its normal form contains a token or one of its pieces equals a token. A
// piece of five or more characters also matches when it lies inside a token, as "starf" does in
// "starforge".
TEST(UninstallerDiscoveryServiceTest, IdentityMatchRules) {
    const auto tokens = UninstallerDiscoveryService::identityTokens(starForge());
    struct Case {
        const char* name;
        bool matches;
    } cases[] = {
        {"Remove Star Forge.command", true},  // normal form contains a token
        {"StarForge-Remover.pkg", true},
        {"Forge.sh", true},                    // a piece equal to a token
        {"Uninstaller.app", false},
        {"Sta Uninstall.app", false},          // a piece under 5 characters is not looked for inside tokens
        {"Starf Uninstall.app", true},         // a piece of 5 characters inside a token
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UninstallerDiscoveryService::nameMatchesIdentity(c.name, tokens), c.matches) << c.name;
    }
    // With no tokens, no name matches.
    EXPECT_FALSE(UninstallerDiscoveryService::nameMatchesIdentity("Star Forge Uninstaller.app", {}));
}

// A nearby candidate needs an uninstall keyword, an identity match and a runnable kind, and its
// name must not be denylisted. The denylisted name here has both a keyword and an identity match.
// A .txt file has no kind, a plain folder is not runnable, and a hidden entry is skipped.
TEST(UninstallerDiscoveryServiceTest, NearbyCandidatesNeedKeywordIdentityAndNoDenylistedName) {
    testing::MacRoot root({.home = "/Users/u"});
    makeStarForge(root);
    const std::string folder = "/Users/u/Applications/";
    root.createDirectory(folder + "Star Forge Uninstaller.app");
    root.createDirectory(folder + "AppCleaner Uninstaller.app");
    root.createDirectory(folder + "Star Forge CleanMyMac Remover.app");
    root.createDirectory(folder + "Uninstaller.app");
    root.createFile(folder + "StarForge-Remover.pkg");
    root.createDirectory(folder + "Star Forge Removal Tool.app");
    root.createFile(folder + "Star Forge Uninstall Notes.txt");                 // no kind
    // Mode 0755 makes this extensionless file count as an executable candidate.
    root.createFile(folder + "Star Forge Uninstall Runner", "#!/bin/sh\n", 0755);  // executable file
    root.createDirectory(folder + "Star Forge Uninstall Files");                // a folder is not runnable
    root.createDirectory(folder + ".Star Forge Uninstaller.app");               // hidden

    const auto found = UninstallerDiscoveryService().findUninstallers(starForge());
    std::vector<std::string> names;
    for (const auto& c : found) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Star Forge Uninstall Runner", "Star Forge Uninstaller.app",
                                               "StarForge-Remover.pkg"}));

    const auto* app = findNamed(found, "Star Forge Uninstaller.app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->kind, UninstallerKind::app);
    EXPECT_EQ(app->location, UninstallerLocation::nearby);
    // Compared with the same sum written out, so the service must add these terms in this order to
    // get the same double.
    EXPECT_EQ(app->confidence, 0.7 + 0.2 + 0.05);
    EXPECT_NEAR(app->confidence, 0.95, 1e-12);
    EXPECT_EQ(app->url.path(), folder + "Star Forge Uninstaller.app");

    const auto* pkg = findNamed(found, "StarForge-Remover.pkg");
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(pkg->kind, UninstallerKind::pkg);
    // This is 0.7 + 0.2 as a double, which falls just below 0.9. The pkg gets no extra 0.05,
    // unlike the app.
    EXPECT_EQ(pkg->confidence, 0.8999999999999999);
    EXPECT_LT(pkg->confidence, 0.9);

    const auto* runner = findNamed(found, "Star Forge Uninstall Runner");
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->kind, UninstallerKind::executable);
}

// Inside the bundle, a candidate qualifies either by matching the identity (0.9, or 0.95 for a
// pkg) or by sitting in an "Uninstall" folder (0.8). StarForge.sh has an identity match but no
// keyword in its own name, so it is left out. Nested packages and hidden folders are not entered.
TEST(UninstallerDiscoveryServiceTest, InsideCandidatesByIdentityOrUninstallFolder) {
    testing::MacRoot root({.home = "/Users/u"});
    makeStarForge(root);
    const std::string res = std::string(appPath) + "/Contents/Resources/";
    root.createDirectory(res + "Uninstaller.app");             // neither identity nor folder
    root.createFile(res + "Uninstall/Remover.sh");             // folder rule: 0.8
    root.createFile(res + "Uninstall/StarForge.sh");           // no keyword in its own name
    root.createFile(res + "Remove Star Forge.command");        // identity: 0.9
    root.createFile(res + "Helpers/Star Forge Uninstaller.pkg");
    root.createDirectory(res + "Bundle.app/Contents/Star Forge Uninstall.sh");  // inside a nested package
    root.createFile(res + ".hidden/Star Forge Uninstall.sh");

    const auto found = UninstallerDiscoveryService().findUninstallers(starForge());
    // The three results are ordered by falling confidence: 0.95, then 0.9, then 0.8.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "Star Forge Uninstaller.pkg");
    EXPECT_NEAR(found[0].confidence, 0.95, 1e-12);
    EXPECT_EQ(found[0].kind, UninstallerKind::pkg);
    EXPECT_EQ(found[1].name, "Remove Star Forge.command");
    EXPECT_EQ(found[1].confidence, 0.9);
    EXPECT_EQ(found[1].kind, UninstallerKind::script);
    EXPECT_EQ(found[1].location, UninstallerLocation::insideAppBundle);
    EXPECT_EQ(found[2].name, "Remover.sh");
    EXPECT_EQ(found[2].confidence, 0.8);
    EXPECT_EQ(found[2].kind, UninstallerKind::script);
    EXPECT_EQ(found[2].url.path(), res + "Uninstall/Remover.sh");
}

// The names differ only in letter case, and the order ignores case: A, b, C.
TEST(UninstallerDiscoveryServiceTest, EqualConfidencesSortByLocalizedName) {
    testing::MacRoot root({.home = "/Users/u"});
    makeStarForge(root);
    const std::string folder = "/Users/u/Applications/";
    for (const char* name : {"star forge uninstall b.app", "Star Forge Uninstall A.app", "Star Forge Uninstall C.app"})
        root.createDirectory(folder + name);
    const auto found = UninstallerDiscoveryService().findUninstallers(starForge());
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "Star Forge Uninstall A.app");
    EXPECT_EQ(found[1].name, "star forge uninstall b.app");
    EXPECT_EQ(found[2].name, "Star Forge Uninstall C.app");
}

// An app whose own name looks like an uninstaller is reported as its own nearby candidate.
TEST(UninstallerDiscoveryServiceTest, AppNamedLikeAnUninstallerIsItsOwnCandidate) {
    testing::MacRoot root({.home = "/Users/u"});
    const std::string path = "/Applications/Star Forge Uninstaller.app";
    makeStarForge(root, path);
    AppEntity app{.name = "Star Forge Uninstaller", .bundleID = "com.example.StarForge.uninstaller",
                  .bundleURL = URL::folder(path)};
    const auto found = UninstallerDiscoveryService().findUninstallers(app);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url.path(), path);
    EXPECT_EQ(found[0].location, UninstallerLocation::nearby);
}

TEST(UninstallerDiscoveryServiceTest, MissingAppOrFolderGivesNoCandidates) {
    testing::MacRoot root({.home = "/Users/u"});
    // The bundle does not exist, so there is nothing to search.
    EXPECT_TRUE(UninstallerDiscoveryService().findUninstallers(starForge("/Nowhere/Star Forge.app")).empty());
    makeStarForge(root);
    // The bundle exists, but nothing beside or inside it qualifies.
    EXPECT_TRUE(UninstallerDiscoveryService().findUninstallers(starForge()).empty());
}

// The bundle walk stops after maxInsideEntries entries.
TEST(UninstallerDiscoveryServiceTest, BundleWalkExaminesAtMostTheCap) {
    testing::MacRoot root({.home = "/Users/u"});
    makeStarForge(root);
    // Walk order is by name: "a..." fills the cap before "z/Remove Star Forge.sh" is reached.
    const std::string base = std::string(appPath) + "/Contents/";
    for (std::size_t i = 0; i < UninstallerDiscoveryService::maxInsideEntries; ++i) {
        root.createFile(base + "a/f" + std::to_string(i));
    }
    root.createFile(base + "z/Remove Star Forge.sh");
    // The cap entries under "a" are read first, so the walk stops before reaching "z".
    EXPECT_TRUE(UninstallerDiscoveryService().findUninstallers(starForge()).empty());
    // "0" sorts before "a", so this copy is examined while the walk is still under the cap.
    root.createFile(base + "0/Remove Star Forge.sh");
    const auto found = UninstallerDiscoveryService().findUninstallers(starForge());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url.path(), base + "0/Remove Star Forge.sh");
}

}  // namespace
}  // namespace pelko::uninstallerDiscoveryServiceTest
