/*
 * Checks the storage record types: the exact set of category names, byte arithmetic on
 * StorageOverview and StorageSharedBlockEvidence that must clamp or saturate instead of
 * overflowing, equality and hashing, and the JSON shape each type takes through json::encode and
 * json::decode. Round trips compare by equality, so each type's operator== has to cover every
 * coded field. Failure cases catch json::DecodingError and, where it matters, check codingPath()
 * to see where decoding stopped.
 */
#include "models/StorageOverview.hpp"
#include "models/StoragePhysicalDisplayLedger.hpp"
#include "models/StorageSharedBlockEvidence.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko {
namespace {

using C = StorageCategoryID;
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

TEST(StorageCategoryIDTest, OnlyTheNineExactTextsNameACategory) {
    EXPECT_EQ(fromString<C>("systemData"), C::systemData);
    // Names match exactly: case, spacing and trailing blanks all count, and the empty text names
    // nothing.
    for (const char* text : {"SystemData", "systemdata", "System Data", "", "free "}) {
        EXPECT_FALSE(fromString<C>(text)) << text;
    }
    // allCases runs from apps to free, and each case survives toString followed by fromString.
    const auto all = allCases<C>();
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all.front(), C::apps);
    EXPECT_EQ(all.back(), C::free);
    for (auto c : all) EXPECT_EQ(fromString<C>(toString(c)), c);
}

TEST(StorageOverviewTest, UsedBytesNeverNegativeNorOverflowing) {
    struct Case {
        std::int64_t total, available;
        std::optional<std::int64_t> physical;
        std::int64_t used, physicalUsed;
    };
    // Traced: 1000 - 300 gives 700 used, and 1000 - 200 gives 800 physical used; without a
    // physical figure, physical used falls back to 700; available or physical above total clamps
    // to zero; int64Max - (-1) and int64Max - int64Min saturate at int64Max; int64Min - 1 clamps
    // to zero.
    const Case cases[] = {
        {1000, 300, 200, 700, 800},
        {1000, 300, std::nullopt, 700, 700},
        {1000, 1200, 1100, 0, 0},
        {int64Max, -1, int64Min, int64Max, int64Max},
        {int64Min, 1, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " - " + std::to_string(c.available));
        const StorageOverview overview{"Macintosh HD", c.total, c.available, c.physical, {}};
        EXPECT_EQ(overview.usedBytes(), c.used);
        EXPECT_EQ(overview.physicalUsedBytes(), c.physicalUsed);
    }
}

TEST(StorageOverviewTest, CodingLeavesOutAbsentOptionalsAndRequiresTheRest) {
    const StorageOverview overview{"HD", 1000, 300, std::nullopt, {{C::apps, SizeInfo{10, 5}}, {C::free, std::nullopt}}};
    const auto text = json::encode(overview);
    // Absent optionals are left out rather than written as null, yet an explicit null size still
    // decodes as absent, as the games case shows.
    EXPECT_EQ(text, R"({"volumeName":"HD","totalBytes":1000,"availableBytes":300,"categories":[)"
                    R"({"id":"apps","size":{"allocatedBytes":10,"logicalBytes":5}},{"id":"free"}]})");
    EXPECT_EQ(json::decode<StorageOverview>(text), overview);
    EXPECT_EQ(json::decode<StorageCategory>(R"({"id":"games","size":null})"), (StorageCategory{C::games, std::nullopt}));

    // Rejected in turn: no categories key, a miscased category name, and a null count.
    for (const char* bad : {
             R"({"volumeName":"HD","totalBytes":1,"availableBytes":0})",
             R"({"volumeName":"HD","totalBytes":1,"availableBytes":0,"categories":[{"id":"Apps"}]})",
             R"({"volumeName":"HD","totalBytes":1,"availableBytes":null,"categories":[]})",
         }) {
        EXPECT_THROW(json::decode<StorageOverview>(bad), json::DecodingError) << bad;
    }
    // Three keys are not enough to decode a summary; the four-field value below survives a round
    // trip.
    EXPECT_THROW(json::decode<CloudStorageSummary>(R"({"localBytes":1,"cloudBytes":0,"totalAllocatedBytes":1})"),
                 json::DecodingError);
    const CloudStorageSummary summary{1, 2, 3, 4};
    EXPECT_EQ(json::decode<CloudStorageSummary>(json::encode(summary)), summary);
}

TEST(StorageSharedBlockEvidenceTest, DuplicateBytesSkipNegativesAndSaturate) {
    // 100 counts, -50 is skipped rather than subtracted and 0 adds nothing, so the sum is 100.
    StorageSharedBlockEvidence evidence{{{C::apps, 100}, {C::photos, -50}, {C::games, 0}}, 3, 1};
    EXPECT_EQ(evidence.duplicateAllocatedBytes(), 100);
    EXPECT_EQ(StorageSharedBlockEvidence{}.duplicateAllocatedBytes(), 0);
    // int64Max plus 5 would overflow, so the sum stops at int64Max.
    evidence.duplicateAllocatedBytesByCategory = {{C::apps, int64Max}, {C::photos, 5}};
    EXPECT_EQ(evidence.duplicateAllocatedBytes(), int64Max);
}

TEST(StorageSharedBlockEvidenceTest, EqualityAndHashIgnoreInsertionOrder) {
    // The same entries inserted in opposite orders must give equal values and equal hashes.
    StorageSharedBlockEvidence a{{}, 1, 2}, b{{}, 1, 2};
    a.duplicateAllocatedBytesByCategory[C::apps] = 1;
    a.duplicateAllocatedBytesByCategory[C::other] = 2;
    b.duplicateAllocatedBytesByCategory[C::other] = 2;
    b.duplicateAllocatedBytesByCategory[C::apps] = 1;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<StorageSharedBlockEvidence>{}(a), std::hash<StorageSharedBlockEvidence>{}(b));
    b.duplicateAllocatedBytesByCategory[C::apps] = 3;
    EXPECT_NE(a, b);
}

TEST(StorageSharedBlockEvidenceTest, MapsCodeAsFlatAlternatingArrays) {
    // Maps encode as one flat array of alternating key and value rather than as a JSON object.
    const StorageSharedBlockEvidence evidence{{{C::photos, 4096}}, 7, 2};
    EXPECT_EQ(json::encode(evidence),
              R"({"duplicateAllocatedBytesByCategory":["photos",4096],"probedFileCount":7,"observedGroupCount":2})");
    // The pairs may come in any order; a repeated key keeps its later value.
    EXPECT_EQ(json::decode<StorageSharedBlockEvidence>(
                  R"({"duplicateAllocatedBytesByCategory":["games",1,"apps",2,"games",3],"probedFileCount":0,"observedGroupCount":0})")
                  .duplicateAllocatedBytesByCategory,
              (std::map<C, std::int64_t>{{C::apps, 2}, {C::games, 3}}));
    // observedGroupCount is required even when every other field is empty or zero.
    EXPECT_THROW(json::decode<StorageSharedBlockEvidence>(
                     R"({"duplicateAllocatedBytesByCategory":[],"probedFileCount":0})"),
                 json::DecodingError);

    // A default ledger writes both maps as empty arrays and all three counts as zero.
    const StoragePhysicalDisplayLedger empty{};
    const auto emptyText = json::encode(empty);
    EXPECT_EQ(emptyText, R"({"categorySizes":[],"appliedCloneBytesByCategory":[],"rawOveraccountedBytes":0,)"
                         R"("unresolvedOveraccountedBytes":0,"systemDataResidualBytes":0})");
    EXPECT_EQ(json::decode<StoragePhysicalDisplayLedger>(emptyText), empty);
    const StoragePhysicalDisplayLedger ledger{{{C::systemData, SizeInfo{10, 20}}}, {{C::apps, 5}}, 1, 2, 3};
    EXPECT_EQ(json::decode<StoragePhysicalDisplayLedger>(json::encode(ledger)), ledger);

    struct Bad {
        const char* sizes;
        const char* clones;
        const char* path;
    };
    // The path stops at the failing container or element: an object where an array belongs fails
    // at categorySizes, an odd-length array at its field, a miscased key at index 0, a string
    // count at index 1, and a size lacking logicalBytes at index 1 rather than inside it.
    const Bad bad[] = {
        {R"({"apps":{"allocatedBytes":1,"logicalBytes":1}})", "[]", "categorySizes"},
        {"[]", R"(["apps",1,"games"])", "appliedCloneBytesByCategory"},
        {"[]", R"(["Apps",1])", "appliedCloneBytesByCategory[0]"},
        {"[]", R"(["apps","1"])", "appliedCloneBytesByCategory[1]"},
        {R"(["apps",{"allocatedBytes":1}])", "[]", "categorySizes[1]"},
    };
    for (const auto& b : bad) {
        const std::string text = std::string(R"({"categorySizes":)") + b.sizes + R"(,"appliedCloneBytesByCategory":)" +
                                 b.clones + R"(,"rawOveraccountedBytes":0,"unresolvedOveraccountedBytes":0,"systemDataResidualBytes":0})";
        SCOPED_TRACE(text);
        try {
            json::decode<StoragePhysicalDisplayLedger>(text);
            ADD_FAILURE() << "decoded";
        } catch (const json::DecodingError& e) {
            EXPECT_EQ(e.codingPath(), b.path) << e.what();
        }
    }
}

}  // namespace
}  // namespace pelko
