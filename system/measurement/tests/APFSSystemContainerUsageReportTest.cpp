/*
 * Tests APFSSystemContainerUsageReport and its parts. The initializers clamp negative sizes while
 * JSON decoding keeps them. Decoding needs the required fields and valid kinds, and encoding
 * leaves out absent fields. Equality and hashing are checked, along with the saturating byte
 * totals, the revision refresh threshold and the test for UUID-shaped names.
 */
#include "system/measurement/APFSSystemContainerUsageReport.hpp"

#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace pelko {
namespace {

using Kind = APFSCompanionVolumeKind;
// The total tests below expect sums to stop at this value instead of wrapping.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Each initializer turns a negative size into 0, but a metadata size that is absent stays absent.
TEST(APFSSystemContainerUsageReportTest, InitializersClampNegativeSizesButDecodingKeepsThem) {
    EXPECT_EQ(APFSCompanionVolumeUsage("disk3s2", "Preboot", Kind::preboot, -5).capacityInUseBytes, 0);
    EXPECT_EQ(APFSProtectedAreaUsage(APFSProtectedAreaKind::spotlight, "/.Spotlight-V100", -1).capacityInUseBytes, 0);
    EXPECT_EQ(APFSSystemContainerUsageReport("disk3", {}, 2, -7, std::nullopt).containerMetadataBytes, 0);
    EXPECT_EQ(APFSSystemContainerUsageReport("disk3", {}, 2, std::nullopt, std::nullopt).containerMetadataBytes, std::nullopt);

    // Decoding bypasses the initializers, so -7 and -5 come back as written.
    const auto decoded = json::decode<APFSSystemContainerUsageReport>(
        R"({"containerReference":"disk3","containerMetadataBytes":-7,
            "companionVolumes":[{"deviceIdentifier":"d","name":"n","kind":"update","capacityInUseBytes":-5}]})");
    EXPECT_EQ(decoded.containerMetadataBytes, -7);
    EXPECT_EQ(decoded.companionVolumes.at(0).capacityInUseBytes, -5);
    EXPECT_EQ(decoded.companionVolumes.at(0).kind, Kind::update);
}

TEST(APFSSystemContainerUsageReportTest, DecodingNeedsTheReferenceAndCompanions) {
    // Only the container reference and the companion list are required, and the optional fields
    // decode as nullopt.
    const auto minimal = json::decode<APFSSystemContainerUsageReport>(R"({"containerReference":"disk3","companionVolumes":[]})");
    EXPECT_EQ(minimal.companionClassificationRevision, std::nullopt);
    EXPECT_EQ(minimal.containerMetadataBytes, std::nullopt);
    EXPECT_EQ(minimal.protectedAreas, std::nullopt);
    // Failing inputs in order: no companions, no reference, an unknown companion kind, a companion
    // without its size, and a protected-area kind text the decoder rejects.
    const char* failing[] = {
        R"({"containerReference":"disk3"})",
        R"({"companionVolumes":[]})",
        R"({"containerReference":"disk3","companionVolumes":[{"deviceIdentifier":"d","name":"n","kind":"swap","capacityInUseBytes":1}]})",
        R"({"containerReference":"disk3","companionVolumes":[{"deviceIdentifier":"d","name":"n","kind":"other"}]})",
        R"({"containerReference":"disk3","companionVolumes":[],"protectedAreas":[{"kind":"trash","path":"/","capacityInUseBytes":1}]})",
    };
    for (const char* text : failing) EXPECT_THROW(json::decode<APFSSystemContainerUsageReport>(text), json::DecodingError) << text;
}

TEST(APFSSystemContainerUsageReportTest, EncodingLeavesOutAbsentFieldsAndReadsBack) {
    const APFSSystemContainerUsageReport bare("disk3", {}, std::nullopt, std::nullopt, std::nullopt);
    // Absent optional fields produce no keys at all, not nulls.
    EXPECT_EQ(json::encode(bare), R"({"containerReference":"disk3","companionVolumes":[]})");
    const APFSSystemContainerUsageReport full(
        "disk3", {{"disk3s2", "Preboot", Kind::preboot, 10}, {"disk3s6", "VM", Kind::virtualMemory, 5}}, 2, 7,
        std::vector<APFSProtectedAreaUsage>{{APFSProtectedAreaKind::systemTrash, "/.Trashes", 3}});
    EXPECT_EQ(json::decode<APFSSystemContainerUsageReport>(json::encode(full)), full);
    // The duplicate of full collapses under equality and hashing, leaving 2 members.
    std::unordered_set<APFSSystemContainerUsageReport> set{full, full, bare};
    EXPECT_EQ(set.size(), 2u);
}

TEST(APFSSystemContainerUsageReportTest, DerivedFigures) {
    struct Case {
        std::optional<int> revision;
        bool needsRefresh;
    };
    // A revision that is absent or below 2 asks for a refresh, and 2 or more does not.
    for (const Case& c : {Case{std::nullopt, true}, Case{1, true}, Case{2, false}, Case{3, false}}) {
        EXPECT_EQ(APFSSystemContainerUsageReport("d", {}, c.revision, std::nullopt, std::nullopt).needsCompanionClassificationRefresh(),
                  c.needsRefresh);
    }
    APFSSystemContainerUsageReport report("d", {}, 2, std::nullopt, std::nullopt);
    EXPECT_EQ(report.companionVolumeBytes(), 0);
    // No list gives nullopt, while an empty list gives 0.
    EXPECT_EQ(report.protectedAreaBytes(), std::nullopt);
    report.protectedAreas.emplace();
    EXPECT_EQ(report.protectedAreaBytes(), 0);
    // The maximum plus 1 saturates at the maximum.
    report.protectedAreas->push_back({APFSProtectedAreaKind::spotlight, "/a", int64Max});
    report.protectedAreas->push_back({APFSProtectedAreaKind::fileSystemEvents, "/b", 1});
    EXPECT_EQ(report.protectedAreaBytes(), int64Max);
    // (max − 1) + 5 also saturates at the maximum.
    report.companionVolumes = {{"a", "A", Kind::other, int64Max - 1}, {"b", "B", Kind::other, 5}};
    EXPECT_EQ(report.companionVolumeBytes(), int64Max);
}

TEST(APFSSystemContainerUsageReportTest, OpaqueNamesAreUUIDs) {
    struct Case {
        const char* name;
        bool opaque;
    };
    // Only the hyphenated 8-4-4-4-12 form counts as opaque, in upper or lower case. The same
    // digits without hyphens, a plain name or an empty string do not.
    for (const Case& c : {Case{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true}, Case{"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
                          Case{"E621E1F8C36C495A93FC0C247A3E6E5F", false}, Case{"Preboot", false}, Case{"", false}}) {
        EXPECT_EQ(APFSCompanionVolumeUsage("d", c.name, Kind::other, 1).hasOpaqueIdentifierName(), c.opaque) << c.name;
    }
}

}  // namespace
}  // namespace pelko
