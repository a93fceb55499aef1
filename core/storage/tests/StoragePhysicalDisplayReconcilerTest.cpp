/*
 * Tests `makeLedger`, which reconciles raw category sizes, a separate system data size and clone
 * evidence against a volume's used bytes. Clone bytes are first taken off categories. Any
 * remaining shortfall is given to system data, or any remaining excess is reported as unresolved.
 * Worked examples, edge cases and a seeded random run check that allocated sizes add up to used
 * bytes or exceed them by exactly the reported amount.
 */
#include "core/storage/StoragePhysicalDisplayReconciler.hpp"

#include <gtest/gtest.h>

#include <random>

namespace pelko {
namespace {

using enum StorageCategoryID;

// Logical bytes are fixed at 7, so equality checks also prove that the reconciler changes
// allocated bytes only.
SizeInfo allocated(std::int64_t bytes) { return {.allocatedBytes = bytes, .logicalBytes = 7}; }

std::int64_t allocatedSum(const StoragePhysicalDisplayLedger& ledger) {
    std::int64_t sum = 0;
    for (const auto& [category, size] : ledger.categorySizes) sum += size.allocatedBytes;
    return sum;
}

// The raw map's systemData entry (5) gives way to the separate system size (20), and free is
// ignored. 100 + 50 + 30 + 20 = 200 against 150 used gives 50 over. Photos' 40 clone bytes are
// applied, taking photos from 50 to 10, which leaves 10 unresolved. Apps' zero evidence is not
// recorded.
TEST(StoragePhysicalDisplayReconcilerTest, WorkedExample) {
    const std::map<StorageCategoryID, SizeInfo> raw{
        {apps, allocated(100)}, {photos, allocated(50)}, {other, allocated(30)}, {systemData, allocated(5)}, {free, allocated(999)}};
    StorageSharedBlockEvidence evidence;
    evidence.duplicateAllocatedBytesByCategory = {{photos, 40}, {apps, 0}, {free, 5}};

    const auto over = StoragePhysicalDisplayReconciler::makeLedger(raw, allocated(20), evidence, 150);
    EXPECT_EQ(over.rawOveraccountedBytes, 50);
    EXPECT_EQ(over.appliedCloneBytesByCategory, (std::map<StorageCategoryID, std::int64_t>{{photos, 40}}));
    EXPECT_EQ(over.categorySizes.at(photos), allocated(10));
    EXPECT_EQ(over.unresolvedOveraccountedBytes, 10);
    EXPECT_EQ(over.systemDataResidualBytes, 0);
    EXPECT_EQ(over.categorySizes.at(systemData), allocated(20));
    EXPECT_EQ(over.categorySizes.count(free), 0u);

    // With 170 used, the raw excess is only 30, yet all 40 clone bytes are still taken. That
    // leaves 160, and the 10-byte shortfall goes to system data: 100 + 10 + 30 + 30 = 170.
    const auto fits = StoragePhysicalDisplayReconciler::makeLedger(raw, allocated(20), evidence, 170);
    EXPECT_EQ(fits.rawOveraccountedBytes, 30);
    EXPECT_EQ(fits.systemDataResidualBytes, 10);
    EXPECT_EQ(fits.categorySizes.at(systemData), allocated(30));  // the residual never touches logical bytes
    EXPECT_EQ(fits.unresolvedOveraccountedBytes, 0);
    EXPECT_EQ(allocatedSum(fits), 170);
}

TEST(StoragePhysicalDisplayReconcilerTest, EdgeCases) {
    StorageSharedBlockEvidence none;
    // With no categories, system data is raised from 40 to the full 100 used.
    const auto empty = StoragePhysicalDisplayReconciler::makeLedger({}, allocated(40), none, 100);
    EXPECT_EQ(empty.categorySizes.size(), 1u);
    EXPECT_EQ(empty.categorySizes.at(systemData).allocatedBytes, 100);

    // A system size of 140 above 100 used is kept, and the 40 excess is reported instead of cut.
    const auto systemOver = StoragePhysicalDisplayReconciler::makeLedger({}, allocated(140), none, 100);
    EXPECT_EQ(systemOver.categorySizes.at(systemData).allocatedBytes, 140);
    EXPECT_EQ(systemOver.unresolvedOveraccountedBytes, 40);

    // Used bytes of -5 count as zero, so the excess is 30, not 35.
    const auto negativeUsed = StoragePhysicalDisplayReconciler::makeLedger({{apps, allocated(30)}}, allocated(0), none, -5);
    EXPECT_EQ(negativeUsed.rawOveraccountedBytes, 30);
    EXPECT_EQ(negativeUsed.unresolvedOveraccountedBytes, 30);

    StorageSharedBlockEvidence evidence;
    evidence.duplicateAllocatedBytesByCategory = {{apps, 500}, {games, 20}, {documents, -4}, {other, 9}};
    // Apps' 500 clone bytes are capped at its 30-byte size. Negative evidence for documents and
    // evidence for other's negative size are not applied. Evidence for games, which has no size,
    // creates no entry.
    const auto capped = StoragePhysicalDisplayReconciler::makeLedger(
        {{apps, allocated(30)}, {documents, allocated(10)}, {other, allocated(-3)}}, allocated(0), evidence, 1000);
    EXPECT_EQ(capped.categorySizes.at(apps).allocatedBytes, 0);  // taken to 0, not below
    EXPECT_EQ(capped.appliedCloneBytesByCategory, (std::map<StorageCategoryID, std::int64_t>{{apps, 30}}));
    EXPECT_EQ(capped.categorySizes.count(games), 0u);  // evidence without a size adds nothing
    EXPECT_EQ(capped.categorySizes.at(other).allocatedBytes, -3);
}

TEST(StoragePhysicalDisplayReconcilerTest, CategoriesAddUpToUsedBytesOrReportTheExcess) {
    // The fixed seed makes each round reproducible; the round number is streamed into each
    // failure.
    std::mt19937_64 random(20261214);
    std::uniform_int_distribution<std::int64_t> bytes(0, 1000);
    for (int round = 0; round < 500; ++round) {
        std::map<StorageCategoryID, SizeInfo> raw;
        StorageSharedBlockEvidence evidence;
        for (const auto category : allCases<StorageCategoryID>()) {
            // About two thirds of categories get a size and half get clone evidence. Used bytes
            // are multiples of 5 up to 5000, so both fitting and overaccounted ledgers occur.
            if (bytes(random) % 3 != 0) raw[category] = allocated(bytes(random));
            if (bytes(random) % 2 == 0) evidence.duplicateAllocatedBytesByCategory[category] = bytes(random);
        }
        const auto used = bytes(random) * 5;
        const auto ledger = StoragePhysicalDisplayReconciler::makeLedger(raw, allocated(bytes(random)), evidence, used);
        // In every round free is dropped and system data is present.
        ASSERT_EQ(ledger.categorySizes.count(free), 0u);
        ASSERT_EQ(ledger.categorySizes.count(systemData), 1u);
        // Exactly one of two outcomes must hold: the sizes sum to used bytes, or no residual was
        // added and the sum overshoots by the unresolved amount.
        if (ledger.unresolvedOveraccountedBytes == 0) {
            ASSERT_EQ(allocatedSum(ledger), used) << round;
        } else {
            ASSERT_EQ(ledger.systemDataResidualBytes, 0) << round;
            ASSERT_EQ(allocatedSum(ledger), used + ledger.unresolvedOveraccountedBytes) << round;
        }
    }
}

}  // namespace
}  // namespace pelko
