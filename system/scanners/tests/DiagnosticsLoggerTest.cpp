/*
 * Checks DiagnosticsLogger, a bounded in-memory log whose capacity is raised to at least 100 and
 * which drops its oldest event once full. Tests fill loggers with numbered info events through
 * logNumbered and compare snapshots, which are copies unaffected by later logging. The shared
 * instance keeps 2000 events and persists across tests, so its test clears it before and after.
 * DiagnosticsLevel and DiagnosticsEvent are checked for exact-name conversion, JSON with a fixed
 * key order, and strict decoding.
 */
#include "system/scanners/DiagnosticsLogger.hpp"

#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelko {
namespace {

// Messages are the decimal numbers first, first+1 and so on, so a snapshot's front and back show
// which events survived.
void logNumbered(DiagnosticsLogger& logger, int count, int first = 0) {
    for (int i = first; i < first + count; ++i) {
        logger.log(DiagnosticsLevel::info, "test", std::to_string(i), {});
    }
}

TEST(DiagnosticsLoggerTest, CapacityIsNeverBelowTheMinimum) {
    struct Case {
        std::ptrdiff_t requested;
        std::ptrdiff_t kept;
    };
    // Requests of 0 or -5 are raised to the minimum 100 while 101 is kept; after 150 events each
    // log holds exactly its capacity.
    for (const Case& c : {Case{0, 100}, Case{-5, 100}, Case{100, 100}, Case{101, 101}}) {
        DiagnosticsLogger logger(c.requested);
        EXPECT_EQ(logger.capacity(), c.kept) << c.requested;
        logNumbered(logger, 150);
        EXPECT_EQ(static_cast<std::ptrdiff_t>(logger.snapshot().size()), c.kept) << c.requested;
    }
}

TEST(DiagnosticsLoggerTest, FullLogDropsTheOldestEvent) {
    DiagnosticsLogger logger(100);
    // 101 events into a capacity of 100 evict only event 0, leaving 1 through 100 in order.
    logNumbered(logger, 101);
    const auto events = logger.snapshot();
    ASSERT_EQ(events.size(), 100u);
    EXPECT_EQ(events.front().message, "1");
    EXPECT_EQ(events.back().message, "100");
}

TEST(DiagnosticsLoggerTest, SharedLogKeepsTwoThousandEvents) {
    auto& logger = DiagnosticsLogger::shared();
    EXPECT_EQ(&logger, &DiagnosticsLogger::shared());
    // The shared logger keeps its events between tests, so it is emptied first and again at the
    // end.
    logger.clear();
    logNumbered(logger, 2000);
    // Exactly 2000 events fit without loss; the 2001st evicts event 0.
    EXPECT_EQ(logger.snapshot().front().message, "0");
    logNumbered(logger, 1, 2000);
    const auto events = logger.snapshot();
    ASSERT_EQ(events.size(), 2000u);
    EXPECT_EQ(events.front().message, "1");
    EXPECT_EQ(events.back().message, "2000");
    logger.clear();
}

TEST(DiagnosticsLoggerTest, SnapshotIsACopyAndClearKeepsCapacity) {
    DiagnosticsLogger logger(150);
    logger.log(DiagnosticsLevel::warning, "disk", "low", {{"volume", "/"}});
    const auto before = logger.snapshot();
    logNumbered(logger, 3);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].level, DiagnosticsLevel::warning);
    EXPECT_EQ(before[0].category, "disk");
    EXPECT_EQ(before[0].metadata.at("volume"), "/");

    // clear empties the events but leaves the configured capacity of 150.
    logger.clear();
    EXPECT_TRUE(logger.snapshot().empty());
    EXPECT_EQ(logger.capacity(), 150);
}

TEST(DiagnosticsLoggerTest, LevelsRoundTripThroughTheirExactNames) {
    for (auto level : {DiagnosticsLevel::debug, DiagnosticsLevel::info, DiagnosticsLevel::warning,
                       DiagnosticsLevel::error}) {
        EXPECT_EQ(fromString<DiagnosticsLevel>(toString(level)), level);
    }
    // Names match exactly, so another letter case, an empty string or an unknown name gives no
    // level.
    for (const char* bad : {"Info", "ERROR", "", "fatal"}) {
        EXPECT_FALSE(fromString<DiagnosticsLevel>(bad).has_value()) << bad;
    }
}

TEST(DiagnosticsLoggerTest, EventCodesEveryKeyInOrder) {
    // A date 10 seconds past the reference date encodes as the plain number 10.
    const DiagnosticsEvent event{json::dateFromSecondsSinceReferenceDate(10).value(), DiagnosticsLevel::error,
                                 "scan", "failed", {}};
    const auto text = json::encode(event);
    EXPECT_EQ(text, R"({"timestamp":10,"level":"error","category":"scan","message":"failed","metadata":{}})");
    EXPECT_EQ(json::decode<DiagnosticsEvent>(text), event);

    DiagnosticsEvent withMetadata = event;
    // Metadata with several keys round-trips to an equal event whatever the insertion order.
    withMetadata.metadata = {{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(json::decode<DiagnosticsEvent>(json::encode(withMetadata)), withMetadata);
}

TEST(DiagnosticsLoggerTest, EventDecodingRejectsBadOrMissingValues) {
    // Each text breaks one rule: an unknown level, missing metadata, a null category, or a
    // metadata value that is not a string.
    const char* bad[] = {
        R"({"timestamp":1,"level":"fatal","category":"c","message":"m","metadata":{}})",
        R"({"timestamp":1,"level":"info","category":"c","message":"m"})",
        R"({"timestamp":1,"level":"info","category":null,"message":"m","metadata":{}})",
        R"({"timestamp":1,"level":"info","category":"c","message":"m","metadata":{"k":1}})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(json::decode<DiagnosticsEvent>(text), json::DecodingError) << text;
    }
}

}  // namespace
}  // namespace pelko
