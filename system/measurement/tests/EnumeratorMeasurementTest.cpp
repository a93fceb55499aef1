/*
 * Exercises FileSizeCalculator's walking measurements over one tree that holds a hard link inside
 * the root and another outside it, hidden entries, a package folder, and symbolic links to a
 * folder outside and to the root itself. It covers the plain enumerating walk, the same walk with
 * excluded paths, itemSizeResult with and without allowSlow and excluded URLs, and
 * directorySizePairResult, which keeps two totals under two exclusion lists. Expected values are
 * built with complete(), so a match also requires the other result fields to keep their defaults.
 * The permission tests run unprivileged to show that an unreadable folder is counted in
 * suppressedErrorCount and marks the result incomplete instead of throwing. The cancellation test
 * shows that every walk form throws CancellationError once it reaches its periodic check.
 */
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/PelkoSystemError.hpp"
#include "system/measurement/tests/OnDiskSizes.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

namespace pelko::enumeratorMeasurementTest {
namespace {

using namespace measuretest;

using Options = FileSizeCalculator::SizeOptions;

// Only size is set, so comparing with this also requires every other field, such as isComplete and
// the error count, to equal FileSizeCalculationResult's defaults.
FileSizeCalculationResult complete(SizeInfo size) {
    FileSizeCalculationResult result;
    result.size = size;
    return result;
}

class EnumeratorMeasurementTest : public ::testing::Test {
protected:
    // /T/a gets a second name inside the root (sub/a2) and a third outside it (/Outside/a3).
    // /T/link points outside and /LinkToT points at /T.
    void SetUp() override {
        root.createFileOfSize("/T/a", 5000);
        root.createHardLink("/T/sub/a2", "/T/a");
        root.createHardLink("/Outside/a3", "/T/a");
        root.createFileOfSize("/T/sub/b", 300);
        root.createFileOfSize("/T/.dot", 70);
        root.createFileOfSize("/T/.dotdir/c", 20);
        root.createFileOfSize("/T/Tool.app/Contents/bin", 900);
        root.createSymlink("/T/link", "/Outside");
        root.createSymlink("/LinkToT", "/T");
    }

    // The hidden-free total: a is counted once despite a2, b is added, and the bin inside Tool.app
    // counts too. The .dot entries add nothing, and neither does the link to /Outside.
    SizeInfo visible() const { return sizeOf("/T/a") + sizeOf("/T/sub/b") + sizeOf("/T/Tool.app/Contents/bin"); }

    testing::MacRoot root;
    FileSizeCalculator calculator;
};

TEST_F(EnumeratorMeasurementTest, WalkCountsRegularFilesHardLinksOnceAndEntersPackages) {
    EXPECT_EQ(calculator.enumeratingDirectorySizeResult(URL("/T", true), Options{}), complete(visible()));
    // includeHidden adds both the hidden file and the file inside the hidden folder.
    EXPECT_EQ(calculator.enumeratingDirectorySize(URL("/T", true), Options{.includeHidden = true}),
              visible() + sizeOf("/T/.dot") + sizeOf("/T/.dotdir/c"));
}

TEST_F(EnumeratorMeasurementTest, ItemMeasurementTrustsOwnSizesAndWalksOnlyWhenAllowed) {
    EXPECT_EQ(calculator.itemSizeResult(URL("/T/a", false), Options{}), complete(sizeOf("/T/a")));
    // Even with allowSlow, an item that is a symbolic link measures as the link itself, (0, 0),
    // and the walk does not follow it to its target, whether that target is /Outside or /T.
    EXPECT_EQ(calculator.itemSizeResult(URL("/T/link", false), Options{.allowSlow = true}), complete({0, 0}));
    EXPECT_EQ(calculator.itemSizeResult(URL("/LinkToT", false), Options{.allowSlow = true}), complete({0, 0}));
    EXPECT_EQ(calculator.itemSizeResult(URL("/T", true), Options{.allowSlow = true}), complete(visible()));
    EXPECT_EQ(calculator.itemSize(URL("/T", true), Options{.allowSlow = true}), visible());
    // Without allowSlow, a folder has no size of its own, and the error carries the folder's URL.
    try {
        calculator.itemSizeResult(URL("/T", true), Options{});
        ADD_FAILURE() << "a folder without a size of its own needs a walk";
    } catch (const PelkoSystemError& error) {
        EXPECT_EQ(error.errorCase(), PelkoSystemError::Case::fileSizeUnavailable);
        EXPECT_EQ(error.url(), URL("/T", true));
    }
    // An empty file has a size of (0, 0): no walk, no error.
    root.createFile("/T/empty");
    EXPECT_EQ(calculator.itemSizeResult(URL("/T/empty", false), Options{}), complete({0, 0}));
    // Unreadable item values are the platform's error.
    EXPECT_THROW(calculator.itemSizeResult(URL("/T/none", false), Options{.allowSlow = true}), platform::ErrorException);
}

TEST(EnumeratorMeasurementPermissionTest, UnreadableSubfolderIsCountedNotThrown) {
    testing::MacRoot root({.traversable = true});
    root.createFileOfSize("/T/ok", 400);
    root.createFileOfSize("/T/locked/f", 100);
    // Mode 0 keeps the unprivileged walk out of locked. Only ok's 400 logical bytes are counted,
    // and the error is tallied rather than thrown.
    root.setMode("/T/locked", 0);
    testing::runUnprivileged([] {
        auto result = FileSizeCalculator().enumeratingDirectorySizeResult(URL("/T", true), Options{});
        EXPECT_FALSE(result.isComplete);
        EXPECT_GE(result.suppressedErrorCount, 1);
        EXPECT_EQ(result.size.logicalBytes, 400);
        EXPECT_EQ(result.visitedEntryCount, 0);
    });
}

// 2100 files carry each walk past 2048 entries, so each one reaches at least one cancellation
// check. The token is cancelled before any walk starts and is made current for this scope.
TEST_F(EnumeratorMeasurementTest, CancelledTaskThrowsFromTheWalks) {
    // The tests for cancellation run every 2048 (or 512) entries, so the tree must reach that far.
    for (int i = 0; i < 2100; ++i) root.createFile("/Many/f" + std::to_string(i));
    auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation scope(token);
    EXPECT_THROW(calculator.enumeratingDirectorySizeResult(URL("/Many", true), Options{}), platform::CancellationError);
    EXPECT_THROW(calculator.enumeratingDirectorySizeResult(URL("/Many", true), {"/x"}, Options{}),
                 platform::CancellationError);
    EXPECT_THROW(calculator.directorySizePairResult(URL("/Many", true), {}, {}, false, false),
                 platform::CancellationError);
    // A small tree finishes before the first test.
    EXPECT_NO_THROW(calculator.enumeratingDirectorySizeResult(URL("/T", true), Options{}));
}

// Excluded entries are matched as whole path components, with trailing slashes ignored. Excluding
// /T/a still counts its blocks through /T/sub/a2. "/T/su" is not a component of /T/sub, so it
// excludes nothing, and "/Elsewhere" lies outside the root.
TEST_F(EnumeratorMeasurementTest, ExcludedWalkNeverCountsExcludedPaths) {
    struct Case {
        std::vector<std::string> excluding;
        SizeInfo expected;
    };
    const Case cases[] = {
        // The hard link below sub still counts through /T/a.
        {{"/T/sub/"}, sizeOf("/T/a") + sizeOf("/T/Tool.app/Contents/bin")},
        {{"/T/a"}, sizeOf("/T/sub/a2") + sizeOf("/T/sub/b") + sizeOf("/T/Tool.app/Contents/bin")},
        {{"/T/Tool.app", "/T/sub", "/T/a"}, {0, 0}},
        {{"/T"}, {0, 0}},
        {{"/Elsewhere", "/T/su"}, visible()},
    };
    for (const auto& c : cases) {
        auto result = calculator.enumeratingDirectorySizeResult(URL("/T", true), c.excluding, Options{});
        EXPECT_EQ(result, complete(c.expected)) << ::testing::PrintToString(c.excluding);
    }
}

// An exclusion equal to the item ends in (0, 0) without allowSlow. A dotted exclusion that runs
// through the missing /T/x still standardises to /T/Tool.app. A file keeps its own size whatever
// the exclusions.
TEST_F(EnumeratorMeasurementTest, ItemMeasurementWithExcludedURLs) {
    struct Case {
        const char* name;
        URL item;
        std::vector<URL> excluding;
        Options options;
        SizeInfo expected;
    };
    const Case cases[] = {
        {"item itself excluded", URL("/T", true), {URL("/T/", true)}, {}, {0, 0}},
        {"only paths outside", URL("/T", true), {URL("/Outside", true)}, {.allowSlow = true}, visible()},
        {"folder walked without the excluded subtree", URL("/T", true), {URL("/T/sub", true)}, {.allowSlow = true},
         sizeOf("/T/a") + sizeOf("/T/Tool.app/Contents/bin")},
        {"standardized before the test", URL("/T", true), {URL("/T/x/../Tool.app", true)}, {.allowSlow = true},
         sizeOf("/T/a") + sizeOf("/T/sub/b")},
        {"file with an unrelated exclusion", URL("/T/a", false), {URL("/T/b", false)}, {}, sizeOf("/T/a")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calculator.itemSizeResult(c.item, c.excluding, c.options), complete(c.expected)) << c.name;
    }
    // A folder with an exclusion inside it still needs a walk, so without allowSlow this throws.
    EXPECT_THROW(calculator.itemSizeResult(URL("/T", true), {URL("/T/sub", true)}, Options{}), PelkoSystemError);
}

// The primary side excludes sub, and "/Other", which matches nothing. The secondary side excludes
// Tool.app. The a2 link is skipped with sub, so a is counted once on each side.
TEST_F(EnumeratorMeasurementTest, PairWalkKeepsTwoTotals) {
    auto pair = calculator.directorySizePairResult(URL("/T", true), {"/T/sub/", "/Other"}, {"/T/Tool.app"}, false, false);
    EXPECT_EQ(pair.primaryResult, complete(sizeOf("/T/a") + sizeOf("/T/Tool.app/Contents/bin")));
    EXPECT_EQ(pair.secondaryResult, complete(sizeOf("/T/a") + sizeOf("/T/sub/b")));
    // Excluded on both sides: nothing.
    auto none = calculator.directorySizePairResult(URL("/T", true), {"/"}, {"/T"}, true, false);
    EXPECT_EQ(none.primaryResult, complete({0, 0}));
    EXPECT_EQ(none.secondaryResult, complete({0, 0}));
}

TEST(PairWalkPermissionTest, ErrorCountsOnlyOnTheSideThatDoesNotExcludeIt) {
    testing::MacRoot root({.traversable = true});
    root.createFileOfSize("/T/ok", 400);
    root.createFileOfSize("/T/private/locked/f", 100);
    root.setMode("/T/private/locked", 0);
    testing::runUnprivileged([] {
        // Only the secondary side enters /T/private, so only it meets the locked folder. The
        // primary side stays complete with no errors.
        auto pair = FileSizeCalculator().directorySizePairResult(URL("/T", true), {"/T/private"}, {}, false, false);
        EXPECT_TRUE(pair.primaryResult.isComplete);
        EXPECT_EQ(pair.primaryResult.suppressedErrorCount, 0);
        EXPECT_FALSE(pair.secondaryResult.isComplete);
        EXPECT_GE(pair.secondaryResult.suppressedErrorCount, 1);
        EXPECT_EQ(pair.secondaryResult.size.logicalBytes, 400);
    });
}

}  // namespace
}  // namespace pelko::enumeratorMeasurementTest
