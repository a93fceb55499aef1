/*
 * Tests the precise total of one category and its per-root rows. The fixture gives photos three
 * roots, an empty Music, Movies with a 100000-byte clip and a hard link to the 300000-byte file in
 * Pictures. Tests check that a hard link is counted once across roots, how limits and missing
 * roots end a request before or during its first root, the walk order, an unreadable root,
 * cancellation, row ordering and a cloud folder's exclusion of a link to another documents root.
 */
#include "core/storage/tests/StorageServiceFixture.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/URLPaths.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using storagetest::StorageServiceTest;
using testing::pathsOf;
using Paths = std::vector<std::string>;
using enum StorageCategoryID;
using enum StorageCategorySizeTermination;

class PreciseCategoryMeasurementTest : public StorageServiceTest {
protected:
    PreciseCategoryMeasurementTest() {
        root_.createFileOfSize(home("Pictures/big.raw"), 300000);
        root_.createFileOfSize(home("Movies/clip.mov"), 100000);
        root_.createHardLink(home("Movies/same.raw"), home("Pictures/big.raw"));
        root_.createDirectory(home("Music"));
    }
    // Yields -1 when there is no size, so a missing size and a zero size fail differently.
    static std::int64_t logical(const std::optional<SizeInfo>& size) { return size ? size->logicalBytes : -1; }
};

TEST_F(PreciseCategoryMeasurementTest, TotalCountsHardLinksOnceOverAllRoots) {
    const auto s = service();
    const auto result = s.calculatePreciseSizeResult(photos, {});
    EXPECT_EQ(result.termination, complete);
    // 300000 + 100000: the linked copy in Movies and the original in Pictures are one file,
    // counted once.
    EXPECT_EQ(logical(result.size), 400000);
    EXPECT_GT(result.visitedEntryCount, 0);
    EXPECT_EQ(s.calculatePreciseSize(photos), result.size);
}

// Each case pairs a category and limits with the expected end and whether a size comes back at
// all.
TEST_F(PreciseCategoryMeasurementTest, LimitsAndUnmeasurableCategories) {
    const auto s = service();
    const struct {
        const char* name;
        StorageCategoryID category;
        StorageCategorySizeScanLimits limits;
        StorageCategorySizeTermination termination;
        bool hasSize;
    } cases[] = {
        {"free", free, {}, unavailable, false},
        {"no existing root", communication, {}, unavailable, false},
        {"budget 0", photos, {.maxVisitedEntries = 0}, unavailable, false},
        {"timeout 0", photos, {.timeout = 0.0}, unavailable, false},
        {"negative timeout", photos, {.timeout = -3.0}, unavailable, false},
        {"budget ends in the first root", photos, {.maxVisitedEntries = 2}, budgetExceeded, true},
    };
    for (const auto& c : cases) {
        const auto result = s.calculatePreciseSizeResult(c.category, c.limits);
        EXPECT_EQ(result.termination, c.termination) << c.name;
        EXPECT_EQ(result.size.has_value(), c.hasSize) << c.name;
    }
}

TEST_F(PreciseCategoryMeasurementTest, RootsAreWalkedShortestPathFirst) {
    // Music (empty) comes before Movies and Pictures: a budget of one entry ends the request there.
    const auto result = service().calculatePreciseSizeResult(photos, {.maxVisitedEntries = 1});
    EXPECT_EQ(result.termination, budgetExceeded);
    EXPECT_EQ(result.size, SizeInfo{});
    EXPECT_EQ(result.visitedEntryCount, 1);
}

class PreciseCategoryUnprivilegedTest : public StorageServiceTest {
protected:
    PreciseCategoryUnprivilegedTest() : StorageServiceTest(/*traversable=*/true) {}
};

TEST_F(PreciseCategoryUnprivilegedTest, AnUnreadableRootMakesTheTotalPartial) {
    root_.createFileOfSize(home("Pictures/big.raw"), 300000);
    root_.createFileOfSize(home("Movies/clip.mov"), 100000);
    // The clip's folder is shut to the unprivileged run, so only the 300000 bytes under Pictures
    // are counted and the total is marked partial.
    root_.setMode(home("Movies"), 0700);
    testing::runUnprivileged([&] {
        const auto result = service().calculatePreciseSizeResult(photos, {});
        EXPECT_EQ(result.termination, partial);
        EXPECT_GE(result.suppressedErrorCount, 1);
        ASSERT_TRUE(result.size.has_value());
        EXPECT_EQ(result.size->logicalBytes, 300000);
    });
}

TEST_F(PreciseCategoryMeasurementTest, CancellationEndsTheTotalButNotThePerRootView) {
    const auto s = service();
    const auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation cancelled(token);
    EXPECT_THROW(s.calculatePreciseSizeResult(photos, {}), platform::CancellationError);
    // With the same cancelled token current, the per-root view returns an incomplete result
    // instead of throwing.
    const auto perRoot = s.rootContributionsResult(photos, StorageCategoryRootScope::size, false, {});
    EXPECT_FALSE(perRoot.isComplete);
}

TEST_F(PreciseCategoryMeasurementTest, ContributionsLargestFirstAndUnmeasuredLast) {
    const auto s = service();
    // Sized rows come largest first, and rows of equal size come in path order.
    const auto result = s.rootContributionsResult(photos, StorageCategoryRootScope::size, false, {});
    EXPECT_TRUE(result.isComplete);
    // Movies is walked first and counts the hard-linked file; Pictures then adds nothing, and equal
    // sizes come in path order.
    EXPECT_EQ(pathsOf([&] {
                  std::vector<URL> roots;
                  for (const auto& c : result.contributions) roots.push_back(c.root);
                  return roots;
              }()),
              (Paths{home("Movies"), home("Music"), home("Pictures")}));

    // A zero budget still lists every existing root, but none with a size, and the result is
    // incomplete.
    const auto budgeted = s.rootContributionsResult(photos, StorageCategoryRootScope::size, false, {.maxVisitedEntries = 0});
    EXPECT_FALSE(budgeted.isComplete);
    ASSERT_EQ(budgeted.contributions.size(), 3u);  // every existing root, none measured
    for (const auto& c : budgeted.contributions) EXPECT_FALSE(c.size.has_value());

    // Free has no roots: a complete, empty answer.
    const auto none = s.rootContributionsResult(free, StorageCategoryRootScope::size, false, {});
    EXPECT_TRUE(none.isComplete && none.contributions.empty());
}

TEST_F(PreciseCategoryMeasurementTest, ACloudFolderLeavesOutItsLinkToAnotherDocumentsRoot) {
    root_.createDirectory(home("Documents"));
    root_.createFileOfSize(home("Library/CloudStorage/Drive/file"), 5000);
    // The Drive folder holds a link to ~/Documents, another documents root, which must not be
    // counted a second time through Drive.
    root_.createSymlink(home("Library/CloudStorage/Drive/Docs"), home("Documents"));
    const auto contributions = service().rootContributions(documents, StorageCategoryRootScope::size, false);
    const auto drive = std::find_if(contributions.begin(), contributions.end(), [&](const auto& c) {
        return c.root.path() == home("Library/CloudStorage/Drive");
    });
    ASSERT_NE(drive, contributions.end());
    EXPECT_EQ(pathsOf(drive->exclusions), Paths{home("Library/CloudStorage/Drive/Docs")});
}

}  // namespace
}  // namespace pelko
