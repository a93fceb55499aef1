/*
 * Checks continuePosixPartitionedSharedBlockProbe, which walks a folder and reads the clone
 * attributes of qualifying files in batches. It returns the observations, its probe count, a
 * suppressed error count, and whether an evidence target or a deadline ended the walk. SetUp makes
 * five equal-size files under /T and scripts two of them into each of two clone families. The
 * alreadyProbed set is passed by reference, so the call both skips the identities in it and adds
 * to it. The probe helper runs each call on a new calculator and classes every path as documents.
 */
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/fs/CloneAttributes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/tests/OnDiskSizes.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pelko::sharedBlockProbeContinuationTest {
namespace {

using namespace measuretest;

using Category = StorageCategoryID;
using Options = FileSizeCalculator::SharedBlockProbeContinuationOptions;
using Identity = FileSizeCalculator::FileIdentity;
using Result = SharedBlockProbeContinuationResult;

// Files given the same family number form a clone pair, scripted with a reference count of 2 as
// for a family of two.
fs::ScriptedCloneAttributes cloneOf(std::uint64_t family) {
    return {.cloneID = family, .extendedFlags = 0x40, .cloneRefCount = 2};
}

Result probe(std::string_view rootPath, FileSizeCalculator::FileIdentitySet& alreadyProbed, const Options& options) {
    return FileSizeCalculator().continuePosixPartitionedSharedBlockProbe(
        URL(rootPath, true), alreadyProbed, options, [](std::string_view) { return Category::documents; });
}

class SharedBlockProbeContinuationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two clone families of two files each, then a plain file; all of one size.
        for (const char* name : {"a1", "a2", "b1", "b2", "c"}) root.createFileOfSize(std::string("/T/") + name, 5000);
        // All five files share one size, so one allocation serves as the expected byte count of
        // every observation and as the unit of the targets below.
        bytes = allocatedOf("/T/a1");
    }

    testing::MacRoot root;
    fs::ScopedCloneAttributeOverride scripted{{
        {"/T/a1", cloneOf(1)}, {"/T/a2", cloneOf(1)}, {"/T/b1", cloneOf(2)}, {"/T/b2", cloneOf(2)}}};
    FileSizeCalculator::FileIdentitySet alreadyProbed;
    std::int64_t bytes = 0;
};

TEST_F(SharedBlockProbeContinuationTest, TargetAlreadyMetDoesNotOpenTheWalk) {
    // These share a device and clone ID and have two inodes of 100 bytes each. One copy's 100
    // bytes are therefore already evidenced as a duplicate, which meets the first case's target of
    // 100.
    const std::vector<APFSSharedBlockObservation> prior{{1, 1, 5, Category::photos, 100, {}},
                                                        {1, 2, 5, Category::photos, 100, {}}};
    // Only the target flag is set, so a matching result must report no probes, no observations and
    // no errors.
    const Result met{.didReachEvidenceTarget = true};
    // A missing root would count an error if the walk were opened.
    EXPECT_EQ(probe("/missing", alreadyProbed, Options{}).suppressedErrorCount, 1);
    struct Case {
        const char* name;
        std::vector<APFSSharedBlockObservation> prior;
        std::int64_t target;
    };
    const Case cases[] = {{"prior evidence reaches the target", prior, 100},
                          {"a target of 0", {}, 0},
                          {"a negative target counts as 0", {}, -10}};
    for (const auto& c : cases) {
        EXPECT_EQ(probe("/missing", alreadyProbed,
                        Options{.priorObservations = c.prior, .duplicateEvidenceTargetBytes = c.target}),
                  met)
            << c.name;
    }
}

TEST_F(SharedBlockProbeContinuationTest, ProbesTheWholeTreeInBatchesWithoutATarget) {
    // With batches of two, the five files run as (a1, a2), (b1, b2) and (c). That makes five
    // probes, but plain c gives no observation, leaving four.
    auto result = probe("/T", alreadyProbed, Options{.cloneProbeBatchSize = 2});
    EXPECT_EQ(result.probeCount, 5);
    ASSERT_EQ(result.observations.size(), 4u);
    const auto a1 = identityOf("/T/a1");
    EXPECT_EQ(result.observations[0], APFSSharedBlockObservation(a1.device, a1.inode, 1, Category::documents, bytes, {}));
    EXPECT_FALSE(result.didReachEvidenceTarget);
    EXPECT_FALSE(result.didReachDeadline);
    EXPECT_EQ(result.suppressedErrorCount, 0);
    // Files with a single link are not remembered as probed.
    EXPECT_TRUE(alreadyProbed.empty());
}

TEST_F(SharedBlockProbeContinuationTest, StopsOnceTheTargetIsEvidenced) {
    // The first batch (a1, a2) evidences one copy's bytes.
    auto result = probe("/T", alreadyProbed,
                        Options{.cloneProbeBatchSize = 2, .priorProbeCount = -4, .duplicateEvidenceTargetBytes = bytes});
    EXPECT_EQ(result.probeCount, 2);
    EXPECT_EQ(result.observations.size(), 2u);
    EXPECT_TRUE(result.didReachEvidenceTarget);

    // Prior observations count towards the target: with a1 and a2 already held, b1 and b2 meet
    // a target of two copies.
    const auto a1 = identityOf("/T/a1");
    const auto a2 = identityOf("/T/a2");
    // a1 and a2 are marked as probed, so the walk skips them. The prior pair supplies one copy's
    // bytes and the b pair a second, which meets 2 * bytes after two probes.
    FileSizeCalculator::FileIdentitySet probedBefore{a1, a2};
    auto continued = probe("/T", probedBefore,
                           Options{.cloneProbeBatchSize = 2,
                                   .priorObservations = {{a1.device, a1.inode, 1, Category::documents, bytes, {}},
                                                         {a2.device, a2.inode, 1, Category::documents, bytes, {}}},
                                   .duplicateEvidenceTargetBytes = 2 * bytes});
    EXPECT_EQ(continued.probeCount, 2);
    EXPECT_TRUE(continued.didReachEvidenceTarget);
}

TEST_F(SharedBlockProbeContinuationTest, SkipsProbedFilesSecondLinksAndEmptyFiles) {
    // A second name makes c a multiply-linked file. Its identity is remembered, and its second
    // name is skipped.
    root.createHardLink("/T/z-link-to-c", "/T/c");
    root.createFile("/T/empty");
    alreadyProbed.insert(identityOf("/T/a1"));
    // A threshold of 0 admits every non-empty file, and a batch size of 100 takes them all in one
    // batch.
    auto result = probe("/T", alreadyProbed, Options{.cloneProbeThresholdBytes = 0, .cloneProbeBatchSize = 100});
    // a2, b1, b2, c; not a1, not c's second name, not the empty file.
    EXPECT_EQ(result.probeCount, 4);
    EXPECT_EQ(result.observations.size(), 3u);
    // Afterwards the set holds only a1, inserted before the call, and c, the one file with two
    // links.
    EXPECT_EQ(alreadyProbed, (FileSizeCalculator::FileIdentitySet{identityOf("/T/a1"), identityOf("/T/c")}));

    // A threshold one byte above the common size admits no file, so nothing is probed.
    EXPECT_EQ(probe("/T", alreadyProbed, Options{.cloneProbeThresholdBytes = bytes + 1}).probeCount, 0);
}

TEST_F(SharedBlockProbeContinuationTest, AFailedBatchLeavesTheLastPartialBatchUnprobed) {
    // The scripted EIO makes the probe of a2 fail inside the first batch.
    scripted.set("/T/a2", {.errorNumber = EIO});
    auto result = probe("/T", alreadyProbed, Options{.cloneProbeBatchSize = 2});
    // Batches (a1, a2) and (b1, b2) run; c is left.
    EXPECT_EQ(result.probeCount, 4);
    // The failure is counted rather than thrown, and the walk goes on.
    EXPECT_EQ(result.suppressedErrorCount, 1);
    EXPECT_FALSE(result.didReachDeadline);
}

TEST_F(SharedBlockProbeContinuationTest, DeadlineAndCancellation) {
    auto late = probe("/T", alreadyProbed,
                      Options{.deadline = FileSizeCalculator::Deadline::clock::now() - std::chrono::seconds(1)});
    // With the deadline already passed, the result carries only the deadline flag: no probe, no
    // observation and no error.
    EXPECT_EQ(late, (Result{.didReachDeadline = true}));

    auto token = platform::CancellationToken::make();
    token.cancel();
    // The scope makes the cancelled token current for the call, which must throw CancellationError
    // instead of returning a partial result.
    platform::ScopedCurrentCancellation scope(token);
    EXPECT_THROW(probe("/T", alreadyProbed, Options{.cloneProbeBatchSize = 2}), platform::CancellationError);
}

TEST(SharedBlockProbeContinuationPermissionTest, AnUnreadableFolderEndsTheCall) {
    testing::MacRoot root({.traversable = true});
    root.createFileOfSize("/R/a", 5000);
    root.createFile("/R/locked/x", "x");
    root.createFileOfSize("/R/z", 5000);
    root.setMode("/R/locked", 0);
    testing::runUnprivileged([] {
        FileSizeCalculator::FileIdentitySet alreadyProbed;
        auto result = probe("/R", alreadyProbed, Options{.cloneProbeBatchSize = 10});
        // The single error is the whole result. Neither a nor z is probed and no observation is
        // kept, because the unreadable folder ends the call.
        EXPECT_EQ(result, (Result{.suppressedErrorCount = 1}));
    });
}

}  // namespace
}  // namespace pelko::sharedBlockProbeContinuationTest
