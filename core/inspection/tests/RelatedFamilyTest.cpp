/*
 * Tests how ArtifactScanner infers sibling bundle identifiers of an app from names under a fake
 * home Library, and how it turns them into related-family artifacts. Each test fills a MacRoot
 * with folders and files under /Users/ann/Library, then calls relatedBundleIdentifiers or
 * relatedFamilyArtifacts and compares the result, order included. The cases cover which names
 * count as siblings, the limit of sixteen identifiers, the limit of two thousand entries read per
 * folder, and the order and fields of the findings for one identifier. The last two tests check
 * the static text helpers that parse preference file names and test identifier characters
 * directly.
 */
#include "core/inspection/ArtifactScanner.hpp"

#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace pelko::relatedFamilyTest {
namespace {

// Shared by the MacRoot and by lib(), so the paths a test creates are the same paths the scanner
// looks under.
constexpr const char* home = "/Users/ann";

// The bundle URL comes from the name, so app("Editor", ...) gives /Applications/Editor.app. No
// test here creates that bundle.
AppEntity app(std::string name, std::optional<std::string> bundleID) {
    AppEntity a;
    a.name = std::move(name);
    a.bundleID = std::move(bundleID);
    // Reads a.name, so it must come after the name is moved in rather than reading the moved-from
    // parameter.
    a.bundleURL = URL::folder("/Applications/" + a.name + ".app");
    return a;
}

class RelatedFamilyTest : public ::testing::Test {
protected:
    testing::MacRoot root{{.home = home}};
    ArtifactScanner scanner;
    // For example, lib("Caches/x") gives /Users/ann/Library/Caches/x.
    std::string lib(std::string_view rest) const { return std::string(home) + "/Library/" + std::string(rest); }
    // Calls the static function, not the scanner member. A missing bundle identifier is passed as
    // an empty string, so an app without one can still be tested.
    std::vector<std::string> related(const AppEntity& a) const {
        return ArtifactScanner::relatedBundleIdentifiers(a, a.bundleID ? *a.bundleID : "");
    }
};

// Only the last four entries are expected, in byte order and once each, even though EditorHelper
// sits in both Containers and Logs. The upper-case copy of the app's own identifier, the org.
// vendor, the names with a space or '+', com.example.other, the hidden entry and the .txt file are
// all left out. The ByHost file names lose their host part, and an upper-case .PLIST still counts.
TEST_F(RelatedFamilyTest, DiscoversSiblingIdentifiersFromTheLibrary) {
    root.createDirectory(lib("Containers/com.example.EditorHelper"));
    root.createDirectory(lib("Containers/COM.EXAMPLE.EDITOR"));
    root.createDirectory(lib("Containers/org.example.editorhelper"));
    root.createDirectory(lib("Containers/com.example.editor helper"));
    root.createDirectory(lib("Containers/com.example.editor+x"));
    root.createDirectory(lib("Containers/com.example.other"));
    root.createDirectory(lib("Containers/.com.example.editorhidden"));
    root.createDirectory(lib("Caches/com.example.editor_x-y"));
    root.createDirectory(lib("Logs/com.example.EditorHelper"));
    root.createFile(lib("Preferences/com.example.EditorAgent.plist"));
    root.createFile(lib("Preferences/com.example.editornotes.txt"));
    root.createFile(lib("Preferences/ByHost/com.example.EditorAgent.0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF.plist"));
    root.createFile(lib("Preferences/ByHost/com.example.editorsync.0A1B2C3D.PLIST"));

    // "EditorAgent" comes before "EditorHelper", and both come before the lower-case names,
    // because 'E' sorts before 'e' and '_' sorts before 's'.
    EXPECT_EQ(related(app("Editor", "com.example.editor")),
              (std::vector<std::string>{"com.example.EditorAgent", "com.example.EditorHelper", "com.example.editor_x-y",
                                        "com.example.editorsync"}));
}

// A sibling is only looked for when the app's identifier has at least three dot-separated pieces
// and a token longer than three characters.
TEST_F(RelatedFamilyTest, NeedsThreePiecesAndLongTokens) {
    root.createDirectory(lib("Containers/com.example.appHelper"));
    root.createDirectory(lib("Containers/com.example.ApplicationHelper"));
    // Ignored because "example.editor" has only two pieces, even though this name begins with the
    // same text.
    root.createDirectory(lib("Containers/example.editor.helper"));
    EXPECT_TRUE(related(app("Editor", "example.editor")).empty());
    // Both tokens ("app") have three characters and are dropped.
    EXPECT_TRUE(related(app("App", "com.example.app")).empty());
    // The name alone can give the token.
    EXPECT_EQ(related(app("Application", "com.example.app")), std::vector<std::string>{"com.example.ApplicationHelper"});
    // With no bundle identifier, the whole family search yields no artifacts.
    EXPECT_TRUE(scanner.relatedFamilyArtifacts(app("App", std::nullopt)).empty());
}

// 21 candidates are made, and only the first sixteen found are kept.
TEST_F(RelatedFamilyTest, StopsAtSixteenIdentifiers) {
    for (int i = 0; i < 20; ++i) {
        char name[64];
        // %02d pads the number, so the names run editor00 to editor19 and sort in numeric order.
        std::snprintf(name, sizeof name, "Containers/com.example.editor%02d", i);
        root.createDirectory(lib(name));
    }
    // '-' sorts before '0', so if the limit were applied after sorting everything, editor-aa would
    // come first. The expected front, editor00, shows that Containers is read before Application
    // Scripts and reading stops once sixteen are found.
    root.createDirectory(lib("Application Scripts/com.example.editor-aa"));
    const auto found = related(app("Editor", "com.example.editor"));
    ASSERT_EQ(found.size(), 16u);
    EXPECT_EQ(found.front(), "com.example.editor00");
    EXPECT_EQ(found.back(), "com.example.editor15");
}

// Fills Containers with 2000 entries, a0000 to a1999, so the matching name created afterwards is
// the 2001st entry and sorts after all of them.
TEST_F(RelatedFamilyTest, ReadsAtMostTwoThousandItemsPerFolder) {
    for (int i = 0; i < 2000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Containers/a%04d", i);
        root.createDirectory(lib(name));
    }
    root.createDirectory(lib("Containers/com.example.editorhelper"));
    // The Containers match lies past the read limit, so nothing is found.
    EXPECT_TRUE(related(app("Editor", "com.example.editor")).empty());
    root.createDirectory(lib("Caches/com.example.editorhelper"));
    // The same name in Caches, a folder with a single entry, is found.
    EXPECT_EQ(related(app("Editor", "com.example.editor")), std::vector<std::string>{"com.example.editorhelper"});
}

// One sibling is present in every location the family rules check. The findings must come back in
// this order, one per location, each with its own title, kind, data class, risk and confidence.
TEST_F(RelatedFamilyTest, FindingsPerIdentifierInRuleOrder) {
    const std::string r = "com.example.EditorHelper";
    root.createDirectory(lib("Containers/" + r));
    root.createDirectory(lib("Application Scripts/" + r));
    root.createDirectory(lib("Application Support/" + r));
    root.createDirectory(lib("Caches/" + r));
    root.createDirectory(lib("Logs/" + r));
    // The crash report is matched as a file whose name begins with the identifier followed by '_'.
    // It is not a folder.
    root.createFile(lib("Application Support/CrashReporter/" + r + "_2024.ips"));
    root.createDirectory(lib("HTTPStorages/" + r));
    root.createFile(lib("Preferences/" + r + ".plist"));
    root.createFile(lib("Preferences/ByHost/" + r + ".0A1B2C3D.plist"));

    const auto found = scanner.relatedFamilyArtifacts(app("Editor", "com.example.editor"));
    struct Row {
        std::string title;
        ArtifactKind kind;
        ArtifactDataClass dataClass;
        RiskLevel risk;
        double confidence;
        std::string path;
    };
    using K = ArtifactKind;
    using D = ArtifactDataClass;
    using R = RiskLevel;
    // The rows are in the expected output order. The crash report comes after Logs but before
    // HTTPStorages, and both preference rows come last.
    const std::vector<Row> rows{
        {"Related Container (" + r + ")", K::container, D::userData, R::caution, 0.88, lib("Containers/" + r)},
        {"Related Application Scripts (" + r + ")", K::container, D::configuration, R::caution, 0.84,
         lib("Application Scripts/" + r)},
        {"Related Application Support (" + r + ")", K::applicationSupport, D::userData, R::caution, 0.8,
         lib("Application Support/" + r)},
        {"Related Cache (" + r + ")", K::cache, D::rebuildable, R::safe, 0.78, lib("Caches/" + r)},
        {"Related Logs (" + r + ")", K::logs, D::rebuildable, R::safe, 0.72, lib("Logs/" + r)},
        {"Related Crash Reports (" + r + ")", K::logs, D::rebuildable, R::safe, 0.74,
         lib("Application Support/CrashReporter/" + r + "_2024.ips")},
        {"Related HTTPStorages (" + r + ")", K::cache, D::rebuildable, R::safe, 0.7, lib("HTTPStorages/" + r)},
        {"Related Preferences (" + r + ")", K::preferences, D::configuration, R::caution, 0.86,
         lib("Preferences/" + r + ".plist")},
        {"Related Preferences (ByHost, " + r + ")", K::preferences, D::configuration, R::caution, 0.72,
         lib("Preferences/ByHost/" + r + ".0A1B2C3D.plist")},
    };
    ASSERT_EQ(found.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(found[i].title, rows[i].title);
        EXPECT_EQ(found[i].kind, rows[i].kind);
        EXPECT_EQ(found[i].dataClass, rows[i].dataClass);
        EXPECT_EQ(found[i].riskLevel, rows[i].risk);
        // Uses exact equality, not EXPECT_NEAR, so each confidence must match its literal bit for
        // bit.
        EXPECT_EQ(found[i].confidence, rows[i].confidence);
        // Every related finding has user scope and exactly one URL.
        EXPECT_EQ(found[i].scope, ArtifactScope::user);
        ASSERT_EQ(found[i].urls.size(), 1u);
        EXPECT_EQ(found[i].urls[0].path(), rows[i].path);
    }
    EXPECT_EQ(found[0].explanation, "Related helper/agent container inferred from the same vendor bundle family.");
}

// bundleIdentifier takes a file name and returns the identifier it names, or nullopt. The ".plist"
// suffix is matched in any case, and only as the final extension.
TEST(RelatedIdentifierTextTest, PreferenceFileNames) {
    struct Case {
        const char* file;
        std::optional<std::string> identifier;
    };
    // "abc123" stays part of the identifier, while "deadbeef" and the dashed host form are
    // removed. ".plist.bak", a two-piece name, a name with a space and a bare ".plist" all give
    // nullopt.
    const std::vector<Case> cases{
        {"com.example.EditorAgent.plist", "com.example.EditorAgent"},
        {"com.example.EditorAgent.0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF.plist", "com.example.EditorAgent"},
        {"com.example.agent.abc123.plist", "com.example.agent.abc123"},
        {"com.example.agent.deadbeef.PLIST", "com.example.agent"},
        {"com.example.deadbeef.plist", std::nullopt},  // two pieces once the host part is gone
        {"com.example.agent.plist.bak", std::nullopt},
        {"example.agent.plist", std::nullopt},
        {"com.example.my agent.plist", std::nullopt},
        {".plist", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ArtifactScanner::bundleIdentifier(c.file), c.identifier);
    }
}

// looksLikeBundleIdentifier trims surrounding whitespace, and it accepts an empty middle piece,
// non-ASCII letters, '_' and '-'. It rejects two pieces, blank text and '+'.
// allIdentifierComponentsValid, by contrast, rejects an empty piece.
TEST(RelatedIdentifierTextTest, CharacterTests) {
    EXPECT_TRUE(ArtifactScanner::looksLikeBundleIdentifier(" com.example.app \n"));
    EXPECT_TRUE(ArtifactScanner::looksLikeBundleIdentifier("com..example.app"));
    EXPECT_TRUE(ArtifactScanner::looksLikeBundleIdentifier("com.exämple.app_2-x"));
    EXPECT_FALSE(ArtifactScanner::looksLikeBundleIdentifier("com.example"));
    EXPECT_FALSE(ArtifactScanner::looksLikeBundleIdentifier("   "));
    EXPECT_FALSE(ArtifactScanner::looksLikeBundleIdentifier("com.example.a+b"));

    EXPECT_TRUE(ArtifactScanner::containsNonIdentifierCharacter("a b"));
    EXPECT_FALSE(ArtifactScanner::containsNonIdentifierCharacter("a_b-9é"));
    EXPECT_FALSE(ArtifactScanner::allIdentifierComponentsValid({"com", "", "x"}));
    EXPECT_TRUE(ArtifactScanner::allIdentifierComponentsValid({"com", "x"}));

    // Empty text has no non-hex character. Lower-case hex and '-' pass, but upper-case letters
    // count as non-hex here, as does 'g'.
    EXPECT_FALSE(ArtifactScanner::containsNonHexCharacter(""));
    EXPECT_FALSE(ArtifactScanner::containsNonHexCharacter("0a1b-ff"));
    EXPECT_TRUE(ArtifactScanner::containsNonHexCharacter("0A1B"));
    EXPECT_TRUE(ArtifactScanner::containsNonHexCharacter("abc123g"));
}

}  // namespace
}  // namespace pelko::relatedFamilyTest
