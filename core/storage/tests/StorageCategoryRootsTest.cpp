/*
 * Tests for StorageDashboardService's root, exclusion and ownership queries, run against a fake
 * file tree whose home folder `home()` resolves under /Users/ann. Each fixture test first builds
 * directories, files or symlinks in `root_`. It then creates a service, sometimes with vendor
 * profiles, and compares the returned URL paths in their exact order. The last two tests build the
 * service straight from a Configuration with a stubbed VolumeInfoClient, to check the categories
 * and the error handling of `initialOverview`.
 */
#include "core/storage/tests/StorageServiceFixture.hpp"
#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelko {
namespace {

using storagetest::StorageServiceTest;
using testing::pathsOf;
using vendortest::definition;
using vendortest::profile;
using Paths = std::vector<std::string>;
using enum StorageCategoryID;

// Expected development roots, in the order the service returns them when no vendor adds any; the
// list is not alphabetical, so the comparisons also pin that order. Eleven of its 29 entries are
// hidden home folders (.vscode through .cocoapods), which the partition scope drops.
const Paths fixedDevelopmentRoots{
    "/Users/ann/Library/Developer",
    "/Users/ann/Library/Application Support/Code",
    "/Users/ann/Library/Application Support/Code - Insiders",
    "/Users/ann/Library/Application Support/JetBrains",
    "/Users/ann/Library/Caches/JetBrains",
    "/Users/ann/Library/Application Support/Google/AndroidStudio",
    "/Users/ann/Library/Caches/Google/AndroidStudio",
    "/Users/ann/.vscode/extensions",
    "/Users/ann/.vscode-insiders/extensions",
    "/Users/ann/.gradle",
    "/Users/ann/.m2",
    "/Users/ann/.android",
    "/Users/ann/.npm",
    "/Users/ann/.cargo",
    "/Users/ann/.rustup",
    "/Users/ann/.pub-cache",
    "/Users/ann/.composer",
    "/Users/ann/.cocoapods",
    "/Users/ann/Library/Caches/org.swift.swiftpm",
    "/Users/ann/Library/Caches/CocoaPods",
    "/Users/ann/Library/Caches/Homebrew",
    "/Users/ann/Library/Caches/org.carthage.CarthageKit",
    "/Users/ann/Library/Caches/org.carthage.Carthage",
    "/Users/ann/Library/Application Support/Carthage",
    "/Users/ann/Library/Containers/com.docker.docker",
    "/Users/ann/Library/Application Support/Docker Desktop",
    "/Library/Developer",
    "/usr/local",
    "/opt/homebrew",
};

// Matches whole path strings exactly; no standardizing is done, so "/usr/local/" would not match
// "/usr/local".
bool contains(const std::vector<URL>& urls, std::string_view path) {
    return std::any_of(urls.begin(), urls.end(), [path](const URL& u) { return u.path() == path; });
}

using CategoryRootsTest = StorageServiceTest;

// Only /Applications exists on disk, yet all four roots come back, so apps roots are not filtered
// by existence.
TEST_F(CategoryRootsTest, AppsRootsAreFixedWhateverExists) {
    root_.createDirectory("/Applications");
    EXPECT_EQ(pathsOf(service().categoryRoots(apps, false)),
              (Paths{"/Applications", "/System/Applications", "/System/Library/CoreServices/Applications",
                     "/Users/ann/Applications"}));
}

// "/usr/local" equals a fixed root, "~/Library/Developer/Tools" lies inside the fixed
// "~/Library/Developer", and "~/Library/Caches" contains fixed roots such as
// "~/Library/Caches/JetBrains". Only "/opt/tools" survives, and it is appended after the fixed
// list. The profile's "~" paths are compared against home paths here.
TEST_F(CategoryRootsTest, DevelopmentAppendsOnlyVendorRootsThatOverlapNoFixedRoot) {
    for (const char* folder : {"/usr/local", "/Users/ann/Library/Developer/Tools", "/Users/ann/Library/Caches", "/opt/tools"}) {
        root_.createDirectory(folder);
    }
    // A vendor root equal to a fixed one, inside one, or containing one adds nothing; "/opt/tools" is new.
    const auto vendor = profile("xcode", {},
                                {definition(ArtifactKind::cache, {"/usr/local"}),
                                 definition(ArtifactKind::cache, {"~/Library/Developer/Tools"}),
                                 definition(ArtifactKind::cache, {"~/Library/Caches"}),
                                 definition(ArtifactKind::cache, {"/opt/tools"})});
    auto expected = fixedDevelopmentRoots;
    expected.push_back("/opt/tools");
    EXPECT_EQ(pathsOf(service({vendor}).categoryRoots(development, false)), expected);
    // A service built without vendors in the same test still yields only the fixed list, so vendor
    // roots do not carry over between services.
    EXPECT_EQ(pathsOf(service().categoryRoots(development, false)), fixedDevelopmentRoots);
}

// Unlike development, the vendor root "/Media/Lightroom" is merged into sorted position between
// the /Library and /Users entries, not appended.
TEST_F(CategoryRootsTest, PhotosAndCommunicationComeInPathOrder) {
    root_.createDirectory("/Media/Lightroom");
    const auto vendor = profile("apple-photos", {}, {definition(ArtifactKind::cache, {"/Media/Lightroom"})});
    const auto photoRoots = pathsOf(service({vendor}).categoryRoots(photos, false));
    EXPECT_EQ(photoRoots, (Paths{"/Library/Application Support/GarageBand", "/Library/Application Support/Logic",
                             "/Media/Lightroom", "/Users/ann/Movies", "/Users/ann/Music", "/Users/ann/Pictures"}));

    const auto communicationRoots = pathsOf(service().categoryRoots(communication, false));
    // Communication roots are fixed: 23 of them, sorted, starting with Discord's support folder.
    EXPECT_EQ(communicationRoots.size(), 23u);
    EXPECT_TRUE(std::is_sorted(communicationRoots.begin(), communicationRoots.end()));
    EXPECT_EQ(communicationRoots.front(), "/Users/ann/Library/Application Support/Discord");
}

TEST_F(CategoryRootsTest, DocumentsKeepTheHomeFolderOfALinkedCloudFolder) {
    const auto cloud = home("Library/Mobile Documents/com~apple~CloudDocs");
    root_.createDirectory(cloud + "/Documents");
    root_.createSymlink(home("Documents"), cloud + "/Documents");
    for (const char* folder : {"Library/CloudStorage/OneDrive", "Library/CloudStorage/Dropbox", "Projects", "Music"}) {
        root_.createDirectory(home(folder));
    }
    root_.createFile(home("Library/CloudStorage/notes.txt"));
    root_.createFile(home("todo.txt"));
    root_.createFile(home(".DS_Store"));

    EXPECT_EQ(pathsOf(service().categoryRoots(documents, false)),
              (Paths{home("Desktop"), home("Documents"), home("Downloads"), home("Public"), cloud + "/Downloads",
                     cloud + "/Desktop", cloud, home("Library/CloudStorage/Dropbox"),
                     home("Library/CloudStorage/OneDrive"), home("Projects"), home("todo.txt")}));
}

// .Trash belongs to system data and .npm to development; .DS_Store and .localized are dropped;
// Music and Visible are not hidden. That leaves .cache and .zshrc.
TEST_F(CategoryRootsTest, OtherIsTheUnclaimedHiddenHomeEntries) {
    for (const char* folder : {".Trash", ".npm", ".cache", "Music", "Visible"}) root_.createDirectory(home(folder));
    for (const char* file : {".DS_Store", ".localized", ".zshrc"}) root_.createFile(home(file));
    EXPECT_EQ(pathsOf(service().categoryRoots(other, false)), (Paths{home(".cache"), home(".zshrc")}));
}

// The partition scan covers system locations plus other users' homes. /Users/bob is included, but
// /Users/Guest, the file /Users/notes.txt and the current home are not. categoryRoots and
// sourceRoots put home .Trash in front of the same list.
TEST_F(CategoryRootsTest, SystemDataSourcesAddTheTrashToTheScanRoots) {
    for (const char* folder : {"/Users/bob", "/Users/Shared", "/Users/Guest"}) root_.createDirectory(folder);
    root_.createFile("/Users/notes.txt");
    const auto s = service();
    const Paths scan{home("Library"), "/Library", "/System", "/private/var", "/usr", "/Users/Shared", "/Users/bob"};
    EXPECT_EQ(pathsOf(s.ownership(systemData, StorageCategoryRootScope::partition, false).roots), scan);
    Paths sources{home(".Trash")};
    sources.insert(sources.end(), scan.begin(), scan.end());
    EXPECT_EQ(pathsOf(s.categoryRoots(systemData, false)), sources);
    EXPECT_EQ(pathsOf(s.sourceRoots(systemData, false)), sources);
}

// Documents exclusions hold the app's quarantine folder, home Applications and /usr/local, ordered
// by ascending path length.
TEST_F(CategoryRootsTest, ExclusionListsOfDocumentsAndSystemData) {
    root_.createDirectory(home("Pictures/Inside"));
    const auto s = service();
    const auto quarantine = home("Library/Application Support/Pelko/Quarantine");

    const auto documentsExclusions = s.categoryExclusions(documents, false);
    EXPECT_TRUE(contains(documentsExclusions, quarantine));
    EXPECT_TRUE(contains(documentsExclusions, home("Applications")));
    EXPECT_TRUE(contains(documentsExclusions, "/usr/local"));
    // Pruned: shortest path first.
    const auto paths = pathsOf(documentsExclusions);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end(),
                               [](const std::string& a, const std::string& b) { return a.size() < b.size(); }));

    // System data exclusions run from home Desktop to the quarantine folder. They keep /usr/local
    // twice, so this list is neither length-sorted nor deduplicated.
    const auto systemExclusions = pathsOf(s.categoryExclusions(systemData, false));
    EXPECT_EQ(systemExclusions.back(), quarantine);
    EXPECT_EQ(systemExclusions.front(), home("Desktop"));
    EXPECT_EQ(std::count(systemExclusions.begin(), systemExclusions.end(), "/usr/local"), 2);  // neither pruned nor deduplicated
}

TEST_F(CategoryRootsTest, OwnershipByScope) {
    using enum StorageCategoryRootScope;
    const auto s = service();

    // The free category owns nothing in any scope, but the scope passed in is still echoed back.
    for (const auto scope : allCases<StorageCategoryRootScope>()) {
        const auto free = s.ownership(StorageCategoryID::free, scope, false);
        EXPECT_TRUE(free.roots.empty() && free.exclusions.empty()) << toString(scope);
        EXPECT_EQ(free.scope, scope);
    }

    // What the storage watcher asks for: the size tables of every category.
    for (const auto category : allCases<StorageCategoryID>()) {
        const auto watched = s.ownership(category, watcher, false);
        const auto sized = s.ownership(category, size, false);
        EXPECT_EQ(watched.categoryID, category);
        EXPECT_EQ(watched.roots, sized.roots) << toString(category);
        EXPECT_EQ(watched.exclusions, sized.exclusions) << toString(category);
        const bool hasExclusions = category == documents || category == systemData;
        EXPECT_EQ(!watched.exclusions.empty(), hasExclusions) << toString(category);
    }
    // .Trash is a watcher root but not a topItems root for system data.
    EXPECT_TRUE(contains(s.ownership(systemData, watcher, false).roots, home(".Trash")));
    EXPECT_FALSE(contains(s.ownership(systemData, topItems, false).roots, home(".Trash")));
    EXPECT_EQ(s.ownership(systemData, systemContribution, false).roots.size(), 11u);
    EXPECT_FALSE(s.ownership(documents, topItems, false).exclusions.empty());

    // The partitioned walk drops the hidden home folders of development and keeps the rest.
    const auto partitioned = pathsOf(s.ownership(development, partition, false).roots);
    // 29 fixed roots minus the 11 hidden home ones gives 18, still in listing order from home
    // Library/Developer to /opt/homebrew; topItems keeps all 29.
    EXPECT_EQ(partitioned.size(), fixedDevelopmentRoots.size() - 11);
    EXPECT_EQ(partitioned.front(), home("Library/Developer"));
    EXPECT_EQ(partitioned.back(), "/opt/homebrew");
    EXPECT_EQ(s.ownership(development, topItems, false).roots.size(), fixedDevelopmentRoots.size());
}

// The vendor hints still get the fixture's `home_`, while the service's homeDirectory is
// /Users/zed.
TEST_F(CategoryRootsTest, AHomeOverrideMovesEveryHomeRoot) {
    StorageDashboardService::Configuration configuration;
    configuration.signatureRegistry = StorageSignatureRegistry::builtIn();
    configuration.vendorHints = std::make_shared<VendorPathHintIndex>(VendorProfileRegistry(), home_);
    configuration.homeDirectory = URL("/Users/zed", true);
    configuration.markerDiscoveryCache = cache_;
    const StorageDashboardService s(std::move(configuration));
    for (const auto category : allCases<StorageCategoryID>()) {
        for (const auto& url : s.ownership(category, StorageCategoryRootScope::size, false).roots) {
            // With the home moved, /Users/ann is found as another user's home, so that exact path
            // is allowed; anything below it is not.
            if (url.path() == "/Users/ann") continue;  // listed as another user's home folder
            EXPECT_FALSE(url.path().rfind("/Users/ann", 0) == 0) << url.path();
        }
    }
    // The quarantine stays in the real user's home.
    EXPECT_TRUE(contains(s.categoryExclusions(systemData, false), home("Library/Application Support/Pelko/Quarantine")));
    // Home-relative category roots such as Games follow the overridden home.
    EXPECT_TRUE(contains(s.categoryRoots(games, false), "/Users/zed/Games"));
}

// Only the volume stub and the signature registry are configured; no scan runs before
// `initialOverview`.
TEST(StorageDashboardServiceTest, InitialOverviewListsEightUnmeasuredCategories) {
    VolumeInfoClient volumes(
        [](const URL&) -> fs::Result<VolumeCapacityValues> {
            return VolumeCapacityValues{.volumeName = "Macintosh HD",
                                        .volumeTotalCapacity = 1000,
                                        .volumeAvailableCapacityForImportantUsage = 600,
                                        .volumeAvailableCapacity = 400};
        },
        nullptr);
    StorageDashboardService::Configuration configuration;
    configuration.volumeInfoClient = volumes;
    configuration.signatureRegistry = StorageSignatureRegistry::builtIn();
    const auto overview = StorageDashboardService(std::move(configuration)).initialOverview();
    EXPECT_EQ(overview.volumeName, "Macintosh HD");
    EXPECT_EQ(overview.totalBytes, 1000);
    std::vector<StorageCategoryID> ids;
    for (const auto& c : overview.categories) {
        ids.push_back(c.id);
        EXPECT_FALSE(c.size.has_value());
    }
    // Eight categories in this fixed order, none sized; free is not among them.
    EXPECT_EQ(ids, (std::vector<StorageCategoryID>{apps, documents, photos, communication, games, development, systemData,
                                                   other}));
}

// The stubbed lookup fails with EIO, and `initialOverview` throws instead of returning a partial
// overview.
TEST(StorageDashboardServiceTest, InitialOverviewPassesOnTheVolumeError) {
    VolumeInfoClient volumes([](const URL&) -> fs::Result<VolumeCapacityValues> { return platform::Error::posix(EIO); },
                             nullptr);
    StorageDashboardService::Configuration configuration;
    configuration.volumeInfoClient = volumes;
    configuration.signatureRegistry = StorageSignatureRegistry::builtIn();
    EXPECT_ANY_THROW(StorageDashboardService(std::move(configuration)).initialOverview());
}

}  // namespace
}  // namespace pelko
