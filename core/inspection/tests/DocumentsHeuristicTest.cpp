/*
 * Checks the Documents heuristic, which looks for folders in the user's Documents that seem to
 * belong to an app. The folders are found as direct candidates and through a depth- and
 * result-limited walk. Each finding is a dangerous user-data artifact titled "Documents: <relative
 * path>". It scores 0.55 when the folder's match key equals the app's and 0.4 when it only
 * contains it. The fixture builds a fake home in a MacRoot and reduces each finding to its title
 * and confidence.
 */
#include "core/inspection/ArtifactScanner.hpp"

#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace pelko::documentsHeuristicTest {
namespace {

constexpr const char* home = "/Users/ann";
const std::string documents = std::string(home) + "/Documents";

// The bundle URL is fixed because these tests only vary the name and the identifier.
AppEntity app(std::string name, std::optional<std::string> bundleID = std::nullopt) {
    AppEntity a;
    a.name = std::move(name);
    a.bundleID = std::move(bundleID);
    a.bundleURL = URL::folder("/Applications/X.app");
    return a;
}

class DocumentsHeuristicTest : public ::testing::Test {
protected:
    testing::MacRoot root{{.home = home}};
    ArtifactScanner scanner;

    // Creates a folder under Documents, along with any missing parents.
    void folder(std::string_view rest) const { root.createDirectory(documents + "/" + std::string(rest)); }

    /// (title, confidence) of each finding, in order.
    std::vector<std::pair<std::string, double>> found(const AppEntity& a, std::int64_t depth = 4,
                                                      std::int64_t results = 20) const {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& artifact : scanner.documentsHeuristicArtifacts(a, depth, results)) {
            out.emplace_back(artifact.title, artifact.confidence);
        }
        return out;
    }
};

using Found = std::vector<std::pair<std::string, double>>;

// Keys ignore case, spaces and punctuation. "Go" equals "GO" but is not matched inside "Google".
// "Moonlit Tales" scores 0.55 for "moonlit-tales" and 0.4 for the folder that contains the key.
// The identifier's last part "StarForge" matches when the app name does not.
TEST_F(DocumentsHeuristicTest, MatchKeysDecideEqualityAndContainment) {
    folder("Google");
    folder("GO");
    folder("Saves/Moonlit Tales Saves");
    folder("moonlit-tales");
    folder("StarForge");
    EXPECT_EQ(found(app("Go")), (Found{{"Documents: GO", 0.55}}));
    EXPECT_EQ(found(app("Moonlit Tales")),
              (Found{{"Documents: Saves/Moonlit Tales Saves", 0.4}, {"Documents: moonlit-tales", 0.55}}));
    EXPECT_EQ(found(app("Star Forge Deluxe", "com.example.StarForge")), (Found{{"Documents: StarForge", 0.55}}));
    // A name without letters or digits finds nothing, whatever the identifier.
    EXPECT_TRUE(found(app("★ ☆", "com.example.StarForge")).empty());
}

// The finding is flagged dangerous user data with no size or breakdown. Its id is formed as
// kind|scope|path.
TEST_F(DocumentsHeuristicTest, FindingFields) {
    folder("Star Forge");
    const auto artifacts = scanner.documentsHeuristicArtifacts(app("Star Forge"), 3, 5);
    ASSERT_EQ(artifacts.size(), 1u);
    const Artifact& a = artifacts[0];
    EXPECT_EQ(a.kind, ArtifactKind::unknown);
    EXPECT_EQ(a.dataClass, ArtifactDataClass::userData);
    EXPECT_EQ(a.scope, ArtifactScope::user);
    EXPECT_EQ(a.riskLevel, RiskLevel::danger);
    EXPECT_EQ(a.urls, std::vector<URL>{URL::folder(documents + "/Star Forge")});
    EXPECT_EQ(a.id, "unknown|user|" + documents + "/Star Forge");
    EXPECT_EQ(a.explanation, "Possible game saves/config in Documents. Not selected automatically; review carefully.");
    EXPECT_FALSE(a.size.has_value());
    EXPECT_FALSE(a.confidenceBreakdown.has_value());
}

// Hidden folders, folders inside ".app" bundles and plain files are not reported. Results are
// ordered by title. The depth limit only affects walk entries: "Archive/StarForge-Backup" sits at
// depth 2 and "Archive/Deep/Deeper/Star Forge" at depth 4.
TEST_F(DocumentsHeuristicTest, DirectCandidatesWalkAndOrder) {
    folder("Star Forge");
    folder("My Games/Star Forge");
    folder("Archive/StarForge-Backup");
    folder("Archive/Deep/Deeper/Star Forge");
    folder(".hidden/Star Forge");
    folder("Bundle.app/Star Forge");
    root.createFile(documents + "/StarForge", "a file");

    EXPECT_EQ(found(app("Star Forge")), (Found{{"Documents: Archive/Deep/Deeper/Star Forge", 0.55},
                                                {"Documents: Archive/StarForge-Backup", 0.4},
                                                {"Documents: My Games/Star Forge", 0.55},
                                                {"Documents: Star Forge", 0.55}}));
    // Depth 0 prunes every walk entry: only the two direct candidates remain.
    EXPECT_EQ(found(app("Star Forge"), 0),
              (Found{{"Documents: My Games/Star Forge", 0.55}, {"Documents: Star Forge", 0.55}}));
    // Depth 2 reaches the backup folder but not the depth-4 folder.
    EXPECT_EQ(found(app("Star Forge"), 2),
              (Found{{"Documents: Archive/StarForge-Backup", 0.4}, {"Documents: My Games/Star Forge", 0.55},
                     {"Documents: Star Forge", 0.55}}));
    // A result limit of 1 keeps the first direct candidate and skips the walk.
    EXPECT_EQ(found(app("Star Forge"), 4, 1), (Found{{"Documents: Star Forge", 0.55}}));
    // A negative depth or a zero result limit returns nothing, including the direct candidates.
    EXPECT_TRUE(found(app("Star Forge"), -1).empty());
    EXPECT_TRUE(found(app("Star Forge"), 4, 0).empty());
}

// A hidden folder is still found when the app name itself starts with a dot.
TEST_F(DocumentsHeuristicTest, HiddenDirectCandidateAndLinkedFoldersCountOnce) {
    folder(".Star Forge");
    EXPECT_EQ(found(app(".Star Forge")), (Found{{"Documents: .Star Forge", 0.55}}));

    // "My Games" leads back to Documents: its candidate is the same folder as the first one.
    root.createSymlink(documents + "/My Games", ".");
    folder("Star Forge");
    // Through the symlink, "My Games/Star Forge" is the same folder as "Star Forge", so only one
    // finding remains.
    EXPECT_EQ(found(app("Star Forge")), (Found{{"Documents: Star Forge", 0.55}}));
}

TEST_F(DocumentsHeuristicTest, MissingDocumentsFindsNothing) {
    EXPECT_TRUE(found(app("Star Forge")).empty());
}

// Entry 1 is "a", then files f00000 to f24996 are entries 2 to 24998. "z" is entry 24999 and
// "z/StarForge" is entry 25,000. One extra file pushes the target past the limit.
TEST_F(DocumentsHeuristicTest, WalkStopsAfterTwentyFiveThousandEntries) {
    // Walk order is by name: "a" (1), its files, "z" and then "z/StarForge".
    const auto fill = [this](int from, int to) {
        for (int i = from; i < to; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/a/f%05d", i);
            root.createFile(documents + name);
        }
    };
    folder("z/StarForge");
    fill(0, 24997);  // "z/StarForge" is entry 25,000
    EXPECT_EQ(found(app("StarForge")), (Found{{"Documents: z/StarForge", 0.55}}));
    fill(24997, 24998);  // now entry 25,001
    EXPECT_TRUE(found(app("StarForge")).empty());
}

}  // namespace
}  // namespace pelko::documentsHeuristicTest
