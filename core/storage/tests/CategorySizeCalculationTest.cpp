/*
 * Tests of storage accounting helpers: the fast snapshot prefix table that maps a path to the
 * category of its nearest listed folder, the snapshot exclusion list, app bundle discovery, and
 * one category's size taken from a full pass. Fixture tests build files under root_ and call
 * service() for the service under test.
 */
#include "core/storage/StorageAccountingPlan.hpp"
#include "core/storage/tests/StorageServiceFixture.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using storagetest::StorageServiceTest;
using testing::folderURLs;
using testing::pathsOf;
using Paths = std::vector<std::string>;
using enum StorageCategoryID;

TEST(FastSnapshotPrefixTableTest, NearestListedFolderDecides) {
    // The home URL and the names after it make home-relative folders development, which is why
    // "/Users/a/.npm/cache/p" is development though no category lists it.
    const auto table = fastSnapshotPrefixTable(
        {
            {photos, folderURLs({"/Users/a/Pictures", "/Users/a/Shared"})},
            {development, folderURLs({"/Users/a/Library/Developer"})},
            {documents, folderURLs({"/Users/a/Shared", "/Users/a/Documents", "/Users/a/Pictures/Exports/"})},
            {apps, folderURLs({"/Applications"})},
        },
        URL("/Users/a", true), {"Library/Developer", ".npm"});
    // A nullopt category means no listed folder encloses the path; "/Users/a/Picturesque/x" shows
    // that matching is by whole component, not text prefix.
    const struct {
        const char* path;
        std::optional<StorageCategoryID> category;
    } cases[] = {
        {"/Users/a/Shared/x", photos},  // listed by photos and documents: the first category wins
        {"/Users/a/Pictures/Exports/y.jpg", documents},  // the nearer folder
        {"/Users/a/Pictures/z.jpg", photos},
        {"/Users/a/Pictures", photos},
        {"/Users/a/.npm/cache/p", development},
        {"/Users/a/Library/Developer/x", development},
        {"/Applications/Foo.app/Contents", apps},
        {"/Users/a/Picturesque/x", std::nullopt},
        {"/Users/a/notes.md", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(prefixCategory(c.path, table), c.category) << c.path;

    std::vector<PrefixRule> rules;
    // Rules keep input order and standardized paths: "/a/./b/" loses its "." and trailing slash.
    appendPrefixRules(folderURLs({"/a/./b/", "/c"}), other, rules);
    EXPECT_EQ(rules, (std::vector<PrefixRule>{{"/a/b", other}, {"/c", other}}));
}

// Exclusion holds for the path itself and anything below it, by whole component, so "Library2" and
// the parent "/Volumes" stay included.
TEST(FastSnapshotPrefixTableTest, ExclusionTest) {
    const auto exclusions = snapshotExclusionPaths({URL("/Volumes/Backup/", true), URL("/Users/a/Library", true)});
    EXPECT_EQ(exclusions, (Paths{"/Volumes/Backup", "/Users/a/Library"}));
    EXPECT_TRUE(isSnapshotExcluded("/Volumes/Backup", exclusions));
    EXPECT_TRUE(isSnapshotExcluded("/Users/a/Library/Caches/x", exclusions));
    EXPECT_FALSE(isSnapshotExcluded("/Users/a/Library2", exclusions));
    EXPECT_FALSE(isSnapshotExcluded("/Volumes", exclusions));

    // The file-system root loses its only "/" and then excludes every absolute path.
    const auto everything = snapshotExclusionPaths({URL("/", true)});
    EXPECT_EQ(everything, Paths{""});
    EXPECT_TRUE(isSnapshotExcluded("/any/path", everything));
}

class AppBundleDiscoveryTest : public StorageServiceTest {};

// Expected: the upper-case extension still matches, the nested bundle, hidden bundle, non-bundle
// folder and plain file are skipped, the link to Mine.app yields only its target, and Far.app is
// dropped because its volume is not internal.
TEST_F(AppBundleDiscoveryTest, FindsBundlesOnceAndNeverInsideOne) {
    root_.createDirectory("/Applications/Utilities/Tools.APP/Contents");
    root_.createDirectory("/Applications/Big.app/Contents/Helpers/Inner.app");  // inside a bundle: not entered
    root_.createDirectory("/Applications/.Hidden.app");
    root_.createDirectory("/Applications/NotAnApp.txt");
    root_.createFile("/Applications/Readme.app", "a file, not a bundle");
    root_.createDirectory(home("Applications/Mine.app"));
    root_.createSymlink("/Applications/Mine.app", home("Applications/Mine.app"));  // one entry, not two
    root_.createDirectory("/Volumes/External/Far.app");
    root_.createSymlink("/Applications/Far.app", "/Volumes/External/Far.app");  // on another volume
    root_.createDirectory("/System/Applications/Calculator.app");

    auto s = service();
    // Any path under "/Volumes/" reports a non-internal volume; every other path is internal.
    s.volumeLocationChecker = VolumeLocationChecker([](const URL& url) -> fs::Result<VolumeLocationFlags> {
        return VolumeLocationFlags{.volumeIsInternal = url.path().rfind("/Volumes/", 0) != 0,
                                   .volumeIsRemovable = std::nullopt,
                                   .volumeIsLocal = std::nullopt};
    });
    EXPECT_EQ(pathsOf(s.discoverAppBundles()),
              (Paths{"/Applications/Big.app", home("Applications/Mine.app"), "/Applications/Utilities/Tools.APP",
                     "/System/Applications/Calculator.app"}));
}

TEST_F(AppBundleDiscoveryTest, CancellationEndsTheSearch) {
    root_.createDirectory("/Applications/One.app");
    const auto s = service();
    const auto token = platform::CancellationToken::make();
    // The token is cancelled before discovery starts and made current, so the search must return
    // nothing at all.
    token.cancel();
    platform::ScopedCurrentCancellation cancelled(token);
    EXPECT_TRUE(s.discoverAppBundles().empty());
}

class CategorySizeTest : public StorageServiceTest {};

TEST_F(CategorySizeTest, TheCategorysEntryOfAFullPass) {
    // A complete pass lists every category but free, measured or not.
    root_.createFileOfSize(home("Music/a.mp3"), 1234);
    const auto s = service();
    EXPECT_EQ(s.calculateSizeForCategory(photos)->logicalBytes, 1234);
    // An unmeasured category still gets an entry, an empty SizeInfo, while free has none and
    // yields nullopt.
    EXPECT_EQ(s.calculateSizeForCategory(communication), SizeInfo{});
    EXPECT_EQ(s.calculateSizeForCategory(free), std::nullopt);
}

}  // namespace
}  // namespace pelko
