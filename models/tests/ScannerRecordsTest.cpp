/*
 * Tests the JSON coding and identity of the scanner records EntitlementsInfo, LaunchdEntry and
 * ReceiptInfo. Required keys must be present with the right type, optional keys are left out when
 * absent and read as absent when missing or null, and an empty value is kept apart from an absent
 * one.
 */
#include "models/ScannerRecords.hpp"

#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pelko {
namespace {

// Fixed label and arguments with no program; only the source plist URL varies between calls.
LaunchdEntry agent(std::string sourcePath) {
    return LaunchdEntry{"com.example.agent", std::nullopt, {"/usr/bin/true", "-x"}, true, false,
                        URL::file(sourcePath)};
}

// groupContainerIDs is required even when it is empty, and its order is kept as given (b before
// a).
TEST(ScannerRecordsTest, EntitlementsRequireTheirOneKey) {
    EXPECT_EQ(json::decode<EntitlementsInfo>(R"({"groupContainerIDs":[]})"), EntitlementsInfo{});
    const EntitlementsInfo two{{"group.b", "group.a"}};
    EXPECT_EQ(json::encode(two), R"({"groupContainerIDs":["group.b","group.a"]})");
    EXPECT_EQ(json::decode<EntitlementsInfo>(json::encode(two)), two);
    EXPECT_THROW(json::decode<EntitlementsInfo>("{}"), json::DecodingError);
}

// With no program, the program key is left out of the encoding.
TEST(ScannerRecordsTest, LaunchdEntryLeavesOutAnAbsentProgram) {
    const auto entry = agent("/Library/LaunchAgents/com.example.agent.plist");
    const auto text = json::encode(entry);
    EXPECT_EQ(text,
              R"({"label":"com.example.agent","programArguments":["/usr/bin/true","-x"],"runAtLoad":true,)"
              R"("keepAlive":false,"sourceURL":"file:///Library/LaunchAgents/com.example.agent.plist"})");
    EXPECT_EQ(json::decode<LaunchdEntry>(text), entry);

    auto withProgram = entry;
    withProgram.program = "/usr/bin/true";
    EXPECT_EQ(json::decode<LaunchdEntry>(json::encode(withProgram)), withProgram);

    // An explicit null program reads as absent.
    const auto nullProgram = json::decode<LaunchdEntry>(
        R"({"label":"l","program":null,"programArguments":[],"runAtLoad":false,"keepAlive":true,"sourceURL":"file:///a.plist"})");
    EXPECT_FALSE(nullProgram.program.has_value());
}

TEST(ScannerRecordsTest, LaunchdEntryRejectsMissingOrMistypedRequiredKeys) {
    // Each text drops or mistypes one required key: keepAlive missing, runAtLoad missing,
    // runAtLoad as a string, a numeric argument, label missing, and sourceURL missing.
    const char* bad[] = {
        R"({"label":"l","programArguments":[],"runAtLoad":false,"sourceURL":"file:///a.plist"})",
        R"({"label":"l","programArguments":[],"keepAlive":false,"sourceURL":"file:///a.plist"})",
        R"({"label":"l","programArguments":[],"runAtLoad":"yes","keepAlive":false,"sourceURL":"file:///a.plist"})",
        R"({"label":"l","programArguments":[1],"runAtLoad":false,"keepAlive":false,"sourceURL":"file:///a.plist"})",
        R"({"programArguments":[],"runAtLoad":false,"keepAlive":false,"sourceURL":"file:///a.plist"})",
        R"({"label":"l","programArguments":[],"runAtLoad":false,"keepAlive":false})",
    };
    for (const char* text : bad) EXPECT_THROW(json::decode<LaunchdEntry>(text), json::DecodingError) << text;
}

// id() is the label alone, but equality and hashing also see sourceURL. The set therefore keeps
// both entries and drops only the exact duplicate, leaving 2.
TEST(ScannerRecordsTest, LaunchdEntriesShareTheLabelAsIdentifier) {
    const auto user = agent("/Users/ann/Library/LaunchAgents/com.example.agent.plist");
    const auto system = agent("/Library/LaunchAgents/com.example.agent.plist");
    EXPECT_EQ(user.id(), system.id());
    EXPECT_NE(user, system);
    EXPECT_EQ(std::unordered_set<LaunchdEntry>({user, system, user}).size(), 2u);
}

// packageID is the only required key, and its case is kept. The id is the packageID.
TEST(ScannerRecordsTest, ReceiptWithOnlyAPackageIDRoundTrips) {
    const auto receipt = json::decode<ReceiptInfo>(R"({"packageID":"com.Example.pkg"})");
    EXPECT_EQ(receipt, (ReceiptInfo{"com.Example.pkg", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(receipt.id(), "com.Example.pkg");
    EXPECT_EQ(json::encode(receipt), R"({"packageID":"com.Example.pkg"})");
    EXPECT_EQ(json::decode<ReceiptInfo>(
                  R"({"packageID":"p","installTime":null,"fileCount":null,"filesSample":null})"),
              (ReceiptInfo{"p", std::nullopt, std::nullopt, std::nullopt}));
}

// A zero fileCount and an empty filesSample are written out rather than left out. installTime is
// 100 seconds from the reference date and encodes as 100 under the default date form.
TEST(ScannerRecordsTest, ReceiptWritesZeroCountAndEmptySample) {
    const ReceiptInfo receipt{"p", json::dateFromSecondsSinceReferenceDate(100).value(), 0,
                              std::vector<std::string>{}};
    const auto text = json::encode(receipt);
    EXPECT_EQ(text, R"({"packageID":"p","installTime":100,"fileCount":0,"filesSample":[]})");
    EXPECT_EQ(json::decode<ReceiptInfo>(text), receipt);

    const json::Options iso{json::DateStrategy::iso8601};
    EXPECT_EQ(json::decode<ReceiptInfo>(json::encode(receipt, iso), iso), receipt);
}

// An absent sample and an empty one differ in both equality and hash, and a string fileCount is
// rejected.
TEST(ScannerRecordsTest, AbsentAndEmptySampleDiffer) {
    const ReceiptInfo absent{"p", std::nullopt, std::nullopt, std::nullopt};
    const ReceiptInfo empty{"p", std::nullopt, std::nullopt, std::vector<std::string>{}};
    EXPECT_NE(absent, empty);
    EXPECT_NE(std::hash<ReceiptInfo>{}(absent), std::hash<ReceiptInfo>{}(empty));
    EXPECT_THROW(json::decode<ReceiptInfo>(R"({"packageID":"p","fileCount":"3"})"), json::DecodingError);
}

}  // namespace
}  // namespace pelko
