/*
 * Tests FileSizeCalculator's POSIX directory walk against a tree built in a testing::MacRoot. The
 * fixture puts one 10000-byte inode under three names (/R/a, /R/sub/a2 and /R2/a3), plus a hidden
 * file and a symlink. Expected results are written as size plus visited-entry count, where each
 * directory counts once before and once after its children. The tests cover hard-link
 * deduplication, visit budgets, deadlines, cancellation, exclusions, progress callbacks and
 * unreadable folders. Separate tests check the mode-bit boundary check, the default error
 * disposition during partition enumeration, and the effective group set.
 */
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/PelkoSystemError.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pelko::posixTreeWalkTest {
namespace {

using Options = FileSizeCalculator::PosixWalkOptions;

// Directory roots are passed with the second URL argument true; the single-file root test passes
// false instead.
URL folder(std::string_view path) { return URL(path, true); }

class PosixTreeWalkTest : public ::testing::Test {
protected:
    // /R/a, /R/sub/a2 and /R2/a3 share one inode, so the file is counted once per identity set.
    // Allocated sizes are read back with lstat so that expectations follow the file system's block
    // rounding instead of fixed numbers.
    void SetUp() override {
        root.createFileOfSize("/R/a", 10000);
        root.createHardLink("/R/sub/a2", "/R/a");
        root.createHardLink("/R2/a3", "/R/a");
        root.createFileOfSize("/R/.h", 100);
        root.createSymlink("/R/link", "/etc");
        fileAllocated = static_cast<std::int64_t>(fs::lstat("/R/a")->allocatedSize);
        hiddenAllocated = static_cast<std::int64_t>(fs::lstat("/R/.h")->allocatedSize);
    }

    // Only size and visited count are set; the remaining fields keep their defaults, so an
    // equality match also requires the walk's other fields to equal those defaults.
    static FileSizeCalculationResult complete(SizeInfo size, std::int64_t visited) {
        FileSizeCalculationResult result;
        result.size = size;
        result.visitedEntryCount = visited;
        return result;
    }

    testing::MacRoot root;
    FileSizeCalculator calculator;
    std::int64_t fileAllocated = 0;
    std::int64_t hiddenAllocated = 0;
};

TEST_F(PosixTreeWalkTest, CountsRegularFilesOnceAndVisitsEveryEntry) {
    // R, a, sub, a2, sub again, .h, link, R again: hidden entries are visited but not counted.
    EXPECT_EQ(calculator.posixDirectorySizeResult(folder("/R"), Options{}), complete({fileAllocated, 10000}, 8));
    // The hidden file adds 100 logical bytes (10000 + 100 = 10100) while the visited count stays
    // 8, since .h is visited in both cases. The symlink is visited but adds nothing.
    EXPECT_EQ(calculator.posixDirectorySizeResult(folder("/R"), Options{.includeHidden = true}),
              complete({fileAllocated + hiddenAllocated, 10100}, 8));
}

TEST_F(PosixTreeWalkTest, SharedHardLinkSetCountsAFileUnderTheFirstRootOnly) {
    // This set is shared across both calls, so identities recorded under /R suppress the same
    // inode under /R2.
    FileSizeCalculator::FileIdentitySet seen;
    EXPECT_EQ(calculator.posixDirectorySizeResult(folder("/R"), seen, Options{}).size, (SizeInfo{fileAllocated, 10000}));
    // Three visits for /R2 (R2, a3, R2 again) with zero size, because a3's inode is already in the
    // set from the first call.
    EXPECT_EQ(calculator.posixDirectorySizeResult(folder("/R2"), seen, Options{}), complete({0, 0}, 3));
    // A fresh set per call counts it again.
    EXPECT_EQ(calculator.posixDirectorySizeResult(folder("/R2"), Options{}), complete({fileAllocated, 10000}, 3));
}

TEST_F(PosixTreeWalkTest, VisitBudgetStopsBeforeTheNextRead) {
    struct Case {
        std::int64_t budget;
        std::int64_t visited;
    };
    // The tree has exactly 8 entries: a budget of 8 still ends as budget-limited.
    const Case cases[] = {{0, 0}, {-1, 0}, {3, 3}, {8, 8}};
    for (const auto& c : cases) {
        auto result = calculator.posixDirectorySizeResult(folder("/R"), Options{.maxVisitedEntries = c.budget});
        EXPECT_EQ(result.visitedEntryCount, c.visited) << c.budget;
        EXPECT_TRUE(result.wasBudgetLimited) << c.budget;
        EXPECT_FALSE(result.isComplete) << c.budget;
    }
    auto unlimited = calculator.posixDirectorySizeResult(folder("/R"), Options{.maxVisitedEntries = 9});
    EXPECT_FALSE(unlimited.wasBudgetLimited);
    EXPECT_TRUE(unlimited.isComplete);
}

// A deadline already in the past stops the walk before its first read.
TEST_F(PosixTreeWalkTest, PastDeadlineReadsNothing) {
    auto result = calculator.posixDirectorySizeResult(
        folder("/R"), Options{.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1)});
    EXPECT_EQ(result.visitedEntryCount, 0);
    EXPECT_EQ(result.size, (SizeInfo{0, 0}));
    EXPECT_TRUE(result.didReachDeadline);
    EXPECT_FALSE(result.isComplete);
}

// With the current task's token already cancelled, the walk throws CancellationError instead of
// returning a partial result.
TEST_F(PosixTreeWalkTest, CancelledTaskFailsTheWalk) {
    auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation scope(token);
    EXPECT_THROW(calculator.posixDirectorySizeResult(folder("/R"), Options{}), platform::CancellationError);
}

TEST_F(PosixTreeWalkTest, ExcludedRootGivesZeroWithoutOpeningTheWalk) {
    // A missing root would be counted as an error if the walk were opened.
    EXPECT_EQ(calculator.posixDirectorySizeResult(folder("/missing"), Options{}).suppressedErrorCount, 1);
    // An exact match, the same path with a trailing "/", and an ancestor ("/") all yield a default
    // result. The dotted path is compared as written, so the walk opens, fails on the missing root
    // and counts one suppressed error.
    for (const char* exclusion : {"/missing", "/missing/", "/", "/elsewhere/../missing"}) {
        auto result = calculator.posixDirectorySizeResult(folder("/missing"), Options{.excluding = {exclusion}});
        if (std::string_view(exclusion) == "/elsewhere/../missing") {
            // Exclusions are compared as written, not standardized.
            EXPECT_EQ(result.suppressedErrorCount, 1);
            continue;
        }
        EXPECT_EQ(result, FileSizeCalculationResult{}) << exclusion;
    }
}

TEST_F(PosixTreeWalkTest, ExcludedSubtreeIsNeitherCountedNorEntered) {
    // sub is visited twice (pre- and post-order) but a2 is not read.
    auto result = calculator.posixDirectorySizeResult(folder("/R"), Options{.excluding = {"/R/sub/", "/R/a"}});
    EXPECT_EQ(result, complete({0, 0}, 7));
    // Exclusions outside the root do not matter.
    EXPECT_EQ(calculator.posixDirectorySizeResult(folder("/R"), Options{.excluding = {"/R2", "/Rx", "/R/subx"}}),
              complete({fileAllocated, 10000}, 8));
}

// A symlinked root is followed to /R and gives the same 8 visits. A file root counts as one visit.
// A hidden root is still counted without includeHidden.
TEST_F(PosixTreeWalkTest, RootIsResolvedAndNeverFiltered) {
    root.createSymlink("/LinkToR", "/R");
    root.createFileOfSize("/.hiddenroot/f", 10);
    auto viaLink = calculator.posixDirectorySizeResult(folder("/LinkToR"), Options{});
    EXPECT_EQ(viaLink, complete({fileAllocated, 10000}, 8));
    EXPECT_EQ(calculator.posixDirectorySizeResult(URL("/R/a", false), Options{}), complete({fileAllocated, 10000}, 1));
    EXPECT_EQ(calculator.posixDirectorySizeResult(folder("/.hiddenroot"), Options{}).size.logicalBytes, 10);
}

// The three files give 1, 2 and 4 logical bytes, so running totals are 1, 3 and 7; these let each
// expected snapshot show which files had been counted.
TEST_F(PosixTreeWalkTest, ProgressReportsSnapshotsAtTheInterval) {
    root.createFileOfSize("/P/f1", 1);
    root.createFileOfSize("/P/f2", 2);
    root.createFileOfSize("/P/f3", 4);
    // Entries: P(1) f1(2) f2(3) f3(4) P(5). With an interval of 2: f1 at 2, f3 at 4; an interval
    // of 0 counts as 1, and the post-order visit reports after files were counted.
    struct Case {
        std::int64_t interval;
        std::vector<std::pair<std::int64_t, std::int64_t>> expected;  // visited, logical
    };
    // With interval 2, reports come at visits 2 and 4. With interval 0, every visit from 2 onward
    // reports, and the post-order visit 5 reports the full 7 bytes.
    const Case cases[] = {
        {2, {{2, 1}, {4, 7}}},
        {0, {{2, 1}, {3, 3}, {4, 7}, {5, 7}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::int64_t, std::int64_t>> seen;
        calculator.posixDirectorySizeResult(folder("/P"),
                                            Options{.progressIntervalEntries = c.interval,
                                                    .onProgress = [&](const FileSizeCalculationResult& snapshot) {
                                                        EXPECT_FALSE(snapshot.isComplete);
                                                        seen.emplace_back(snapshot.visitedEntryCount,
                                                                          snapshot.size.logicalBytes);
                                                    }});
        EXPECT_EQ(seen, c.expected) << c.interval;
    }
}

// A mode-0 folder read by an unprivileged user is skipped. Only ok's 500 bytes are counted, and
// the skip shows up as a suppressed error and an incomplete result.
TEST(PosixTreeWalkPermissionTest, UnreadableSubfolderMakesTheResultIncomplete) {
    testing::MacRoot root({.traversable = true});
    root.createFileOfSize("/R/ok", 500);
    root.createFileOfSize("/R/locked/secret", 100);
    root.setMode("/R/locked", 0);
    testing::runUnprivileged([] {
        auto result = FileSizeCalculator().posixDirectorySizeResult(URL("/R", true), Options{});
        EXPECT_FALSE(result.isComplete);
        EXPECT_GE(result.suppressedErrorCount, 1);
        EXPECT_EQ(result.size.logicalBytes, 500);
    });
}

// The check decides from mode bits, owner and groups whether some folder between the path and the
// root shuts out the given user.
TEST(PosixModeBoundaryTest, FindsTheFolderWhoseModeShutsTheUserOut) {
    testing::MacRoot root({.traversable = true});
    root.createFile("/R/closed/inner/f", "x");
    root.createFile("/R/open/f", "x");
    root.setMode("/R/closed", 0700);
    const std::uint32_t other = testing::unprivilegedUid;
    const std::set<std::uint32_t> otherGroups{testing::unprivilegedGid};
    // Decided from the mode bits: root owns the folder and the asking user is someone else.
    EXPECT_TRUE(FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary("/R/closed", "/R", other, otherGroups));
    // uid 0 in group 0 gets false for the same closed folder.
    EXPECT_FALSE(FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary("/R/closed", "/R", 0, {0}));
    EXPECT_FALSE(FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary("/R/open", "/R", other, otherGroups));
    // The root itself is never a boundary. /Rx/closed is not treated as lying under /R despite
    // sharing a string prefix. A path below an open folder is not a boundary either.
    EXPECT_FALSE(FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary("/R", "/R", other, otherGroups));
    EXPECT_FALSE(FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary("/Rx/closed", "/R", other, otherGroups));
    EXPECT_FALSE(FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary("/R/open/f", "/R", other, otherGroups));
    // A root given with a trailing "/" is the same root.
    EXPECT_TRUE(FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary("/R/closed", "/R/", other, otherGroups));
    // Running as the unprivileged user, paths below /R/closed must still report the boundary.
    testing::runUnprivileged([] {
        // lstat below the closed folder fails with EACCES, so the test climbs to the folder itself.
        auto uid = static_cast<std::uint32_t>(::getuid());
        auto groups = FileSizeCalculator::effectiveGroupIDs();
        EXPECT_TRUE(FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary("/R/closed/inner/f", "/R", uid, groups));
        EXPECT_TRUE(FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary("/R/closed/inner", "/R", uid, groups));
    });
}

// Errors on the root always block. Below the root, ENOENT, ENOTDIR and ESTALE are taken as entries
// vanishing during the walk and ignored, while permission and I/O errors block.
TEST(DefaultPartitionEnumerationErrorDispositionTest, RootErrorsBlockAndVanishedEntriesBelowAreRaces) {
    using Disposition = PartitionEnumerationErrorDisposition;
    struct Case {
        bool isRoot;
        int error;
        Disposition expected;
    };
    const Case cases[] = {
        {true, ENOENT, Disposition::blocking()},
        {true, EACCES, Disposition::blocking()},
        {false, ENOENT, Disposition::ignoredTransientRace()},
        {false, ENOTDIR, Disposition::ignoredTransientRace()},
        {false, ESTALE, Disposition::ignoredTransientRace()},
        {false, EACCES, Disposition::blocking()},
        {false, EPERM, Disposition::blocking()},
        {false, EIO, Disposition::blocking()},
    };
    for (const auto& c : cases) {
        PartitionEnumerationErrorContext context{.path = "/x", .errorNumber = c.error, .isRoot = c.isRoot,
                                                 .inheritedCategory = StorageCategoryID::systemData};
        EXPECT_EQ(FileSizeCalculator::defaultPartitionEnumerationErrorDisposition(context), c.expected)
            << c.isRoot << " " << c.error;
    }
}

TEST(EffectiveGroupIDsTest, HoldsTheEffectiveGroup) {
    // The set holds the process's effective group ID; count on a set can only be 0 or 1.
    EXPECT_EQ(FileSizeCalculator::effectiveGroupIDs().count(static_cast<std::uint32_t>(::getegid())), 1u);
}

}  // namespace
}  // namespace pelko::posixTreeWalkTest
