/*
 * Tests the value types used in storage measurement, one rule per case. Partition scan limits
 * clamp their clone-probe batch size, while per-category limits store values as given. The
 * termination enum round-trips through case-sensitive strings, and file-type statistics clamp
 * counts when built but not when decoded from JSON. Root contributions take their id from the
 * standardized root path.
 */
#include "core/storage/StorageAccountingPlan.hpp"
#include "core/storage/StorageCategoryRootContribution.hpp"
#include "core/storage/StorageCategorySizeTermination.hpp"
#include "core/storage/StorageFileTypeStatistic.hpp"
#include "core/storage/StorageScanLimits.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

// Batch sizes below 1, such as 0 or -5, become 1; larger values are kept.
TEST(StorageScanLimitsTest, PartitionCloneProbeBatchSizeIsAtLeastOne) {
    const struct {
        std::int64_t given;
        std::int64_t held;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {40000, 40000}};
    for (const auto& c : cases) {
        EXPECT_EQ(StoragePartitionScanLimits(std::nullopt, std::nullopt, c.given).cloneProbeBatchSize, c.held) << c.given;
    }
    // unbounded is no entry or time limit with a batch of 40000, and automaticPreview is the same
    // value.
    EXPECT_EQ(StoragePartitionScanLimits::unbounded(), StoragePartitionScanLimits(std::nullopt, std::nullopt, 40000));
    EXPECT_EQ(StoragePartitionScanLimits::automaticPreview(), StoragePartitionScanLimits::unbounded());
}

// Negative entry counts and timeouts are stored unchanged; automaticPrecise equals the
// default-constructed limits.
TEST(StorageScanLimitsTest, PerCategoryLimitsAreStoredUnclamped) {
    const StorageCategorySizeScanLimits limits{.maxVisitedEntries = -1, .timeout = -3.0};
    EXPECT_EQ(limits.maxVisitedEntries, -1);
    EXPECT_EQ(limits.timeout, -3.0);
    EXPECT_EQ(StorageCategorySizeScanLimits::automaticPrecise(), StorageCategorySizeScanLimits{});
}

TEST(StorageCategorySizeTerminationTest, RawValuesAreCaseSensitive) {
    for (const auto termination : allCases<StorageCategorySizeTermination>()) {
        EXPECT_EQ(fromString<StorageCategorySizeTermination>(toString(termination)), termination);
    }
    EXPECT_EQ(std::string(toString(StorageCategorySizeTermination::deadlineExceeded)), "deadlineExceeded");
    // "Complete" fails to parse, so parsing does not fold case.
    EXPECT_FALSE(fromString<StorageCategorySizeTermination>("Complete").has_value());

    const StorageCategorySizeCalculationResult partial{
        .size = SizeInfo{.allocatedBytes = 10, .logicalBytes = 8}, .termination = StorageCategorySizeTermination::partial};
    EXPECT_FALSE(partial.isComplete());
}

// The constructor turns -2 into 0, but JSON decoding keeps -2 as written.
TEST(StorageFileTypeStatisticTest, BuildingClampsTheCountButDecodingKeepsIt) {
    EXPECT_EQ(StorageFileTypeStatistic("pdf", {}, -2).fileCount, 0);

    const auto decoded = json::decode<StorageFileTypeStatistic>(
        R"({"identifier":"pdf","size":{"allocatedBytes":4096,"logicalBytes":100},"fileCount":-2})");
    EXPECT_EQ(decoded.fileCount, -2);
    EXPECT_EQ(decoded.size.allocatedBytes, 4096);
    // The encoded key order is identifier, size, fileCount.
    EXPECT_EQ(json::encode(StorageFileTypeStatistic("md", {.allocatedBytes = 1, .logicalBytes = 2}, 3)),
              R"({"identifier":"md","size":{"allocatedBytes":1,"logicalBytes":2},"fileCount":3})");
    // fileCount is required when decoding; leaving it out throws DecodingError.
    EXPECT_THROW(json::decode<StorageFileTypeStatistic>(R"({"identifier":"pdf","size":{"allocatedBytes":1,"logicalBytes":1}})"),
                 json::DecodingError);
}

TEST(StorageCategoryRootContributionTest, IdIsTheStandardizedRootPath) {
    // "/./" is dropped and "Documents/.." cancels out, so both ids come out as
    // "/Users/ann/Documents".
    const StorageCategoryRootContribution a{.root = URL("/Users/ann/./Documents/../Documents", true)};
    const StorageCategoryRootContribution b{.root = URL("/Users/ann/Documents", true)};
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a.id(), "/Users/ann/Documents");
}

// Lowercase letters, digits, '-', '_' and '+' pass, and so does the empty string. Uppercase
// letters, '.', spaces and non-ASCII bytes count as outside the set.
TEST(StorageMeasurementTypesTest, NonFileTypeCharacters) {
    const struct {
        const char* text;
        bool outside;
    } cases[] = {
        {"", false},      {"mp4", false},  {"x-y_z+1", false}, {"Mp4", true},
        {"tar.gz", true}, {"a b", true},   {"caf\xc3\xa9", true},
    };
    for (const auto& c : cases) EXPECT_EQ(containsNonFileTypeCharacter(c.text), c.outside) << c.text;
}

}  // namespace
}  // namespace pelko
