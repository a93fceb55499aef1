/*
 * Checks the static FileSizeCalculator::sharedBlockAttribution and sharedBlockEvidence, which turn
 * APFSSharedBlockObservation records into duplicate byte totals. Observations with equal device,
 * clone ID and byte count form a group, and distinct inodes in it are copies. One copy is kept as
 * primary, and every other copy's bytes count as duplicates of its category and buckets. The copy
 * helper fills in defaults so that a case changes only the field it tests. Each case also checks
 * that sharedBlockEvidence matches the attribution's evidence.
 */
#include "system/measurement/FileSizeCalculator.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Category = StorageCategoryID;
using Bytes = std::map<std::string, std::int64_t>;

// The defaults put every observation on device 1, clone ID 7 and 1000 bytes, so observations in a
// case share one group unless the case overrides a default. The constructor takes the device
// first.
APFSSharedBlockObservation copy(std::uint64_t inode, Category category, std::vector<std::string> buckets = {},
                                std::uint64_t cloneID = 7, std::int64_t bytes = 1000, std::uint64_t device = 1) {
    return APFSSharedBlockObservation(device, inode, cloneID, category, bytes, std::move(buckets));
}

TEST(APFSSharedBlockObservationTest, KeepsTheFirstTwoDistinctBucketsInOrder) {
    // From z, b, z, a the expected primary is a and the secondary is b, the two smallest distinct
    // names. Only z gives just a primary, and no buckets gives neither.
    auto observation = copy(1, Category::photos, {"z", "b", "z", "a"});
    EXPECT_EQ(observation.primaryBucketID, "a");
    EXPECT_EQ(observation.secondaryBucketID, "b");
    auto single = copy(1, Category::photos, {"z", "z"});
    EXPECT_EQ(single.primaryBucketID, "z");
    EXPECT_EQ(single.secondaryBucketID, std::nullopt);
    EXPECT_EQ(copy(1, Category::photos).primaryBucketID, std::nullopt);
}

TEST(SharedBlockAttributionTest, DuplicateBytesPerCategoryAndBucket) {
    struct Case {
        const char* name;
        std::vector<APFSSharedBlockObservation> observations;
        std::map<Category, std::int64_t> byCategory;
        std::int64_t groups;
        Bytes byBucket;
        Bytes additiveByBucket;
    };
    // Worked cases. In a tie, documents sorts before photos, so the photos copy counts as the
    // 1000-byte duplicate. In "buckets repeated", the b copy of inode 1 is primary, so inodes 2
    // and 3 give 2000 to other. The additive totals give 1000 to each duplicate's bucket, b and c.
    // The plain per-bucket total gives 1000 only to b, the bucket that also holds another copy of
    // the group.
    const Case cases[] = {
        {"the category with most copies holds the primary",
         {copy(3, Category::documents), copy(2, Category::photos), copy(1, Category::photos)},
         {{Category::documents, 1000}, {Category::photos, 1000}},
         1,
         {},
         {}},
        {"a tie goes to the category whose text sorts first",
         {copy(1, Category::photos), copy(2, Category::documents)},
         {{Category::photos, 1000}},
         1,
         {},
         {}},
        {"a file seen twice is one copy",
         {copy(1, Category::photos), copy(1, Category::photos), copy(2, Category::photos)},
         {{Category::photos, 1000}},
         1,
         {},
         {}},
        {"one identity alone forms no group", {copy(1, Category::photos), copy(1, Category::documents)}, {}, 0, {}, {}},
        {"buckets repeated inside a group",
         {copy(1, Category::other, {"b"}), copy(2, Category::other, {"b"}), copy(3, Category::other, {"c"})},
         {{Category::other, 2000}},
         1,
         {{"b", 1000}},
         {{"b", 1000}, {"c", 1000}}},
        {"a copy with two buckets adds to both",
         {copy(1, Category::other, {"a"}), copy(2, Category::other, {"b", "c"})},
         {{Category::other, 1000}},
         1,
         {},
         {{"b", 1000}, {"c", 1000}}},
        {"three copies naming one bucket",
         {copy(1, Category::other, {"b"}), copy(2, Category::other, {"b"}), copy(3, Category::other, {"b"})},
         {{Category::other, 2000}},
         1,
         {{"b", 2000}},
         {{"b", 2000}}},
        {"equal clone ids of other sizes or devices are other groups",
         {copy(1, Category::photos), copy(2, Category::photos, {}, 7, 500), copy(3, Category::photos, {}, 7, 1000, 2)},
         {},
         0,
         {},
         {}},
        {"observations without bytes are ignored",
         {copy(1, Category::photos, {}, 7, 0), copy(2, Category::photos, {}, 7, 0)},
         {},
         0,
         {},
         {}},
    };
    for (const auto& c : cases) {
        // The probe count of 12 must come back unchanged as evidence.probedFileCount.
        auto attribution = FileSizeCalculator::sharedBlockAttribution(c.observations, 12);
        EXPECT_EQ(attribution.evidence.duplicateAllocatedBytesByCategory, c.byCategory) << c.name;
        EXPECT_EQ(attribution.evidence.observedGroupCount, c.groups) << c.name;
        EXPECT_EQ(attribution.evidence.probedFileCount, 12) << c.name;
        EXPECT_EQ(attribution.duplicateAllocatedBytesByBucket, c.byBucket) << c.name;
        EXPECT_EQ(attribution.additiveDuplicateAllocatedBytesByBucket, c.additiveByBucket) << c.name;
        EXPECT_EQ(FileSizeCalculator::sharedBlockEvidence(c.observations, 12), attribution.evidence) << c.name;
    }
}

TEST(SharedBlockAttributionTest, PrimaryCopyFollowsBucketThenIdentityOrder) {
    // Both photos: the copy whose bucket sorts first is primary, whatever the input order, so the
    // other one's bucket carries the duplicate.
    auto attribution = FileSizeCalculator::sharedBlockAttribution(
        {copy(1, Category::photos, {"y"}), copy(2, Category::photos, {"x"}), copy(3, Category::photos)}, 0);
    // No bucket sorts as "" and comes first: inode 3 is primary.
    EXPECT_EQ(attribution.additiveDuplicateAllocatedBytesByBucket, (Bytes{{"x", 1000}, {"y", 1000}}));
}

TEST(SharedBlockAttributionTest, NegativeProbeCountIsZero) {
    // A negative probe count of -5 is reported as 0 rather than passed through.
    EXPECT_EQ(FileSizeCalculator::sharedBlockEvidence({}, -5).probedFileCount, 0);
}

}  // namespace
}  // namespace pelko
