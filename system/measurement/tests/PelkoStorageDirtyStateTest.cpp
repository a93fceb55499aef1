/*
 * Tests for the JSON form of PelkoStorageDirtyState. Each test builds a state, then either
 * compares jsonText() against an exact pretty-printed string with sorted keys, or runs text
 * through fromJSONText() and checks the result. One test is a table of malformed and unusual
 * documents, each marked as either decoding or throwing json::DecodingError. Dates are written as
 * milliseconds since the Date epoch, with sub-millisecond parts kept as a decimal fraction.
 */
#include "system/measurement/PelkoStorageDirtyState.hpp"

#include "platform/json/DecodingError.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko::pelkoStorageDirtyStateTest {
namespace {

using Date = PelkoStorageDirtyState::Date;

// Builds a Date from a whole number of milliseconds, so the expected JSON numbers read directly
// off the argument; for example, ms(1500) is written as 1500.
Date ms(std::int64_t milliseconds) { return Date(std::chrono::milliseconds(milliseconds)); }

// Only the four keys that are always written appear here; any optional field left unset is omitted
// rather than written as null.
TEST(PelkoStorageDirtyStateTest, MinimalDocumentHasExactlyTheFourRequiredKeys) {
    PelkoStorageDirtyState d;
    d.schemaVersion = 6;
    d.updatedAt = ms(1500);
    EXPECT_EQ(d.jsonText(),
              "{\n"
              "  \"categories\" : {},\n"
              "  \"requiresFullRefresh\" : false,\n"
              "  \"schemaVersion\" : 6,\n"
              "  \"updatedAt\" : 1500\n"
              "}");
}

TEST(PelkoStorageDirtyStateTest, CategoriesAreAKeyedObjectWithSortedKeys) {
    PelkoStorageDirtyState d;
    d.schemaVersion = 6;
    // 2,000,250 microseconds is 2000.25 ms, which checks that sub-millisecond precision is written
    // as a fraction rather than truncated.
    d.updatedAt = Date(std::chrono::microseconds(2'000'250));
    d.categories[StorageCategoryID::systemData] = {ms(1000), ms(2000), 3, "fsevents"};
    d.categories[StorageCategoryID::apps] = {ms(1500), ms(1500), 1, "r1"};
    // The largest uint64 must be written as the exact integer 18446744073709551615, not rounded
    // through a double.
    d.lastProcessedEventId = std::numeric_limits<std::uint64_t>::max();
    // The "/" in this ID comes out escaped as "\/" in the expected text.
    d.watcherSessionID = "S/1";
    EXPECT_EQ(d.jsonText(),
              "{\n"
              "  \"categories\" : {\n"
              "    \"apps\" : {\n"
              "      \"dirtySince\" : 1500,\n"
              "      \"eventCount\" : 1,\n"
              "      \"lastEventAt\" : 1500,\n"
              "      \"reason\" : \"r1\"\n"
              "    },\n"
              "    \"systemData\" : {\n"
              "      \"dirtySince\" : 1000,\n"
              "      \"eventCount\" : 3,\n"
              "      \"lastEventAt\" : 2000,\n"
              "      \"reason\" : \"fsevents\"\n"
              "    }\n"
              "  },\n"
              "  \"lastProcessedEventId\" : 18446744073709551615,\n"
              "  \"requiresFullRefresh\" : false,\n"
              "  \"schemaVersion\" : 6,\n"
              "  \"updatedAt\" : 2000.25,\n"
              "  \"watcherSessionID\" : \"S\\/1\"\n"
              "}");
}

TEST(PelkoStorageDirtyStateTest, EveryFieldReadsBack) {
    PelkoStorageDirtyState d;
    d.schemaVersion = 6;
    d.updatedAt = ms(10);
    d.requiresFullRefresh = true;
    d.lastFullRefreshRequestAt = ms(11);
    d.lastWatcherHeartbeatAt = ms(12);
    d.categories[StorageCategoryID::photos] = {ms(1), ms(2), 7, "scan"};
    d.lastProcessedEventId = 99;
    d.eventStreamVolumeUUID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    d.checkpointRecordedAt = ms(13);
    d.watcherStoppedCleanlyAt = ms(14);
    d.watcherSessionID = "A";
    d.watcherStartedAt = ms(15);
    d.watcherReadyAt = ms(16);
    d.startupTrustCheckpointRequestID = "T";
    // Every optional field is set here, so the equality check covers the decoding of each member,
    // not just the required ones.
    EXPECT_EQ(PelkoStorageDirtyState::fromJSONText(d.jsonText()), d);
}

TEST(PelkoStorageDirtyStateTest, FreeIsWrittenWhenPresentAndDroppedWhenRead) {
    PelkoStorageDirtyState d;
    d.schemaVersion = 6;
    // A free entry is written out but is not kept on read, so after a round trip only apps remains
    // dirty.
    d.categories[StorageCategoryID::free] = {ms(1), ms(1), 1, "x"};
    d.categories[StorageCategoryID::apps] = {ms(1), ms(1), 1, "x"};
    const std::string text = d.jsonText();
    EXPECT_NE(text.find("\"free\""), std::string::npos);
    EXPECT_EQ(PelkoStorageDirtyState::fromJSONText(text).dirtyCategories(), std::set{StorageCategoryID::apps});
}

TEST(PelkoStorageDirtyStateTest, DecodingIsStrictWhereItMattersAndLenientElsewhere) {
    // A complete, valid category entry, reused wherever a case needs a category value that decodes
    // cleanly.
    const std::string entry = R"({"dirtySince":1,"lastEventAt":2,"eventCount":1,"reason":"r"})";
    // Wraps the given members after the three required scalars; callers start members with a
    // comma, and an empty string yields a document without categories.
    auto doc = [](const std::string& members) {
        return "{\"schemaVersion\":6,\"updatedAt\":1500,\"requiresFullRefresh\":false" + members + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
        std::set<StorageCategoryID> categories;
    };
    const Case cases[] = {
        {"no categories", doc(""), false, {}},
        {"empty categories", doc(R"(,"categories":{})"), true, {}},
        {"categories not an object", doc(R"(,"categories":[])"), false, {}},
        {"free and unknown names skipped", doc(R"(,"categories":{"free":)" + entry + R"(,"Apps":)" + entry + R"(,"apps":)" + entry + "}"), true, {StorageCategoryID::apps}},
        {"bad value under free", doc(R"(,"categories":{"free":{},"apps":)" + entry + "}"), false, {}},
        {"bad value under unknown name", doc(R"(,"categories":{"junk":1,"apps":)" + entry + "}"), false, {}},
        {"entry without reason", doc(R"(,"categories":{"apps":{"dirtySince":1,"lastEventAt":2,"eventCount":1}})"), false, {}},
        {"entry count not integral", doc(R"(,"categories":{"apps":{"dirtySince":1,"lastEventAt":2,"eventCount":1.5,"reason":"r"}})"), false, {}},
        {"null optional is absent", doc(R"(,"categories":{},"lastWatcherHeartbeatAt":null)"), true, {}},
        {"mistyped optional", doc(R"(,"categories":{},"watcherSessionID":3)"), false, {}},
        {"negative event id", doc(R"(,"categories":{},"lastProcessedEventId":-1)"), false, {}},
        {"unknown keys ignored", doc(R"(,"categories":{},"future":{"x":1})"), true, {}},
        {"null required Boolean", R"({"schemaVersion":6,"updatedAt":1,"requiresFullRefresh":null,"categories":{}})", false, {}},
        {"missing updatedAt", R"({"schemaVersion":6,"requiresFullRefresh":false,"categories":{}})", false, {}},
        {"schema version as text", R"({"schemaVersion":"6","updatedAt":1,"requiresFullRefresh":false,"categories":{}})", false, {}},
        {"not JSON", "{", false, {}},
        // Dates beyond what a time point holds are taken at the end of its range.
        {"date far ahead", R"({"schemaVersion":6,"updatedAt":1e300,"requiresFullRefresh":false,"categories":{}})", true, {}},
        {"date far back", R"({"schemaVersion":6,"updatedAt":-1e300,"requiresFullRefresh":false,"categories":{}})", true, {}},
        {"entry date far ahead", doc(R"(,"categories":{"apps":{"dirtySince":9.3e15,"lastEventAt":-9.3e15,"eventCount":1,"reason":"r"}})"), true, {StorageCategoryID::apps}},
    };
    // Failing cases must throw DecodingError. Passing cases must yield the listed dirty categories
    // and no heartbeat, because no case sets lastWatcherHeartbeatAt to a non-null value.
    for (const auto& c : cases) {
        if (!c.decodes) {
            EXPECT_THROW(PelkoStorageDirtyState::fromJSONText(c.text), json::DecodingError) << c.name;
            continue;
        }
        // An unexpected throw is caught and reported with the case name, so one bad case does not
        // stop the loop from checking the rest.
        try {
            const auto d = PelkoStorageDirtyState::fromJSONText(c.text);
            EXPECT_EQ(d.dirtyCategories(), c.categories) << c.name;
            EXPECT_FALSE(d.lastWatcherHeartbeatAt) << c.name;
        } catch (const json::DecodingError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// Schema version 5 decodes without complaint. 1500.5 ms becomes 1,500,500 µs, and the exponent
// form 2e3 becomes 2000 ms.
TEST(PelkoStorageDirtyStateTest, AnySchemaVersionAndFractionalDatesDecode) {
    const auto d = PelkoStorageDirtyState::fromJSONText(
        R"({"schemaVersion":5,"updatedAt":1500.5,"requiresFullRefresh":true,"categories":{},"watcherReadyAt":2e3})");
    EXPECT_EQ(d.schemaVersion, 5);
    EXPECT_EQ(d.updatedAt, Date(std::chrono::microseconds(1'500'500)));
    EXPECT_EQ(d.watcherReadyAt, ms(2000));
    EXPECT_TRUE(d.requiresFullRefresh);
}

}  // namespace
}  // namespace pelko::pelkoStorageDirtyStateTest
