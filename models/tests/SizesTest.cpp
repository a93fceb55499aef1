/*
 * Tests how ByteCount text is formatted under each platform::ByteCountFormatter count style. Also
 * checks that ByteCount and SizeInfo use a strict JSON form: an object with integer fields.
 */
#include "models/ByteCount.hpp"
#include "models/SizeInfo.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko {
namespace {

using Style = platform::ByteCountFormatter::CountStyle;

// The file style uses powers of 1000 and the memory style powers of 1024. 10^12 / 2^40 is about
// 0.909, giving "0.91 TB", and 999,999,999,999 / 2^30 is about 931.32, giving "931.32 GB".
TEST(ByteCountTest, FormattedTextsOnBothSidesOfATrillion) {
    struct Case {
        std::int64_t bytes;
        Style style;
        const char* text;
    };
    // At exactly 10^12 the file style shows "1.00 TB", but one byte less rounds to "1 TB". Amounts
    // far above a trillion show whole terabytes with grouping, down to the int64 extremes.
    const Case cases[] = {
        {0, Style::file, "Zero KB"},
        {1, Style::file, "1 byte"},
        {-1, Style::file, "-1 byte"},
        {1'500'000, Style::file, "1.5 MB"},
        {999'999'999'999, Style::file, "1 TB"},
        {-999'999'999'999, Style::file, "-1 TB"},
        {999'000'000'000, Style::file, "999 GB"},
        {1'000'000'000'000, Style::file, "1.00 TB"},
        {-1'000'000'000'000, Style::file, "-1.00 TB"},
        {2'500'000'000'000'000, Style::file, "2,500 TB"},
        {std::numeric_limits<std::int64_t>::max(), Style::file, "9,223,372 TB"},
        {std::numeric_limits<std::int64_t>::min(), Style::file, "-9,223,372 TB"},
        {1'000'000'000'000, Style::memory, "0.91 TB"},
        {999'999'999'999, Style::memory, "931.32 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ByteCount{c.bytes}.formatted(c.style), c.text);
    }
}

// A ByteCount is coded as {"bytes":n}, so a bare number or a fractional value is rejected.
TEST(ByteCountTest, CodesAsAnObjectNotABareNumber) {
    EXPECT_EQ(json::decode<ByteCount>(R"({"bytes":5})"), ByteCount{5});
    EXPECT_EQ(json::encode(ByteCount{5}), R"({"bytes":5})");
    EXPECT_THROW(json::decode<ByteCount>("5"), json::DecodingError);
    EXPECT_THROW(json::decode<ByteCount>(R"({"bytes":5.5})"), json::DecodingError);
}

// Both fields must be present, non-null integers within int64. 9223372036854775808 is one past the
// int64 maximum. Key order and extra keys in the input do not matter.
TEST(SizeInfoTest, CodingIsStrictAboutBothFields) {
    const SizeInfo s{4096, 10};
    EXPECT_EQ(json::encode(s), R"({"allocatedBytes":4096,"logicalBytes":10})");
    EXPECT_EQ(json::decode<SizeInfo>(R"({"logicalBytes":10,"allocatedBytes":4096,"extra":true})"), s);
    for (const char* bad : {R"({"allocatedBytes":4096})", R"({"allocatedBytes":4096,"logicalBytes":null})",
                            R"({"allocatedBytes":"4096","logicalBytes":1})",
                            R"({"allocatedBytes":9223372036854775808,"logicalBytes":1})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::decode<SizeInfo>(bad), json::DecodingError);
    }
    EXPECT_NE((SizeInfo{1, 2}), (SizeInfo{1, 3}));
    // Swapping the two values must change the hash, so the fields are not combined symmetrically.
    EXPECT_NE(std::hash<SizeInfo>{}(SizeInfo{1, 2}), std::hash<SizeInfo>{}(SizeInfo{2, 1}));
}

}  // namespace
}  // namespace pelko
