/*
 * Tests the bounded queues that rank files for clone probing, and the batch prober that runs those
 * probes. PartitionCloneCandidateQueues::offer feeds each candidate both to a heap for its
 * category, sized from the count passed to offer, and to a global heap. select takes the category
 * picks first and then fills from the global heap, ranking by bytes and then by path; as the
 * hard-link case shows, a second name of a file already chosen is passed over.
 * probeCloneCandidates runs against clone attributes scripted per path, checking its counts,
 * observations and failure tallies, and that a passed deadline or a cancelled current token stops
 * it before any probe.
 */
#include "system/measurement/detail/PartitionCloneCandidates.hpp"

#include "platform/fs/CloneAttributes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pelko {
namespace {

using Category = StorageCategoryID;
using Queues = PartitionCloneCandidateQueues;

// Every candidate sits on device 1, and an inode of 0 is replaced by the path's hash, so different
// paths act as different files. Pass the same nonzero inode to make two paths one file, as hard
// links are. The bucket list is left empty.
PartitionCloneCandidate candidate(std::string path, std::int64_t bytes, Category category = Category::communication,
                                  std::uint64_t inode = 0) {
    // Distinct files unless told otherwise: the inode follows the path.
    if (inode == 0) inode = std::hash<std::string>{}(path);
    return PartitionCloneCandidate{std::move(path), {1, inode}, category, {}, bytes};
}

// Turns candidate lists into path lists so a whole ranking can be compared in one expectation;
// this overload takes candidates by value, the next one by pointer.
std::vector<std::string> paths(const std::vector<PartitionCloneCandidate>& candidates) {
    std::vector<std::string> result;
    for (const auto& c : candidates) result.push_back(c.path);
    return result;
}

std::vector<std::string> paths(const std::vector<const PartitionCloneCandidate*>& candidates) {
    std::vector<std::string> result;
    for (const auto* c : candidates) result.push_back(c->path);
    return result;
}

// Pads n to three digits, e.g. ("/c", 7) gives "/c007", so for n below 1000 the paths sort in
// number order.
std::string numbered(const char* prefix, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d", prefix, n);
    return name;
}

// For a count of 16, communication may keep 8 and any other category 2; for 100, 50 and 8. Counts
// of 1 and 2 still give each category 1.
TEST(PartitionCloneCandidatesTest, CategoryLimits) {
    struct Case {
        std::int64_t maxCount;
        std::int64_t communication;
        std::int64_t other;
    };
    const Case cases[] = {{1, 1, 1}, {2, 1, 1}, {16, 8, 2}, {100, 50, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(Queues::categoryLimit(Category::communication, c.maxCount), c.communication) << c.maxCount;
        for (Category other : {Category::photos, Category::apps, Category::systemData}) {
            EXPECT_EQ(Queues::categoryLimit(other, c.maxCount), c.other) << c.maxCount;
        }
    }
}

TEST(PartitionCloneCandidatesTest, SelectionSplitsTheBudgetOverCategories) {
    // 100 large communication files (c000 the smallest, c099 the largest) and 3 small photos.
    Queues queues;
    for (int i = 0; i < 100; ++i) queues.offer(candidate(numbered("/c", i), 1000 + i), 10);
    for (int i = 0; i < 3; ++i) queues.offer(candidate(numbered("/p", i), 10 + i, Category::photos), 10);

    // With a count of 10, the communication heap keeps its five largest files and photos keeps
    // only /p002. The global heap keeps the ten largest overall, all of them communication files,
    // so its weakest is /c090.
    EXPECT_EQ(paths(queues.byCategory.at(Category::communication).bestFirst()),
              (std::vector<std::string>{"/c099", "/c098", "/c097", "/c096", "/c095"}));
    EXPECT_EQ(paths(queues.byCategory.at(Category::photos).bestFirst()), (std::vector<std::string>{"/p002"}));
    EXPECT_EQ(queues.global.values.size(), 10u);
    EXPECT_EQ(paths(queues.global.bestFirst()).back(), "/c090");

    // Category picks come first, communication then photos, so /p002 at 12 bytes wins a place over
    // far larger files. The last four come from the global heap in byte order, skipping the five
    // already taken.
    EXPECT_EQ(paths(queues.select(10)), (std::vector<std::string>{"/c099", "/c098", "/c097", "/c096", "/c095", "/p002",
                                                                  "/c094", "/c093", "/c092", "/c091"}));
    // A count of zero selects nothing, though the queues are full.
    EXPECT_TRUE(queues.select(0).empty());
}

TEST(PartitionCloneCandidatesTest, CommunicationAloneFillsTheRestFromTheGlobalHeap) {
    Queues queues;
    for (int i = 0; i < 20; ++i) queues.offer(candidate(numbered("/c", i), 1000 + i), 10);
    // With no other category, the five global fills follow the five communication picks, so the
    // result is simply the ten largest files in byte order.
    EXPECT_EQ(paths(queues.select(10)), (std::vector<std::string>{"/c019", "/c018", "/c017", "/c016", "/c015", "/c014",
                                                                  "/c013", "/c012", "/c011", "/c010"}));
}

TEST(PartitionCloneCandidatesTest, EqualBytesRankByPathAndAFileIsChosenOnce) {
    PartitionCloneCandidateHeap heap;
    // At capacity 2, equal byte counts rank by ascending path: /a pushes out /c, a second /b is
    // refused as a duplicate, and /z with 50 bytes never beats the weakest member.
    heap.insert(candidate("/b", 100), 2);
    heap.insert(candidate("/c", 100), 2);
    heap.insert(candidate("/a", 100), 2);  // replaces /c, the weakest
    heap.insert(candidate("/b", 100), 2);  // equal to a member: dropped
    heap.insert(candidate("/z", 50), 2);
    EXPECT_EQ(paths(heap.bestFirst()), (std::vector<std::string>{"/a", "/b"}));
    // Inserting with a capacity of 0 adds nothing and leaves the two members in place.
    heap.insert(candidate("/x", 1), 0);
    EXPECT_EQ(heap.values.size(), 2u);

    // Two names of one file (hard links) are one choice.
    Queues queues;
    // /one and /two share inode 5, so once /one is chosen /two is passed over, and select(4)
    // returns two paths although four were allowed.
    queues.offer(candidate("/one", 100, Category::photos, 5), 4);
    queues.offer(candidate("/two", 90, Category::photos, 5), 4);
    queues.offer(candidate("/three", 80, Category::apps, 6), 4);
    EXPECT_EQ(paths(queues.select(4)), (std::vector<std::string>{"/three", "/one"}));
}

class CloneProbeBatchTest : public ::testing::Test {
protected:
    // Every probed path is a real 100-byte file, so lstat in onDisk finds it.
    void SetUp() override {
        for (const char* path : {"/t/clone", "/t/replaced", "/t/denied", "/t/plain"}) root.createFileOfSize(path, 100);
    }

    // Builds a candidate from the file's real device and inode, so the prober's check that the
    // file is still the one walked passes unless a test alters the identity. The byte count is the
    // caller's, not the disk's.
    PartitionCloneCandidate onDisk(const std::string& path, std::int64_t bytes) {
        auto status = fs::lstat(path);
        return PartitionCloneCandidate{path, {status->device, status->inode}, Category::documents, {"bucket"}, bytes};
    }

    testing::MacRoot root;
    // /t/clone and /t/replaced report clone ID 3 with a reference count of 2, /t/denied fails with
    // EACCES, and /t/plain is left unscripted.
    fs::ScopedCloneAttributeOverride scripted{{
        {"/t/clone", {.cloneID = 3, .extendedFlags = 0x40, .cloneRefCount = 2}},
        {"/t/replaced", {.cloneID = 3, .extendedFlags = 0x40, .cloneRefCount = 2}},
        {"/t/denied", {.errorNumber = EACCES}},
    }};
};

TEST_F(CloneProbeBatchTest, RecordsSharedFilesStillInPlaceAndCountsEveryFailure) {
    auto replaced = onDisk("/t/replaced", 300);
    replaced.identity.inode += 1000;  // the walk saw another file at that path
    auto denied = onDisk("/t/denied", 200);
    denied.identity.inode += 1000;  // failures are counted without an identity check
    auto batch = probeCloneCandidates({onDisk("/t/plain", 50), denied, replaced, onDisk("/t/clone", 400)}, std::nullopt);

    // All four candidates count as probed, the altered ones included. The changed inode of
    // /t/replaced drops its shared result, while the EACCES of /t/denied is still tallied as a
    // blocking, access-denied failure. The single observation carries the 400 bytes, category and
    // bucket of the /t/clone candidate.
    EXPECT_EQ(batch.probedCount, 4);
    EXPECT_EQ(batch.probedIdentities.size(), 4u);
    ASSERT_EQ(batch.observations.size(), 1u);
    const auto clone = onDisk("/t/clone", 400);
    EXPECT_EQ(batch.observations[0], APFSSharedBlockObservation(clone.identity.device, clone.identity.inode, 3,
                                                                Category::documents, 400, {"bucket"}));
    EXPECT_EQ(batch.blockingFailureCount, 1);
    EXPECT_EQ(batch.accessDeniedFailureCount, 1);
    EXPECT_EQ(batch.failureErrnoCounts, (std::map<std::int32_t, std::int64_t>{{EACCES, 1}}));
}

TEST_F(CloneProbeBatchTest, PassedDeadlineOrCancelledTaskProbesNothing) {
    const std::vector<PartitionCloneCandidate> candidates{onDisk("/t/clone", 400), onDisk("/t/denied", 200)};
    // A deadline one second in the past stops the batch before its first probe.
    auto late = probeCloneCandidates(candidates, FileSizeCalculator::Deadline::clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(late.probedCount, 0);
    EXPECT_TRUE(late.probedIdentities.empty());

    auto token = platform::CancellationToken::make();
    token.cancel();
    // The cancelled token stays current for the rest of the test, so the batch returns empty,
    // without even the EACCES that /t/denied would give.
    platform::ScopedCurrentCancellation scope(token);
    auto cancelled = probeCloneCandidates(candidates, std::nullopt);
    EXPECT_EQ(cancelled.probedCount, 0);
    EXPECT_EQ(cancelled.blockingFailureCount, 0);
}

}  // namespace
}  // namespace pelko
