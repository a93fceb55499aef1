/*
 * Tests PelkoCLIJSON against exact text and checks that json::decode reads that text back to the
 * same values. Output is indented by two spaces, uses " : ", sorts keys, escapes '/', and leaves
 * out empty optionals instead of writing null. `encode` ends the document with a newline, while
 * `write` does not. Dates are written as whole-second ISO 8601 UTC, so decoding uses isoOptions to
 * read them back.
 */
#include "cli/kit/PelkoCLIJSON.hpp"
#include "cli/kit/PelkoCLIDoctorPayload.hpp"
#include "cli/kit/PelkoCLIInspectionPayload.hpp"
#include "cli/kit/PelkoCLIOpenPayload.hpp"
#include "cli/kit/PelkoCLIQuarantinePayload.hpp"
#include "cli/kit/PelkoCLIStatusPayload.hpp"
#include "cli/kit/PelkoCLIStoragePayload.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace pelko {
namespace {

using namespace std::chrono;

system_clock::time_point at(std::int64_t secondsSince1970, int milliseconds = 0) {
    // Builds a time from seconds since the epoch plus milliseconds, to test that fractions are
    // dropped.
    return system_clock::time_point(seconds(secondsSince1970) + std::chrono::milliseconds(milliseconds));
}

// Decoding has to use the ISO 8601 date strategy to read back the date strings that encode writes.
json::Options isoOptions() {
    json::Options options;
    options.dates = json::DateStrategy::iso8601;
    return options;
}

TEST(PelkoCLIJSONTest, OpenDocument) {
    // Keys come out alphabetically, not in member order, and '/' is escaped as "\/".
    EXPECT_EQ(PelkoCLIJSON::encode(PelkoCLIOpenPayload{true, "/Applications/Pelko.app"}),
              "{\n"
              "  \"appPath\" : \"\\/Applications\\/Pelko.app\",\n"
              "  \"opened\" : true\n"
              "}\n");
}

TEST(PelkoCLIJSONTest, DoctorDocument) {
    // Severity is encoded as its lowercase case name, and the array keeps the checks in input
    // order.
    PelkoCLIDoctorPayload payload{{
        {"applications-folder", "Applications folder", PelkoCLIDoctorCheck::Severity::ok, "Installed in /Applications."},
        {"helper", "Helper", PelkoCLIDoctorCheck::Severity::error, "notResponding"},
    }};
    EXPECT_EQ(PelkoCLIJSON::encode(payload),
              "{\n"
              "  \"checks\" : [\n"
              "    {\n"
              "      \"detail\" : \"Installed in \\/Applications.\",\n"
              "      \"id\" : \"applications-folder\",\n"
              "      \"severity\" : \"ok\",\n"
              "      \"title\" : \"Applications folder\"\n"
              "    },\n"
              "    {\n"
              "      \"detail\" : \"notResponding\",\n"
              "      \"id\" : \"helper\",\n"
              "      \"severity\" : \"error\",\n"
              "      \"title\" : \"Helper\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST(PelkoCLIJSONTest, StatusAndVersionLeaveOutAbsentKeys) {
    // Each std::nullopt member is left out entirely. The app keeps only its name and identifier,
    // and the status leaves out its last member.
    PelkoCLIStatusPayload status{{"Pelko", "com.pelko.app", std::nullopt, std::nullopt, std::nullopt},
                                 "15.1", "notInstalled", "enabled", false, "/usr/local/bin/pelkoctl", std::nullopt};
    EXPECT_EQ(PelkoCLIJSON::encode(status),
              "{\n"
              "  \"agentRunning\" : false,\n"
              "  \"agentStatus\" : \"enabled\",\n"
              "  \"app\" : {\n"
              "    \"bundleIdentifier\" : \"com.pelko.app\",\n"
              "    \"name\" : \"Pelko\"\n"
              "  },\n"
              "  \"helperStatus\" : \"notInstalled\",\n"
              "  \"invocationPath\" : \"\\/usr\\/local\\/bin\\/pelkoctl\",\n"
              "  \"macOSVersion\" : \"15.1\"\n"
              "}\n");
    EXPECT_EQ(PelkoCLIJSON::encode(PelkoCLIAppInfo{"Pelko", "id", "1.2", "34", "/Applications/Pelko.app"}),
              "{\n"
              "  \"build\" : \"34\",\n"
              "  \"bundleIdentifier\" : \"id\",\n"
              "  \"name\" : \"Pelko\",\n"
              "  \"path\" : \"\\/Applications\\/Pelko.app\",\n"
              "  \"version\" : \"1.2\"\n"
              "}\n");
}

TEST(PelkoCLIJSONTest, InspectionDocument) {
    PelkoCLIInspectionPayload payload{
        {"Star Forge", "com.example.StarForge", "2.0", "200", "/Applications/Star Forge.app"},
        at(1700000000, 750),  // the fraction is dropped
        2,
        1,
        10240,
        {{"Cache", "cache", "user", "rebuildable", "safe", 0.85, 10240, 9000, {"/Users/u/Library/Caches/x"}},
         {"App", "app", "user", "application", "caution", 1, std::nullopt, std::nullopt, {}}}};
    // 1 prints as "1" with no fraction. Missing sizes drop both byte keys, and an empty path list
    // is written inline as "[]".
    EXPECT_EQ(PelkoCLIJSON::encode(payload),
              "{\n"
              "  \"app\" : {\n"
              "    \"build\" : \"200\",\n"
              "    \"bundleIdentifier\" : \"com.example.StarForge\",\n"
              "    \"name\" : \"Star Forge\",\n"
              "    \"path\" : \"\\/Applications\\/Star Forge.app\",\n"
              "    \"version\" : \"2.0\"\n"
              "  },\n"
              "  \"artifactCount\" : 2,\n"
              "  \"artifacts\" : [\n"
              "    {\n"
              "      \"allocatedBytes\" : 10240,\n"
              "      \"confidence\" : 0.85,\n"
              "      \"dataClass\" : \"rebuildable\",\n"
              "      \"kind\" : \"cache\",\n"
              "      \"logicalBytes\" : 9000,\n"
              "      \"paths\" : [\n"
              "        \"\\/Users\\/u\\/Library\\/Caches\\/x\"\n"
              "      ],\n"
              "      \"risk\" : \"safe\",\n"
              "      \"scope\" : \"user\",\n"
              "      \"title\" : \"Cache\"\n"
              "    },\n"
              "    {\n"
              "      \"confidence\" : 1,\n"
              "      \"dataClass\" : \"application\",\n"
              "      \"kind\" : \"app\",\n"
              "      \"paths\" : [],\n"
              "      \"risk\" : \"caution\",\n"
              "      \"scope\" : \"user\",\n"
              "      \"title\" : \"App\"\n"
              "    }\n"
              "  ],\n"
              "  \"generatedAt\" : \"2023-11-14T22:13:20Z\",\n"
              "  \"totalAllocatedBytes\" : 10240,\n"
              "  \"uninstallerCount\" : 1\n"
              "}\n");
}

TEST(PelkoCLIJSONTest, StorageAndQuarantineDocuments) {
    // A category with only an id writes just "id".
    PelkoCLIStoragePayload fast{"Macintosh HD", 1000, 400, 600, false, {{"apps", std::nullopt, std::nullopt}}};
    EXPECT_EQ(PelkoCLIJSON::encode(fast),
              "{\n"
              "  \"availableBytes\" : 400,\n"
              "  \"categories\" : [\n"
              "    {\n"
              "      \"id\" : \"apps\"\n"
              "    }\n"
              "  ],\n"
              "  \"precise\" : false,\n"
              "  \"totalBytes\" : 1000,\n"
              "  \"usedBytes\" : 600,\n"
              "  \"volumeName\" : \"Macintosh HD\"\n"
              "}\n");
    // An empty session list is written inline as "[]".
    EXPECT_EQ(PelkoCLIJSON::encode(PelkoCLIQuarantinePayload{}), "{\n  \"sessions\" : []\n}\n");
    // A negative total is written as it is, and time 0 is the epoch at second precision.
    PelkoCLIQuarantinePayload one{{{"S1", "Foo", "cacheOnly", std::nullopt, at(0), 3, -5}}};
    EXPECT_EQ(PelkoCLIJSON::encode(one),
              "{\n"
              "  \"sessions\" : [\n"
              "    {\n"
              "      \"appName\" : \"Foo\",\n"
              "      \"createdAt\" : \"1970-01-01T00:00:00Z\",\n"
              "      \"entryCount\" : 3,\n"
              "      \"id\" : \"S1\",\n"
              "      \"mode\" : \"cacheOnly\",\n"
              "      \"totalAllocatedBytes\" : -5\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST(PelkoCLIJSONTest, StringEscaping) {
    json::Json value = json::Json::object();
    value["k"] = std::string("q\" b\\ s/ nl\n cr\r tab\t esc\x1b del\x7f \xc3\xa9");
    EXPECT_EQ(PelkoCLIJSON::write(value),
              "{\n  \"k\" : \"q\\\" b\\\\ s\\/ nl\\n cr\\r tab\\t esc\\u001b del\x7f \xc3\xa9\"\n}");
}

TEST(PelkoCLIJSONTest, NumbersAndNonFiniteConfidence) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1"}, {0.0, "0"}, {0.85, "0.85"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.5, "-0.5"}};
    for (const auto& [number, text] : cases) {
        json::Json value = number;
        EXPECT_EQ(PelkoCLIJSON::write(value), text);
    }
    json::Json big = std::numeric_limits<std::int64_t>::min();
    // The int64 minimum is printed exactly, not through a double.
    EXPECT_EQ(PelkoCLIJSON::write(big), "-9223372036854775808");

    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        PelkoCLIArtifactPayload artifact{"t", "cache", "user", "rebuildable", "safe", bad, std::nullopt, std::nullopt, {}};
        // A NaN or infinite confidence makes encode throw instead of writing invalid JSON.
        EXPECT_THROW(PelkoCLIJSON::encode(artifact), json::EncodingError);
    }
}

TEST(PelkoCLIJSONTest, DecodingMirrorsEncoding) {
    PelkoCLIInspectionPayload payload{{"A", std::nullopt, std::nullopt, std::nullopt, "/Applications/A.app"},
                                      at(1700000000),
                                      1,
                                      0,
                                      7,
                                      {{"Cache", "cache", "user", "rebuildable", "safe", 0.97, 7, 5, {"/a", "/b"}}}};
    // Encoding and decoding with ISO dates returns an equal payload, including the absent
    // optionals.
    EXPECT_EQ(json::decode<PelkoCLIInspectionPayload>(PelkoCLIJSON::encode(payload), isoOptions()), payload);

    PelkoCLIQuarantinePayload sessions{{{"S", "Foo", "removeApp", "manual", at(1600000000), 2, 10}}};
    EXPECT_EQ(json::decode<PelkoCLIQuarantinePayload>(PelkoCLIJSON::encode(sessions), isoOptions()), sessions);

    // A missing source and unknown keys are fine; a missing or null required key is not.
    auto session = json::decode<PelkoCLIQuarantineSessionPayload>(
        R"({"id":"S","appName":"A","mode":"aggressive","source":null,"createdAt":"2020-01-01T00:00:00Z",)"
        R"("entryCount":1,"totalAllocatedBytes":0,"extra":true})",
        isoOptions());
    // A null optional decodes to nullopt, and the unknown "extra" key is ignored.
    EXPECT_EQ(session.source, std::nullopt);
    // A missing required key throws, and so does a null one on the next line.
    EXPECT_THROW(json::decode<PelkoCLIOpenPayload>(R"({"appPath":"\/x"})"), json::DecodingError);
    EXPECT_THROW(json::decode<PelkoCLIOpenPayload>(R"({"opened":null})"), json::DecodingError);
    // Severity names are case-sensitive, so "OK" is rejected.
    EXPECT_THROW(json::decode<PelkoCLIDoctorCheck>(R"({"id":"a","title":"b","severity":"OK","detail":"c"})"),
                 json::DecodingError);
    // fromString accepts the lowercase case name.
    EXPECT_EQ(fromString<PelkoCLIDoctorCheck::Severity>("warning"), PelkoCLIDoctorCheck::Severity::warning);
}

}  // namespace
}  // namespace pelko
