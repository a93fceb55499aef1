/*
 * Tests the ranking of top items and the service's walks over a temporary Mac root with its home
 * at "/Users/ann". The walks covered are the recursive largest-file search under depth and visit
 * budgets, the flat listings of files, folders and children, a child breakdown made in one pass,
 * and a cloud summary. Each fixture test builds a small tree, then checks the item names in ranked
 * order along with the truncation and error flags of the report. namesOf and item keep these
 * expectations short.
 */
#include "core/storage/TopItemsService.hpp"

#include "platform/base/Error.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace pelko {
namespace {

using Names = std::vector<std::string>;

Names namesOf(const std::vector<TopItem>& items) {
    Names out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
}

// Makes an item with a known size, both size fields set to bytes, at a path under the root named
// after it.
TopItem item(const char* name, std::int64_t bytes) {
    return TopItem{.url = URL(std::string("/") + name, false), .name = name, .size = {bytes, bytes}};
}

// With a bound of 2, "c" (7) and "a" (the first 5) stay. "b" and "d" tie with "a" but arrive
// later, so they do not displace it.
TEST(TopItemsRankingTest, BoundedListKeepsTheFirstOfEqualItems) {
    std::vector<TopItem> list;
    for (const auto& candidate : {item("a", 5), item("c", 7), item("b", 5), item("d", 5)}) {
        TopItemsService::insertBounded(candidate, list, 2, false);
    }
    TopItemsService::rankItems(list, false);
    EXPECT_EQ(namesOf(list), (Names{"c", "a"}));

    std::vector<TopItem> none;
    // A bound of zero keeps nothing, even for the first candidate.
    TopItemsService::insertBounded(item("a", 1), none, 0, false);
    EXPECT_TRUE(none.empty());

    // An unknown size ranks as 0; equal keys keep their order.
    std::vector<TopItem> ranked{item("x", 3), TopItem{.name = "unknown", .size = {9, 9}, .sizeIsKnown = false}, item("y", 3)};
    // The 9 bytes of the unknown item are ignored, so it ranks as 0 below x and y (3 each); x
    // stays ahead of y as given.
    TopItemsService::rankItems(ranked, false);
    EXPECT_EQ(namesOf(ranked), (Names{"x", "y", "unknown"}));
}

class TopItemsServiceTest : public ::testing::Test {
protected:
    testing::MacRoot root_{testing::MacRootOptions{.home = "/Users/ann"}};
    TopItemsService service_;
};

TEST_F(TopItemsServiceTest, LargestFilesWithBudgetsDepthAndHardLinks) {
    // 1000 files far exceed the maxVisited of 100, so "/Many" alone uses up its budget.
    for (int i = 0; i < 1000; ++i) root_.createFile("/Many/f" + std::to_string(i), "x");
    root_.createFileOfSize("/Second/big", 300000);
    root_.createFileOfSize("/Second/deep/inner/medium", 200000);
    // The hard link shares big's file, so big must be listed once, not once per link.
    root_.createHardLink("/Third/big-link", "/Second/big");
    root_.createFileOfSize("/Third/Lib.bundle/data", 100000);
    root_.createSymlink("/Third/link", "/Second/big");
    // "/Missing" does not exist, yet the report below still has no errors.
    const std::vector<URL> roots{URL("/Many", true), URL("/Second", true), URL("/Third", true), URL("/Missing", true)};

    const auto report = service_.topFilesRecursivelyWithReport(
        roots, {.limit = 3, .maxDepth = 10, .maxVisited = 100, .allowSlowForPackages = true});
    EXPECT_TRUE(report.wasTruncated);  // the first root ran out of its budget...
    EXPECT_FALSE(report.hadErrors);
    // ...and the others were still walked, each hard-linked file listed once and the package whole.
    EXPECT_EQ(namesOf(report.items), (Names{"big", "medium", "Lib.bundle"}));
    // The package item's size covers at least its one 100000-byte file.
    EXPECT_GE(report.items[2].size.logicalBytes, 100000);

    // With maxDepth 0, nothing inside the folder root is listed, only the file root itself; the
    // contents left unvisited mark the report as truncated.
    const auto shallow = service_.topFilesRecursivelyWithReport({URL("/Second", true), URL("/Second/big", false)},
                                                                {.limit = 5, .maxDepth = 0, .maxVisited = 100});
    EXPECT_EQ(namesOf(shallow.items), Names{"big"});  // only the file root
    EXPECT_TRUE(shallow.wasTruncated);

    // A limit of 0 gives no items, yet the report still counts as complete.
    const auto nothing = service_.topFilesRecursivelyWithReport(roots, {.limit = 0, .maxDepth = 10, .maxVisited = 100});
    EXPECT_TRUE(nothing.items.empty());
    EXPECT_TRUE(nothing.isComplete());
}

TEST_F(TopItemsServiceTest, LargestFilesLeaveExclusionsUncounted) {
    for (int i = 0; i < 50; ++i) root_.createFile("/Tree/Skip/f" + std::to_string(i), "x");
    root_.createFileOfSize("/Tree/Keep/file", 5000);
    // The excluded Skip folder's 50 files are not counted against maxVisited of 3, so the walk is
    // not truncated.
    const auto report = service_.topFilesRecursivelyWithReport(
        {URL("/Tree", true)}, {.limit = 5, .maxDepth = 5, .maxVisited = 3, .excluding = {URL("/Tree/Skip", true)}});
    EXPECT_EQ(namesOf(report.items), Names{"file"});
    EXPECT_FALSE(report.wasTruncated);
}

TEST_F(TopItemsServiceTest, Listings) {
    root_.createFileOfSize("/Box/large", 200000);
    root_.createFileOfSize("/Box/Sub/inner", 100000);
    root_.createDirectory("/Box/Empty");
    root_.createFileOfSize("/Box/App.app/Contents/binary", 50000);
    root_.createFile("/Box/.hidden", "x");

    // A limit of 0 gives an empty list even for a file that exists.
    EXPECT_TRUE(service_.sizedItems({URL("/Box/large", false)}, 0, true, false).empty());
    // The missing "/Box/gone" is dropped without error.
    EXPECT_EQ(namesOf(service_.sizedItems({URL("/Box/gone", false), URL("/Box/large", false)}, 5, false, false)),
              Names{"large"});

    const auto folders = service_.directoryItems(
        {URL("/Box/Empty", true), URL("/Box/Sub", true), URL("/Box/App.app", true)}, 5, true, false);
    // Sub (100000) ranks ahead of Empty, and App.app is left out as a package.
    ASSERT_EQ(namesOf(folders), (Names{"Sub", "Empty"}));  // the package is left out
    // The empty folder is measured, so its size is known (0 bytes).
    EXPECT_TRUE(folders[1].sizeIsKnown);
    // With the third argument false, folders are listed without being measured.
    const auto unmeasured = service_.directoryItems({URL("/Box/Sub", true)}, 5, false, false);
    ASSERT_EQ(unmeasured.size(), 1u);
    EXPECT_FALSE(unmeasured[0].sizeIsKnown);  // a folder's own values carry no size
    EXPECT_EQ(namesOf(service_.childDirectories({URL("/Box", true)}, 5, true, false)), (Names{"Sub", "Empty"}));

    // Names come in byte order: capitals before lower case, so "large" comes last. ".hidden" does
    // not appear with these flags.
    EXPECT_EQ(namesOf(service_.children(URL("/Box", true), true, false)), (Names{"App.app", "Empty", "Sub", "large"}));
    // A missing folder gives an empty list, but a file given as the folder throws.
    EXPECT_TRUE(service_.children(URL("/Nowhere", true), true, false).empty());
    EXPECT_THROW(service_.children(URL("/Box/large", false), true, false), platform::ErrorException);
    // Top two by size: large (200000), then Sub (100000).
    EXPECT_EQ(namesOf(service_.topChildren(URL("/Box", true), 2, true, true)), (Names{"large", "Sub"}));

    const auto files = service_.topFiles(URL("/Box", true), 5, false);
    EXPECT_EQ(namesOf(files), (Names{"large", "App.app"}));  // never a plain folder; the package in full
    EXPECT_GE(files[1].size.logicalBytes, 50000);
    // A file root is refused with an error, as children does for a file.
    EXPECT_THROW(service_.topFiles(URL("/Box/large", false), 5, false), platform::ErrorException);
}

TEST_F(TopItemsServiceTest, BreakdownWalksEachFolderOnceAndFollowsALinkedFolder) {
    root_.createFileOfSize("/Real/Data/Photos/a.jpg", 100000);
    root_.createFileOfSize("/Real/Data/Photos/b.jpg", 50000);
    root_.createFileOfSize("/Real/Data/notes.txt", 30000);
    root_.createDirectory("/Real/Data/Empty");
    root_.createSymlink("/Linked", "/Real");
    root_.createFile("/AFile", "x");

    // The last argument limits the files list. The folder is reached through the symlinked
    // "/Linked".
    const auto report = service_.rootAndChildItemsWithReport({URL("/AFile", false), URL("/Linked/Data", true)}, false,
                                                             std::nullopt, std::nullopt, 2);
    ASSERT_EQ(namesOf(report.roots), Names{"Data"});  // the file is no folder
    // One walk of the folder gives the total, the children and the files.
    EXPECT_EQ(report.visitedEntryCount,
              service_.fileSizeCalculator.directoryChildBreakdown(URL("/Linked/Data", true), {}).visitedEntryCount);
    EXPECT_TRUE(report.isComplete());
    // Byte order of names puts "Empty" and "Photos" ahead of "notes.txt"; a case-insensitive order
    // would put notes.txt second.
    ASSERT_EQ(namesOf(report.children), (Names{"Empty", "Photos", "notes.txt"}));
    EXPECT_TRUE(report.children[0].sizeIsKnown);
    EXPECT_GE(report.children[1].size.logicalBytes, 150000);  // sized through the link
    // With a file limit of 2, the two largest files are kept: a.jpg (100000) and b.jpg (50000),
    // which push out notes.txt (30000).
    EXPECT_EQ(namesOf(report.files), (Names{"a.jpg", "b.jpg"}));

    const auto budgeted = service_.rootAndChildItemsWithReport({URL("/Real/Data", true), URL("/Real/Data/Photos", true)}, false, 0,
                                                               std::nullopt, 0);
    EXPECT_EQ(namesOf(budgeted.roots), Names{"Data"});
    EXPECT_TRUE(budgeted.wasTruncated);
    EXPECT_TRUE(budgeted.files.empty());
}

TEST_F(TopItemsServiceTest, CloudSummaryCountsTheLogicalExcess) {
    root_.createFileOfSize("/Cloud/local", 8192);
    root_.createFile("/Cloud/evicted");
    // Extending the empty file to 1 MiB allocates no blocks, so its logical size far exceeds its
    // allocated size.
    ASSERT_EQ(::truncate(root_.hostPath("/Cloud/evicted").c_str(), 1 << 20), 0);  // sparse: logical only
    root_.createFileOfSize("/Other/file", 4096);

    TopItemsService::CloudSummaryOptions options{.maxVisited = 1000};
    const auto plain = service_.cloudSummaryWithReport({URL("/Cloud", true)}, options);
    // Without countsLogicalDeltaAsCloud, nothing counts as cloud and all allocated bytes count as
    // local.
    EXPECT_EQ(plain.summary.cloudBytes, 0);
    EXPECT_EQ(plain.summary.localBytes, plain.summary.totalAllocatedBytes);

    options.countsLogicalDeltaAsCloud = true;
    const auto counted = service_.cloudSummaryWithReport({URL("/Cloud", true)}, options);
    EXPECT_EQ(counted.summary.cloudBytes, counted.summary.totalLogicalBytes - counted.summary.totalAllocatedBytes);
    // The evicted file alone accounts for at least 1048576 − 8192 = 1040384 bytes of logical
    // excess.
    EXPECT_GE(counted.summary.cloudBytes, (1 << 20) - 8192);

    options.maxVisited = 1;
    // A budget of one entry runs out in "/Cloud", so the 4096 bytes of "/Other" are never added.
    const auto truncated = service_.cloudSummaryWithReport({URL("/Cloud", true), URL("/Other", true)}, options);
    EXPECT_TRUE(truncated.wasTruncated);
    EXPECT_LT(truncated.summary.totalLogicalBytes, 4096);  // the second folder was never measured
}

}  // namespace
}  // namespace pelko
