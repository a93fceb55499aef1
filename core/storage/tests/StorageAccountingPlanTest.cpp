/*
 * Tests the pure helpers behind the storage accounting plan: pruning of overlapping roots, the
 * StoragePlaces rule for roots that are links, the system data roots and their exclusions, the
 * default roots and their coverage, plan order, path containment, the prefix table and the sort of
 * root rows. The document file-type identifiers are checked, along with the statistics built from
 * walk buckets. Most tests are tables of cases over a MacRoot fixture with its home at /Users/a.
 */
#include "core/storage/StorageAccountingPlan.hpp"

#include "system/measurement/APFSSharedBlockAttribution.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using testing::folderURLs;
using testing::pathsOf;
using Paths = std::vector<std::string>;

class PruneOverlappingRootsTest : public ::testing::Test {
protected:
    // Real folders for the overlap cases, with /Data/link as a second path to /Data/real.
    PruneOverlappingRootsTest() {
        for (const char* folder : {"/Users/a/Library", "/Users/ab", "/Data/real"}) root_.createDirectory(folder);
        root_.createSymlink("/Data/link", "/Data/real");
    }
    testing::MacRoot root_{testing::MacRootOptions{.home = "/Users/a"}};
};

TEST_F(PruneOverlappingRootsTest, ParentsWinAndMissingRootsHideNothing) {
    const struct {
        const char* name;
        std::vector<URL> roots;
        Paths expected;
    } cases[] = {
        {"child then parent", folderURLs({"/Users/a/Library", "/Users/a"}), {"/Users/a"}},
        {"parent then child", folderURLs({"/Users/a", "/Users/a/Library"}), {"/Users/a"}},
        {"a sibling whose name extends another", folderURLs({"/Users/ab", "/Users/a"}), {"/Users/a", "/Users/ab"}},
        {"a missing root inside an existing one stays", folderURLs({"/Users/a/Gone", "/Users/a"}), {"/Users/a", "/Users/a/Gone"}},
        {"a missing parent hides nothing", folderURLs({"/Missing/inner", "/Missing"}), {"/Missing", "/Missing/inner"}},
        {"two missing paths to one place", folderURLs({"/Missing/x/../y", "/Missing/y"}), {"/Missing/x/../y"}},
        {"a link and its target collapse to the first", folderURLs({"/Data/link", "/Data/real"}), {"/Data/link"}},
        {"one missing root is returned unchanged", folderURLs({"/Missing"}), {"/Missing"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pathsOf(pruneOverlappingRoots(c.roots)), c.expected) << c.name;
}

TEST_F(PruneOverlappingRootsTest, TheCallersExistenceTestDecides) {
    // The caller's predicate decides what exists; with everything denied, no root hides another
    // and both come back.
    const auto nothingExists = [](const std::string&) { return false; };
    // A single root comes back without any test, even when the predicate denies it.
    EXPECT_EQ(pathsOf(pruneOverlappingRoots(folderURLs({"/Users/a"}), nothingExists)), Paths{"/Users/a"});
    EXPECT_EQ(pathsOf(pruneOverlappingRoots(folderURLs({"/Users/a/Library", "/Users/a"}), nothingExists)),
              (Paths{"/Users/a", "/Users/a/Library"}));
}

TEST_F(PruneOverlappingRootsTest, ARootThatHidesNothingIsStillHiddenByAParent) {
    // Builds a predicate that is false only for the given path, so that root can hide nothing.
    const auto hidesNothingBut = [](const std::string& path) {
        return [path](const URL& url) { return url.path() != path; };
    };
    // "/Users/a" is listed but hides nothing: its Library stays; a root inside a parent that
    // hides is still a duplicate.
    EXPECT_EQ(pathsOf(pruneOverlappingRoots(folderURLs({"/Users/a/Library", "/Users/a"}), hidesNothingBut("/Users/a"))),
              (Paths{"/Users/a", "/Users/a/Library"}));
    // A parent that may hide still hides the child, even when the child itself could hide nothing.
    EXPECT_EQ(pathsOf(pruneOverlappingRoots(folderURLs({"/Users/a/Library", "/Users/a"}),
                                            hidesNothingBut("/Users/a/Library"))),
              Paths{"/Users/a"});
}

// The one rule both measurements use for a category root whose own entry is a link.
TEST(StoragePlacesTest, ARootReachedThroughALinkIsMeasuredOnlyWhereItsCategoryCountsTheTarget) {
    using enum StorageCategoryID;
    testing::MacRoot root(testing::MacRootOptions{.home = "/Users/a"});
    const std::string h = "/Users/a";
    // Real folders that the links below point at, spread over another category's root, a system
    // folder and a cloud documents folder; one folder is listed only as an exclusion.
    for (const char* folder : {"/Users/a/Library/Mail", "/Users/a/Library/Caches/z", "/Users/a/Pictures/Scans",
                               "/Users/a/Library/Mobile Documents/com~apple~CloudDocs/Documents", "/Users/a/Real",
                               "/opt/project", "/Vol/real/Mail", "/Quarantine/x"}) {
        root.createDirectory(folder);
    }
    const std::pair<const char*, const char*> links[] = {
        {"/Users/a/X", "/Users/a/Library/Mail"},
        {"/Users/a/Scans", "/Users/a/Pictures/Scans"},
        {"/Users/a/Z", "/Users/a/Library/Caches/z"},
        {"/Users/a/Y", "/"},
        {"/Users/a/Documents", "/Users/a/Library/Mobile Documents/com~apple~CloudDocs/Documents"},
        {"/Users/a/Project", "/opt/project"},
        {"/Users/a/Q", "/Quarantine/x"},
        {"/Vol/link", "/Vol/real"},
        {"/Vol/link2", "/Vol/link/Mail"},
    };
    for (const auto& [link, target] : links) root.createSymlink(link, target);

    // Each place carries a category; /Quarantine carries none and is only excluded.
    StoragePlaces places;
    places.add(URL::folder(h + "/Library/Mail"), communication);
    places.add(URL::folder("/Vol/link/Mail"), communication);
    places.add(URL::folder(h + "/Pictures"), photos);
    places.add(URL::folder(h + "/Library/Mobile Documents/com~apple~CloudDocs"), documents);
    places.add(URL::folder(h + "/Library"), systemData);
    places.add(URL::folder("/System"), systemData);
    places.add(URL::folder("/Quarantine"), std::nullopt);
    // Every link, and /Users/a/Real, which is not a link, is listed as a documents root.
    for (const char* link : {"/Users/a/X", "/Users/a/Scans", "/Users/a/Z", "/Users/a/Y", "/Users/a/Documents",
                             "/Users/a/Project", "/Users/a/Q", "/Users/a/Real", "/Vol/link2"}) {
        places.add(URL::folder(link), documents);
    }

    // A root leads elsewhere when it is a link whose target falls at or inside a place the given
    // category does not own, in a system folder, or around other places.
    const struct {
        const char* name;
        std::string root;
        StorageCategoryID category;
        bool leadsElsewhere;
    } cases[] = {
        {"to another category's root", h + "/X", documents, true},
        {"the same link, for the category that owns the target", h + "/X", communication, false},
        {"into another category's root", h + "/Scans", documents, true},
        {"into a system folder", h + "/Z", documents, true},
        {"around every other place", h + "/Y", documents, true},
        {"into a place of its own category inside a system folder", h + "/Documents", documents, false},
        {"to a folder no category lists", h + "/Project", documents, false},
        {"into a folder that is only excluded", h + "/Q", documents, true},
        {"a folder that is no link", h + "/Real", documents, false},
        {"a folder below a link, itself no link", "/Vol/link/Mail", documents, false},
        {"a link whose target is written through another link", "/Vol/link2", documents, true},
        {"a root that does not exist", h + "/Gone", documents, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(places.leadsElsewhere(URL::folder(c.root), c.category), c.leadsElsewhere) << c.name;
    }

    // As another category's exclusion, a root that no category measures keeps nothing out.
    EXPECT_TRUE(places.isUnmeasuredRoot(URL::folder(h + "/Z")));
    EXPECT_FALSE(places.isUnmeasuredRoot(URL::folder(h + "/Documents")));
    EXPECT_FALSE(places.isUnmeasuredRoot(URL::folder(h + "/Library/Mail")));
    EXPECT_FALSE(places.isUnmeasuredRoot(URL::folder("/Quarantine"))) << "only excluded, listed by no category";
}

TEST(StorageAccountingPlanTest, SystemDataContributionRootsAndExclusions) {
    // For a home of /Users/a, the list starts with the home Library and continues with the fixed
    // system roots in this order.
    EXPECT_EQ(pathsOf(systemDataContributionRootList(URL("/Users/a", true))),
              (Paths{"/Users/a/Library", "/Library", "/System", "/private/var", "/usr", "/Users/Shared", "/tmp", "/Volumes",
                     "/opt", "/cores", "/System/Volumes/Data"}));
    const Paths dataExclusions{"/System/Volumes/Data/Applications", "/System/Volumes/Data/Library",
                               "/System/Volumes/Data/System",       "/System/Volumes/Data/Users",
                               "/System/Volumes/Data/Volumes",      "/System/Volumes/Data/cores",
                               "/System/Volumes/Data/home",         "/System/Volumes/Data/opt",
                               "/System/Volumes/Data/usr",          "/System/Volumes/Data/private/var",
                               "/System/Volumes/Data/private/tmp"};
    // The data volume root leaves out eleven folders below it, and a trailing slash on the input
    // makes no difference to the paths.
    EXPECT_EQ(pathsOf(systemDataContributionExclusionList(URL("/System/Volumes/Data/", true))), dataExclusions);
    EXPECT_EQ(pathsOf(systemDataContributionExclusionList(URL("/Volumes", true))),
              Paths{"/Volumes/com.apple.TimeMachine.localsnapshots"});
    EXPECT_TRUE(systemDataContributionExclusionList(URL("/private/var", true)).empty());
    EXPECT_TRUE(systemDataContributionExclusionList(URL("/", true)).empty());
}

// Six default roots, where the /Volumes root leaves out /Volumes/Applications for the apps root
// and also the local snapshots folder.
TEST(StorageAccountingPlanTest, DefaultRootsMeasureVolumesApplicationsAsAppsOnly) {
    const auto roots = defaultAccountingRoots();
    ASSERT_EQ(roots.size(), 6u);
    Paths urls;
    for (const auto& r : roots) urls.push_back(r.url.path());
    EXPECT_EQ(urls, (Paths{"/tmp", "/Volumes", "/Volumes/Applications", "/opt", "/cores", "/System/Volumes/Data"}));
    EXPECT_EQ(pathsOf(roots[1].exclusions),
              (Paths{"/Volumes/Applications", "/Volumes/com.apple.TimeMachine.localsnapshots"}));
    EXPECT_EQ(roots[2].defaultCategory, StorageCategoryID::apps);
    EXPECT_TRUE(roots[2].exclusions.empty());
    // The last root is the data volume root, with the eleven exclusions listed above.
    EXPECT_EQ(roots[5].exclusions.size(), 11u);

    // The "/Volumes" root leaves the apps folder to the apps root: each path is covered once.
    const std::vector<AccountingPlanRoot> volumes{{roots[1].url, roots[1].defaultCategory, roots[1].exclusions}};
    // planCovers honours exclusions and folder boundaries, and an empty plan covers nothing.
    EXPECT_FALSE(planCovers(volumes, "/Volumes/Applications/Tool.app"));
    EXPECT_TRUE(planCovers(volumes, "/Volumes/External/file"));
    EXPECT_FALSE(planCovers(volumes, "/VolumesX/file"));
    EXPECT_FALSE(planCovers({}, "/Volumes"));
}

TEST(StorageAccountingPlanTest, PlanOrderPutsTheHomeAndItsLibraryLast) {
    testing::MacRoot root(testing::MacRootOptions{.home = "/Users/a"});
    std::vector<AccountingPlanRoot> plan;
    for (const char* path : {"/opt", "/Users/Shared", "/Users/a/Library", "/Users/a", "/Applications"}) {
        plan.push_back({URL(path, true), StorageCategoryID::systemData, {}});
    }
    // For this input the roots outside the home come first, then the home, then the home's
    // Library.
    sortAccountingPlan(plan, URL("/Users/a", true));
    Paths order;
    for (const auto& r : plan) order.push_back(r.url.path());
    EXPECT_EQ(order, (Paths{"/opt", "/Applications", "/Users/Shared", "/Users/a", "/Users/a/Library"}));
}

TEST(StorageAccountingPlanTest, PathInsideAnyUsesAFolderBoundary) {
    // A path counts as inside itself, but /opt2 is not inside /opt; an empty list contains
    // nothing.
    EXPECT_FALSE(isPathInsideAny("/opt2", {"/opt"}));
    EXPECT_TRUE(isPathInsideAny("/opt", {"/opt"}));
    EXPECT_TRUE(isPathInsideAny("/opt/homebrew/bin", {"/usr", "/opt"}));
    EXPECT_FALSE(isPathInsideAny("/opt", {}));
}

TEST(StorageAccountingPlanTest, PrefixTableKeepsTheFirstPair) {
    // For a repeated prefix the first category stays and the later pair is dropped.
    const auto table = prefixCategoryTable({{"/a", StorageCategoryID::documents}, {"/a", StorageCategoryID::apps}});
    EXPECT_EQ(table.at("/a"), StorageCategoryID::documents);
}

TEST(StorageAccountingPlanTest, RootContributionsLargestFirstUnmeasuredLast) {
    // Sized rows come largest first with ties by path (/c before /d); a zero size is still ahead
    // of every unsized row, and unsized rows come in path order.
    std::vector<StorageCategoryRootContribution> list{
        {.root = URL("/b", true)},
        {.root = URL("/z", true), .size = SizeInfo{.allocatedBytes = 0}},
        {.root = URL("/c", true), .size = SizeInfo{.allocatedBytes = 10}},
        {.root = URL("/a", true)},
        {.root = URL("/d", true), .size = SizeInfo{.allocatedBytes = 10}},
    };
    sortRootContributions(list);
    Paths order;
    for (const auto& c : list) order.push_back(c.root.path());
    EXPECT_EQ(order, (Paths{"/c", "/d", "/z", "/a", "/b"}));
}

TEST(DocumentFileTypeTest, IdentifierOfAPath) {
    const struct {
        const char* path;
        const char* identifier;
    } cases[] = {
        {"/Users/a/Backup.TAR.GZ", "tar.gz"},
        {"/Users/a/logs.tar.bz2", "tar.bz2"},
        {"/Users/a/img.tar.zst", "tar.zst"},
        {"/Users/a/notes.tar", "tar"},
        {"/Users/a/archive.tgz", "tgz"},
        {"/Users/a/README", "__none__"},
        {"/Users/a/photo.JPG", "jpeg"},
        {"/Users/a/photo.jpe", "jpeg"},
        {"/Users/a/page.HTM", "html"},
        {"/Users/a/config.yml", "yaml"},
        {"/Users/a/notes.md", "markdown"},
        {"/Users/a/scan.tif", "tiff"},
        {"/Users/a/report.x-y_z+1", "x-y_z+1"},
        {"/Users/a/odd.a b", "__other__"},
        {"/Users/a/odd.caf\xc3\xa9", "__other__"},
        {"/Users/a/long.abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
        {"/Users/a/long.abcdefghijklmnopqrstuvwxy", "__other__"},
        {"/Users/a/R\xc3\xa9sum\xc3\xa9 Final.PDF", "pdf"},
        {"/Users/a/.tar.gz", "tar.gz"},
        {"/Users/a/.profile", "__none__"},
    };
    // The bucket is built in one reused string, as the walk does, after a longer one.
    std::string reused = "pelko.documents.file-type/abcdefghijklmnopqrstuvwx";
    for (const auto& c : cases) {
        EXPECT_EQ(documentFileTypeIdentifier(c.path), c.identifier) << c.path;
        reused.clear();
        appendDocumentBucketID(c.path, reused);
        EXPECT_EQ(reused, std::string(documentFileTypeBucketPrefix) + c.identifier) << c.path;
    }
    EXPECT_EQ(documentBucketID("/Users/a/x.PDF"), "pelko.documents.file-type/pdf");
}

TEST(DocumentFileTypeTest, StatisticsFromWalkBuckets) {
    using enum StorageCategoryID;
    // Only buckets under the documents file-type prefix that hold documents bytes become
    // statistics; the empty identifier, the photos entry and the communication bucket are dropped.
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>> buckets{
        {"pelko.documents.file-type/pdf", {{documents, {.allocatedBytes = 100, .logicalBytes = 90}}}},
        {"pelko.documents.file-type/txt", {{documents, {.allocatedBytes = 100, .logicalBytes = 50}}}},
        {"pelko.documents.file-type/mov", {{documents, {.allocatedBytes = 100, .logicalBytes = 80}}}},
        {"pelko.documents.file-type/dup", {{documents, {.allocatedBytes = 40, .logicalBytes = 40}}}},
        {"pelko.documents.file-type/", {{documents, {.allocatedBytes = 5, .logicalBytes = 5}}}},
        {"pelko.documents.file-type/zip", {{photos, {.allocatedBytes = 5, .logicalBytes = 5}}}},
        {"pelko.communication.app/mail", {{documents, {.allocatedBytes = 5, .logicalBytes = 5}}}},
    };
    APFSSharedBlockAttribution attribution;
    // Additive duplicate bytes are taken off a bucket's allocated size, and dup's 40 - 70 is
    // clamped at 0; the other duplicate map is left out of the statistics.
    attribution.additiveDuplicateAllocatedBytesByBucket = {{"pelko.documents.file-type/dup", 70}};
    attribution.duplicateAllocatedBytesByBucket = {{"pelko.documents.file-type/pdf", 100}};  // not the statistics' figure
    const std::map<std::string, std::int64_t> counts{{"pelko.documents.file-type/pdf", 2},
                                                     {"pelko.documents.file-type/txt", 2},
                                                     {"pelko.documents.file-type/mov", 3}};
    const auto statistics = fileTypeStatistics(buckets, attribution, counts);
    Paths order;
    for (const auto& s : statistics) order.push_back(s.identifier);
    // Equal sizes: more files first, then identifier; the duplicate bytes never make a size negative.
    EXPECT_EQ(order, (Paths{"mov", "pdf", "txt", "dup"}));
    EXPECT_EQ(statistics[3].size, (SizeInfo{.allocatedBytes = 0, .logicalBytes = 40}));
    // A bucket without a count gets a file count of 0.
    EXPECT_EQ(statistics[3].fileCount, 0);
}

}  // namespace
}  // namespace pelko
