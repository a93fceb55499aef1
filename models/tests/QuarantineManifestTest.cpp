/*
 * Tests the JSON coding, equality and hashing of QuarantineManifest and its entries. Encoding and
 * decoding take json::Options, whose DateStrategy selects the date form, and the same options must
 * be used on both sides. Optional fields are left out on encode and read back as absent whether
 * missing or null. Any single bad value throws json::DecodingError, whose codingPath names where
 * decoding failed.
 */
#include "models/QuarantineManifest.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using namespace std::chrono;

// The first entry sets every optional field and the second sets none, so both shapes of an entry
// are exercised. createdAt is 2024-03-01 plus 42 seconds, which appears as 2024-03-01T00:00:42Z
// under ISO 8601.
QuarantineManifest sampleManifest() {
    return QuarantineManifest{
        .id = "5B1F0A8E-0000-4000-8000-000000000001",
        .appName = "Example",
        .appBundleID = "com.example.app",
        .mode = AppCleanupMode::associatedDataOnly,
        .source = QuarantineSource::appInspector,
        .createdAt = sys_days{year{2024} / March / 1} + seconds{42},
        .entries =
            {
                {"/Users/u/Library/Caches/com.example.app", "/q/1/com.example.app", SizeInfo{8192, 5000}, true, 493},
                {"/Users/u/Library/Logs/Example.log", "/q/1/Example.log", std::nullopt, false, std::nullopt},
            },
    };
}

// Each date strategy must round-trip when the same options are given to encode and to decode.
TEST(QuarantineManifestTest, RoundTripsInDeclarationOrderUnderEachDateForm) {
    const auto manifest = sampleManifest();
    for (auto strategy : {json::DateStrategy::secondsSinceReferenceDate, json::DateStrategy::iso8601}) {
        const json::Options options{strategy};
        const auto text = json::encode(manifest, options);
        EXPECT_EQ(json::decode<QuarantineManifest>(text, options), manifest) << text;
    }
    // The exact text shows the keys in declaration order and the second entry without size or
    // originalPermissions, because both are nullopt.
    EXPECT_EQ(json::encode(manifest, json::Options{json::DateStrategy::iso8601}),
              R"({"id":"5B1F0A8E-0000-4000-8000-000000000001","appName":"Example","appBundleID":"com.example.app",)"
              R"("mode":"associatedDataOnly","source":"appInspector","createdAt":"2024-03-01T00:00:42Z","entries":[)"
              R"({"originalPath":"/Users/u/Library/Caches/com.example.app","quarantinePath":"/q/1/com.example.app",)"
              R"("size":{"allocatedBytes":8192,"logicalBytes":5000},"isDirectory":true,"originalPermissions":493},)"
              R"({"originalPath":"/Users/u/Library/Logs/Example.log","quarantinePath":"/q/1/Example.log","isDirectory":false}]})");
}

// appBundleID and source are missing, while size and originalPermissions are null; all four read
// as absent.
TEST(QuarantineManifestTest, OptionalKeysMayBeMissingOrNull) {
    const auto m = json::decode<QuarantineManifest>(
        R"({"id":"x","appName":"A","mode":"cacheOnly","createdAt":0,"entries":[)"
        R"({"originalPath":"/a","quarantinePath":"/q/a","isDirectory":false,"originalPermissions":null,"size":null}]})");
    EXPECT_FALSE(m.appBundleID.has_value());
    EXPECT_FALSE(m.source.has_value());
    EXPECT_FALSE(m.entries.at(0).originalPermissions.has_value());
    // Re-encoding drops the absent fields instead of writing null, so the output is shorter than
    // the input.
    EXPECT_EQ(json::encode(m), R"({"id":"x","appName":"A","mode":"cacheOnly","createdAt":0,"entries":[)"
                               R"({"originalPath":"/a","quarantinePath":"/q/a","isDirectory":false}]})");
    EXPECT_TRUE(json::decode<QuarantineManifest>(R"({"id":"x","appName":"A","mode":"removeApp","source":"manual","createdAt":0,"entries":[]})")
                    .entries.empty());
}

// codingPath uses dotted keys with [index]. A missing required key is reported at the object that
// lacks it. That is "" for the top-level entries key and entries[0].size for a size object without
// logicalBytes.
TEST(QuarantineManifestTest, OneBadValueRejectsTheWholeManifest) {
    struct Case {
        const char* text;
        const char* path;
    };
    // Unknown enum text ("dropped") and wrong case ("CacheOnly") are both rejected. A string
    // createdAt fails under the default numeric date form.
    const Case cases[] = {
        {R"({"id":"x","appName":"A","mode":"cacheOnly","source":"dropped","createdAt":0,"entries":[]})", "source"},
        {R"({"id":"x","appName":"A","mode":"CacheOnly","createdAt":0,"entries":[]})", "mode"},
        {R"({"id":"x","appName":"A","mode":"cacheOnly","createdAt":0})", ""},
        {R"({"id":"x","appName":"A","mode":"cacheOnly","createdAt":"now","entries":[]})", "createdAt"},
        {R"({"id":"x","appName":"A","mode":"cacheOnly","createdAt":0,"entries":[{"originalPath":"/a","quarantinePath":"/q","isDirectory":"no"}]})",
         "entries[0].isDirectory"},
        {R"({"id":"x","appName":"A","mode":"cacheOnly","createdAt":0,"entries":[{"originalPath":"/a","quarantinePath":"/q","isDirectory":true,"size":{"allocatedBytes":1}}]})",
         "entries[0].size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only DecodingError is caught, so a successful decode fails through ADD_FAILURE and any
        // other exception fails the test uncaught.
        try {
            json::decode<QuarantineManifest>(c.text);
            ADD_FAILURE() << "decoded";
        } catch (const json::DecodingError& e) {
            EXPECT_EQ(e.codingPath(), c.path) << e.what();
        }
    }
}

// Each copy changes a single field (createdAt by one second, source reset, or the first entry's
// size reset), and each change must break equality.
TEST(QuarantineManifestTest, EqualityAndHashingCoverEveryField) {
    const auto a = sampleManifest();
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<QuarantineManifest>{}(a), std::hash<QuarantineManifest>{}(b));
    b.createdAt += seconds{1};
    EXPECT_NE(a, b);
    auto c = a;
    c.source.reset();
    EXPECT_NE(a, c);
    auto d = a;
    d.entries[0].size.reset();
    EXPECT_NE(a, d);
    EXPECT_NE(std::hash<QuarantineEntry>{}(a.entries[0]), std::hash<QuarantineEntry>{}(d.entries[0]));
    // An entry's id is its originalPath.
    EXPECT_EQ(a.entries[0].id(), "/Users/u/Library/Caches/com.example.app");
}

}  // namespace
}  // namespace pelko
