/*
 * Tests how Date values are coded under each DateStrategy: seconds since 2001-01-01, seconds or
 * milliseconds since 1970, or an ISO 8601 string. Each case is encoded and decoded with the same
 * Options. Further tests cover the ISO 8601 parser's accepted and rejected forms, numbers beyond
 * Date's range clamping to its limits, and NaN being refused. A last test checks that a date read
 * from any number is written and read back unchanged.
 */
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

namespace pelko::json {
namespace {

using namespace std::chrono;

// 2024-01-02T03:04:05Z
const Date sample = sys_days{year{2024} / January / 2} + hours{3} + minutes{4} + seconds{5};

TEST(DateCodingTest, EachStrategyWritesItsOwnFormAndReadsItBack) {
    struct Case {
        DateStrategy strategy;
        Date date;
        const char* text;
    };
    // 2001-01-01 is 0 and the day before is -86400, that is 24 × 3600 seconds. Half a second is
    // kept as the fraction .5.
    const Case cases[] = {
        {DateStrategy::secondsSinceReferenceDate, sample, "725857445"},
        {DateStrategy::secondsSinceReferenceDate, sample + milliseconds{500}, "725857445.5"},
        {DateStrategy::secondsSinceReferenceDate, sys_days{year{2001} / January / 1}, "0"},
        {DateStrategy::secondsSinceReferenceDate, sys_days{year{2000} / December / 31}, "-86400"},
        {DateStrategy::millisecondsSince1970, sample + milliseconds{123}, "1704164645123"},
        {DateStrategy::secondsSince1970, sample, "1704164645"},
        {DateStrategy::iso8601, sample, "\"2024-01-02T03:04:05Z\""},
        {DateStrategy::iso8601, sys_days{year{1969} / December / 31} + hours{23} + minutes{59} + seconds{59},
         "\"1969-12-31T23:59:59Z\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Options options{c.strategy};
        EXPECT_EQ(encode(c.date, options), c.text);
        EXPECT_EQ(decode<Date>(c.text, options), c.date);
    }
}

TEST(DateCodingTest, Iso8601WritesWholeSecondsAndReadsOffsets) {
    // The fraction is dropped, not rounded: 05.999 is written as 05.
    EXPECT_EQ(iso8601(sample + milliseconds{999}), "2024-01-02T03:04:05Z");
    // The offset is subtracted: 05:04:05+02:00 and Jan 1 22:04:05-05:00 both reach Jan 2
    // 03:04:05Z.
    EXPECT_EQ(dateFromISO8601("2024-01-02T05:04:05+02:00"), sample);
    EXPECT_EQ(dateFromISO8601("2024-01-01T22:04:05-05:00"), sample);
    // Each of these is refused: a missing time or zone, February 30, hour 24, a fractional second,
    // a space separator, an offset without a colon, and a non-digit in the year.
    for (const char* bad : {"", "2024-01-02", "2024-01-02T03:04:05", "2024-02-30T03:04:05Z", "2024-01-02T24:00:00Z",
                            "2024-01-02T03:04:05.5Z", "2024-01-02 03:04:05Z", "2024-01-02T03:04:05+0200", "x024-01-02T03:04:05Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(dateFromISO8601(bad).has_value());
    }
    try {
        decode<Date>("\"yesterday\"", Options{DateStrategy::iso8601});
        ADD_FAILURE();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingErrorKind::dataCorrupted);
    }
    // Under iso8601 a number is refused, and under default Options a string is refused.
    EXPECT_THROW(decode<Date>("12", Options{DateStrategy::iso8601}), DecodingError);
    EXPECT_THROW(decode<Date>("\"2024-01-02T03:04:05Z\""), DecodingError);
}

TEST(DateCodingTest, NumbersBeyondTheDateRangeClampInsteadOfOverflowing) {
    // Out-of-range seconds clamp to the nearest limit, but NaN has no nearest date and reads as
    // empty.
    EXPECT_EQ(dateFromSecondsSinceReferenceDate(1e300), Date::max());
    EXPECT_EQ(dateFromSecondsSince1970(-1e300), Date::min());
    EXPECT_FALSE(dateFromMillisecondsSince1970(std::numeric_limits<double>::quiet_NaN()).has_value());
    // 4001-01-01, the far-future date some writers use, still decodes.
    EXPECT_EQ(decode<Date>("63113904000"), Date::max());
}

TEST(DateCodingTest, WhatIsReadIsWrittenAndReadBackEqual) {
    // Each entry pairs one numeric writer with the reader for the same unit.
    const struct {
        const char* name;
        double (*write)(Date);
        std::optional<Date> (*read)(double);
    } codings[] = {
        {"seconds since 2001", &secondsSinceReferenceDate, &dateFromSecondsSinceReferenceDate},
        {"seconds since 1970", &secondsSince1970, &dateFromSecondsSince1970},
        {"milliseconds since 1970", &millisecondsSince1970, &dateFromMillisecondsSince1970},
    };
    for (const auto& coding : codings) {
        // The inputs include clamped extremes and the limits written out. Reading what was read
        // must give the same date, so clamping and rounding settle in a single pass.
        for (const double number : {1e300, -1e300, coding.write(Date::max()), coding.write(Date::min()),
                                    coding.write(sample), 1.5, -0.25}) {
            SCOPED_TRACE(::testing::Message() << coding.name << " " << number);
            const auto read = coding.read(number);
            // An empty read would make *read invalid, so the test stops here instead.
            ASSERT_TRUE(read);
            EXPECT_EQ(coding.read(coding.write(*read)), read);
        }
    }
}

}  // namespace
}  // namespace pelko::json
