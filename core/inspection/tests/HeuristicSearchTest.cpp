/*
 * Checks the name- and identifier-based searches of the user and system Library folders. The user
 * search matches an item by the app's name key or by the bundle identifier. The system search
 * matches only by identifier. Each finding takes its kind, data class and risk from the Library
 * folder it was found under. The confidence comes from heuristicConfidence, which the last test
 * checks on its own.
 */
#include "core/inspection/ArtifactScanner.hpp"

#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko::heuristicSearchTest {
namespace {

using K = ArtifactKind;
using D = ArtifactDataClass;
using R = RiskLevel;

constexpr const char* home = "/Users/ann";

// Every test passes the bundle identifier explicitly, because many cases depend on whether one is
// present.
AppEntity app(std::string name, std::optional<std::string> bundleID) {
    AppEntity a;
    a.name = std::move(name);
    a.bundleID = std::move(bundleID);
    a.bundleURL = URL::folder("/Applications/X.app");
    return a;
}

struct Finding {
    std::string title;
    double confidence;
    K kind;
    D dataClass;
    R risk;
};

std::vector<Finding> describe(const std::vector<Artifact>& artifacts) {
    std::vector<Finding> out;
    for (const auto& a : artifacts) out.push_back({a.title, a.confidence, a.kind, a.dataClass, a.riskLevel});
    return out;
}

// Exact equality, confidence included, so the expected values must be the scorer's literal
// constants.
bool operator==(const Finding& a, const Finding& b) {
    return a.title == b.title && a.confidence == b.confidence && a.kind == b.kind && a.dataClass == b.dataClass &&
           a.risk == b.risk;
}

// Lets gtest print a Finding readably when an expectation fails.
void PrintTo(const Finding& f, std::ostream* os) {
    *os << f.title << " " << f.confidence << " " << toString(f.kind) << " " << toString(f.dataClass) << " "
        << toString(f.risk);
}

class HeuristicSearchTest : public ::testing::Test {
protected:
    testing::MacRoot root{{.home = home}};
    ArtifactScanner scanner;
    // Builds a path under the fake user's Library.
    std::string lib(std::string_view rest) const { return std::string(home) + "/Library/" + std::string(rest); }
};

// Hidden entries and anything inside a ".app" bundle are not reported. "Moonlit.zip" has only part
// of the key, so it is not reported either. The HTTPStorages folder matches only through the
// identifier, so it appears as a fourth, last finding at 0.55 once the identifier is given.
TEST_F(HeuristicSearchTest, UserSearchMatchesByNameAndIdentifier) {
    root.createDirectory(lib("Caches/Moonlit-Tales/Moonlit Tales old"));
    root.createFile(lib("Caches/moonlit_tales_backup.zip"));
    root.createFile(lib("Caches/Moonlit.zip"));
    root.createDirectory(lib("Caches/.moonlittales"));
    root.createDirectory(lib("Caches/Wrapper.app/Contents/MoonlitTales"));
    root.createDirectory(lib("HTTPStorages/com.example.moonlit"));

    // Scores follow the rules in FirstRuleWins. The folder whose key equals the name scores 0.45,
    // and the items that merely contain it score 0.35.
    EXPECT_EQ(describe(scanner.heuristicArtifacts(app("Moonlit Tales", std::nullopt), 3, 50)),
              (std::vector<Finding>{
                  {"Heuristic: Moonlit-Tales", 0.45, K::cache, D::rebuildable, R::safe},
                  {"Heuristic: Moonlit Tales old", 0.35, K::cache, D::rebuildable, R::safe},
                  {"Heuristic: moonlit_tales_backup.zip", 0.35, K::cache, D::rebuildable, R::safe},
              }));
    const auto withIdentifier = scanner.heuristicArtifacts(app("Moonlit Tales", "com.example.moonlit"), 3, 50);
    ASSERT_EQ(withIdentifier.size(), 4u);
    EXPECT_EQ(describe({withIdentifier.back()}),
              (std::vector<Finding>{{"Heuristic: com.example.moonlit", 0.55, K::cache, D::rebuildable, R::safe}}));
    EXPECT_EQ(withIdentifier[0].explanation,
              "Heuristic match: name/path looks related to the app. Review before deleting.");
    EXPECT_EQ(withIdentifier[0].scope, ArtifactScope::user);
    EXPECT_EQ(withIdentifier[0].urls, (std::vector<URL>{URL::folder(lib("Caches/Moonlit-Tales"))}));
}

// Without an identifier, the short name "Notes" finds nothing, even for a folder named exactly
// that. With the identifier, only the identifier-named folder is reported.
TEST_F(HeuristicSearchTest, ShortNamesNeedAnIdentifier) {
    root.createDirectory(lib("Caches/Notes"));
    root.createDirectory(lib("Caches/com.example.notes"));
    EXPECT_TRUE(scanner.heuristicArtifacts(app("Notes", std::nullopt), 3, 50).empty());
    EXPECT_EQ(describe(scanner.heuristicArtifacts(app("Notes", "com.example.notes"), 3, 50)),
              (std::vector<Finding>{{"Heuristic: com.example.notes", 0.55, K::cache, D::rebuildable, R::safe}}));
}

// Only items containing the identifier are found, and the user Library is not searched.
// Application Support items count as dangerous shared data, while Caches items count as safe
// rebuildable caches. Without an identifier, the search returns nothing.
TEST_F(HeuristicSearchTest, SystemSearchMatchesTheIdentifierOnly) {
    root.createDirectory("/Library/Application Support/Notes Pro");
    root.createDirectory("/Library/Application Support/com.example.notes.data");
    root.createDirectory("/Library/Caches/com.example.notes.agent");
    root.createDirectory(lib("Caches/com.example.notes.user"));
    const auto found = scanner.systemHeuristicArtifacts(app("Notes Pro", "com.example.notes"), 3, 50);
    EXPECT_EQ(describe(found),
              (std::vector<Finding>{
                  {"Heuristic (System): com.example.notes.data", 0.35, K::applicationSupport, D::shared, R::danger},
                  {"Heuristic (System): com.example.notes.agent", 0.35, K::cache, D::rebuildable, R::safe},
              }));
    EXPECT_EQ(found[1].scope, ArtifactScope::system);
    EXPECT_EQ(found[1].urls[0].path(), "/Library/Caches/com.example.notes.agent");
    EXPECT_EQ(found[1].explanation,
              "Heuristic match (System): name/path matches the bundle ID. Review before deleting.");
    EXPECT_TRUE(scanner.systemHeuristicArtifacts(app("Notes Pro", std::nullopt), 3, 50).empty());
}

// The crash file is under both Application Support and its CrashReporter child. It is reported
// once, classified by whichever root reaches it within the depth limit.
TEST_F(HeuristicSearchTest, NestedRootsReportAnItemOnce) {
    root.createFile(lib("Application Support/CrashReporter/com.example.crashy_1.crash"));
    const AppEntity crashy = app("Crashy", "com.example.crashy");
    EXPECT_EQ(describe(scanner.heuristicArtifacts(crashy, 2, 50)),
              (std::vector<Finding>{{"Heuristic: com.example.crashy_1.crash", 0.55, K::applicationSupport, D::userData,
                                     R::caution}}));
    // Too deep for the support folder, a direct child of the crash-report folder.
    EXPECT_EQ(describe(scanner.heuristicArtifacts(crashy, 1, 50)),
              (std::vector<Finding>{{"Heuristic: com.example.crashy_1.crash", 0.55, K::logs, D::rebuildable, R::safe}}));
}

// Roots are visited in the order Application Support, Caches, Logs. Depth counts levels below each
// root, so depth 0 or less finds nothing. The result limit keeps the first hits in that order.
TEST_F(HeuristicSearchTest, DepthAndResultLimits) {
    root.createDirectory(lib("Application Support/moonlittales-1/moonlittales-2/moonlittales-3"));
    root.createDirectory(lib("Caches/moonlittales-a"));
    root.createDirectory(lib("Caches/moonlittales-b"));
    root.createDirectory(lib("Logs/moonlittales-log"));
    const AppEntity moonlit = app("Moonlit Tales", std::nullopt);
    struct Case {
        std::int64_t depth;
        std::int64_t results;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases{
        {0, 50, {}},
        {-1, 50, {}},
        {1, 50, {"Heuristic: moonlittales-1", "Heuristic: moonlittales-a", "Heuristic: moonlittales-b",
                 "Heuristic: moonlittales-log"}},
        {2, 50, {"Heuristic: moonlittales-1", "Heuristic: moonlittales-2", "Heuristic: moonlittales-a",
                 "Heuristic: moonlittales-b", "Heuristic: moonlittales-log"}},
        {3, 3, {"Heuristic: moonlittales-1", "Heuristic: moonlittales-2", "Heuristic: moonlittales-3"}},
        {1, 2, {"Heuristic: moonlittales-1", "Heuristic: moonlittales-a"}},
        {5, 0, {}},
        {5, -4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.results));
        std::vector<std::string> titles;
        for (const auto& a : scanner.heuristicArtifacts(moonlit, c.depth, c.results)) titles.push_back(a.title);
        EXPECT_EQ(titles, c.titles);
    }
}

// Confidence comes from the first rule that applies. An item that starts with the identifier
// scores 0.55, an empty identifier falls through to the name rules, and an item equal to the name
// scores 0.45. An item that starts with the name scores 0.35. When the name is only contained,
// "starfo" inside "xstarforgex" scores 0.35, while "notes" inside "mynotes" scores 0.25.
TEST(HeuristicConfidenceTest, FirstRuleWins) {
    struct Case {
        std::optional<std::string> bundle;
        const char* item;
        const char* name;
        double confidence;
    };
    const std::vector<Case> cases{
        {"com.example.notes", "com.example.notes.helper", "notes", 0.55},
        {"", "notes", "notes", 0.45},
        {std::nullopt, "moonlittales", "moonlittales", 0.45},
        {std::nullopt, "moonlittalesbackup.zip", "moonlittales", 0.35},
        {std::nullopt, "mynotes", "notes", 0.25},
        {"com.example.other", "xstarforgex", "starfo", 0.35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(ArtifactScanner::heuristicConfidence(c.bundle, c.item, c.name), c.confidence);
    }
}

}  // namespace
}  // namespace pelko::heuristicSearchTest
