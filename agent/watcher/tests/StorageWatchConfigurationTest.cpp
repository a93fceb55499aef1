/*
 * Checks how StorageWatchConfiguration turns a path into the set of storage categories it is
 * counted under, and what make() builds from the dashboard's roots. The fixture fakes a Mac file
 * system with the home at /tmp/h. withoutDashboardRoots keeps make()'s result but empties its
 * rules and exclusions, so the early cases see only the built-in classification. Later tests add
 * hand-written rules, or inspect make()'s full output: watch list, rule order, ignored paths and
 * game marker bases.
 */
#include "agent/watcher/StorageWatchConfiguration.hpp"

#include "core/storage/StorageDashboardService.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelko {
namespace {

using Cat = StorageCategoryID;
using Categories = std::set<StorageCategoryID>;

/// HOME=/tmp/h inside a temp root, TMPDIR=/tmp.
struct StorageWatchConfigurationTest : ::testing::Test {
    // Each test gets a fresh temp root, so directories and links made in one test are gone in the
    // next.
    testing::MacRoot root{{.home = "/tmp/h"}};

    /// The configuration of the running system, without the dashboard's roots.
    static StorageWatchConfiguration withoutDashboardRoots() {
        // Built from the running system first, so home, temp directory and ignored paths stay real
        // while the dashboard-derived maps are cleared below.
        auto configuration = StorageWatchConfiguration::make(StorageDashboardService());
        // With no rules, only the built-in classification decides a path's categories.
        configuration.categoryRules.clear();
        configuration.categoryExclusionPaths.clear();
        configuration.systemDataExclusionPaths.clear();
        return configuration;
    }
};

// An empty expected set means the path is ignored. The Pelko log folder, its own preferences,
// saved state, Application Support cache and quarantine, and PelkoBoundedProcess- temp folders are
// ignored. Name matching stops at path components: PelkoOther and /tmp/hx fall through to other.
// Paths under Application Support, Containers or /Users/Shared also count as games. Ordinary home
// files are documents, while dotfiles and Library paths are other.
TEST_F(StorageWatchConfigurationTest, ClassifiesPathsThatNoRootClaims) {
    const auto configuration = withoutDashboardRoots();
    struct Case {
        std::string path;
        Categories expected;
    };
    const std::vector<Case> cases{
        {"/tmp/h/notes.txt", {Cat::documents}},
        {"/tmp/h/.zshrc", {Cat::other}},
        {"/tmp/h/Music/x", {Cat::other}},
        {"/tmp/h/Library/Caches/x", {Cat::other}},
        {"/opt/x", {Cat::other}},
        {"/tmp/h/Library/Logs/Pelko/agent.log", {}},
        {"/tmp/h/Library/Logs/Pelko", {}},
        {"/tmp/h/Library/Logs/PelkoOther/x", {Cat::other}},
        {"/tmp/h/Library/Logs", {Cat::other}},
        {"/tmp/hx/Library/Logs/Pelko/x", {Cat::other}},
        {"/tmp/h/Library/Preferences/io.munvo.pelko.shared.plist", {}},
        {"/tmp/h/Library/Saved Application State/io.munvo.pelko.savedState/data.data", {}},
        {"/tmp/h/Library/Preferences/com.example.plist", {Cat::other}},
        {"/tmp/PelkoBoundedProcess-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/f", {}},
        {"/tmp/elsewhere/f", {Cat::other}},
        {"/tmp/h/Library/Application Support/Foo/x", {Cat::other, Cat::games}},
        {"/tmp/h/Library/Containers/com.example/x", {Cat::other, Cat::games}},
        {"/Users/Shared/x", {Cat::other, Cat::games}},
        {"/tmp/h/Library/Application Support/Pelko/Cache/storage-dirty-state.json", {}},
        {"/tmp/h/Library/Application Support/Pelko/Quarantine/userOnly/S/x", {}},
        {"/tmp/h/Library/Application Support/PelkoOther/x", {Cat::other, Cat::games}},
    };
    // Streaming the path names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(configuration.categories(c.path), c.expected) << c.path;
}

// Two rules share /opt/shared, and only apps is expected there, so systemData gives way to the
// other category on the same root. Matching needs a whole component: /opt/systemx and /opt/syste
// stay other, while /opt/system and /opt/system/ both match. A path excluded from development
// falls back to the home's documents.
TEST_F(StorageWatchConfigurationTest, RulesExclusionsAndTheSystemDataRule) {
    auto configuration = withoutDashboardRoots();
    configuration.categoryRules = {{Cat::systemData, "/opt/shared"}, {Cat::apps, "/opt/shared"},
                                   {Cat::systemData, "/opt/system"}, {Cat::development, "/tmp/h/Code"},
                                   {Cat::systemData, "/tmp/h/Library"}};
    // Only the development category is excluded under skip, so /tmp/h/Code/skip/a.c drops to
    // documents instead of development.
    configuration.categoryExclusionPaths[Cat::development] = {"/tmp/h/Code/skip"};
    // No entry for systemData: its own exclusion list applies.
    configuration.systemDataExclusionPaths = {"/tmp/h/Library/Application Support"};
    struct Case {
        std::string path;
        Categories expected;
    };
    const std::vector<Case> cases{
        {"/opt/shared/x", {Cat::apps}},
        {"/opt/system/x", {Cat::systemData}},
        {"/opt/systemx/x", {Cat::other}},
        {"/opt/system", {Cat::systemData}},
        {"/opt/syste", {Cat::other}},
        {"/opt/sxstem/x", {Cat::other}},
        {"/opt/system/", {Cat::systemData}},
        {"/tmp/h/Code/a.c", {Cat::development}},
        {"/tmp/h/Code/skip/a.c", {Cat::documents}},
        {"/tmp/h/Library/Caches/x", {Cat::systemData}},
        {"/tmp/h/Library/Application Support/Foo/x", {Cat::other, Cat::games}},
    };
    for (const auto& c : cases) EXPECT_EQ(configuration.categories(c.path), c.expected) << c.path;
}

// /tmp/h/code is a link to /opt/code. The path is classified by its resolved target, so the
// development rule on /opt/code applies even though no rule names the link.
TEST_F(StorageWatchConfigurationTest, EventPathsAreClassifiedWithTheirLinksResolved) {
    auto configuration = withoutDashboardRoots();
    configuration.categoryRules = {{Cat::development, "/opt/code"}};
    root.createDirectory("/opt/code");
    root.createSymlink("/tmp/h/code", "/opt/code");
    EXPECT_EQ(configuration.categories("/tmp/h/code/main.c"), Categories{Cat::development});
}

// Only /Users/Shared and /Applications are created, so any other root outside the home does not
// exist in this fake system.
TEST_F(StorageWatchConfigurationTest, MakeWatchesTheHomeAndTheExistingRootsOutsideIt) {
    root.createDirectory("/Users/Shared");
    root.createDirectory("/Applications");
    const auto configuration = StorageWatchConfiguration::make(StorageDashboardService());

    EXPECT_EQ(configuration.homePath, "/tmp/h");
    EXPECT_EQ(configuration.temporaryDirectoryPath, "/tmp");
    // The home covers every root below it; the watch list is sorted and has no nesting.
    EXPECT_TRUE(std::is_sorted(configuration.watchPaths.begin(), configuration.watchPaths.end()));
    EXPECT_NE(std::find(configuration.watchPaths.begin(), configuration.watchPaths.end(), "/tmp/h"),
              configuration.watchPaths.end());
    EXPECT_NE(std::find(configuration.watchPaths.begin(), configuration.watchPaths.end(), "/Users/Shared"),
              configuration.watchPaths.end());
    EXPECT_NE(std::find(configuration.watchPaths.begin(), configuration.watchPaths.end(), "/Applications"),
              configuration.watchPaths.end());
    // No watch path may sit below another. Appending "/" keeps sibling names that only share a
    // prefix from counting as nested.
    for (const auto& a : configuration.watchPaths) {
        for (const auto& b : configuration.watchPaths) {
            if (a != b) {
                EXPECT_FALSE(b.rfind(a + "/", 0) == 0) << b << " inside " << a;
            }
        }
    }
    // A root that does not exist gives a rule but no watch path.
    const bool hasMissingRule = std::any_of(configuration.categoryRules.begin(), configuration.categoryRules.end(),
                                            [&](const StorageWatchCategoryRule& rule) {
                                                // A rule for a missing root outside the home must
                                                // still be kept, even though it adds no watch path.
                                                return std::find(configuration.watchPaths.begin(),
                                                                 configuration.watchPaths.end(),
                                                                 rule.path) == configuration.watchPaths.end() &&
                                                       rule.path.rfind("/tmp/h/", 0) != 0;
                                            });
    EXPECT_TRUE(hasMissingRule);

    // Every category except free has an exclusion entry, possibly empty. Free gets neither
    // exclusions nor rules.
    for (auto category : StorageWatchConfiguration::allCategoriesExceptFree()) {
        EXPECT_EQ(configuration.categoryExclusionPaths.count(category), 1u) << toString(category);
    }
    EXPECT_EQ(configuration.categoryExclusionPaths.count(Cat::free), 0u);
    for (const auto& rule : configuration.categoryRules) EXPECT_NE(rule.categoryID, Cat::free);
    // Rules are ordered by path length, longest first, so a deeper root is tried before its
    // parent.
    EXPECT_TRUE(std::is_sorted(configuration.categoryRules.begin(), configuration.categoryRules.end(),
                               [](const StorageWatchCategoryRule& a, const StorageWatchCategoryRule& b) {
                                   return a.path.size() > b.path.size();
                               }));
    // The exact order is checked: Quarantine, the longer path, comes before its parent Pelko
    // folder.
    EXPECT_EQ(configuration.ignoredPaths,
              (std::vector<std::string>{"/tmp/h/Library/Application Support/Pelko/Quarantine",
                                        "/tmp/h/Library/Application Support/Pelko"}));
    EXPECT_EQ(configuration.gameMarkerBasePaths,
              (std::vector<std::string>{"/tmp/h/Library/Application Support", "/tmp/h/Library/Group Containers",
                                        "/tmp/h/Library/Containers", "/Users/Shared"}));
}

}  // namespace
}  // namespace pelko
