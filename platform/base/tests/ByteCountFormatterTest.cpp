/*
 * Checks ByteCountFormatter's text against tables of byte counts: the static string() under each
 * count style, then an instance with its allowed units, adaptive and zero-padding switches set.
 */
#include "platform/base/ByteCountFormatter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko::platform {
namespace {

using Style = ByteCountFormatter::CountStyle;

TEST(ByteCountFormatterTest, AutomaticUnitsWithAdaptiveFractionDigits) {
    struct Case {
        std::int64_t bytes;
        Style style;
        const char* text;
    };
    // Fraction digits grow with the unit: none for KB, one for MB, two for GB and above
    // (1,234,567,890 is 1.23 GB). File and decimal styles count 1000 per unit, and memory and
    // binary count 1024, so 1,572,864 is 1.5 MB. 999,999 rounds up to 1 MB, not 1,000 KB.
    const Case cases[] = {
        {0, Style::file, "Zero KB"},
        {1, Style::file, "1 byte"},
        {-1, Style::file, "-1 byte"},
        {2, Style::file, "2 bytes"},
        {999, Style::file, "999 bytes"},
        {1000, Style::file, "1 KB"},
        {1500, Style::file, "2 KB"},
        {999'499, Style::file, "999 KB"},
        {999'999, Style::file, "1 MB"},
        {1'050'000, Style::file, "1.1 MB"},
        {1'234'567, Style::file, "1.2 MB"},
        {-1'234'567, Style::file, "-1.2 MB"},
        {1'234'567'890, Style::file, "1.23 GB"},
        {2'000'000'000, Style::decimal, "2 GB"},
        {999'999'999'999, Style::file, "1 TB"},
        {std::numeric_limits<std::int64_t>::max(), Style::file, "9.22 EB"},
        {std::numeric_limits<std::int64_t>::min(), Style::file, "-9.22 EB"},
        {1023, Style::memory, "1,023 bytes"},
        {1024, Style::memory, "1 KB"},
        {1536, Style::binary, "2 KB"},
        {1'572'864, Style::memory, "1.5 MB"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the byte count of its case.
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ByteCountFormatter::string(c.bytes, c.style), c.text);
    }
}

TEST(ByteCountFormatterTest, AllowedUnitsAndFixedSignificantDigits) {
    struct Case {
        std::int64_t bytes;
        unsigned units;
        bool adaptive;
        bool zeroPads;
        const char* text;
    };
    constexpr unsigned kbToTb = ByteCountFormatter::useKB | ByteCountFormatter::useMB | ByteCountFormatter::useGB |
                                ByteCountFormatter::useTB;
    constexpr unsigned tb = ByteCountFormatter::useTB;
    // Below the smallest allowed unit, counts round into it: 500 bytes is 1 KB, 400 is 0 KB. With
    // adaptive off, 12,345,000,000,000 gives 12.3 TB and 99,950,000,000,000 rounds to 100 TB, and
    // zero padding keeps 1.00 TB.
    const Case cases[] = {
        {500, kbToTb, true, false, "1 KB"},
        {400, kbToTb, true, false, "0 KB"},
        {5'000'000, kbToTb, true, false, "5 MB"},
        {5'000'000'000'000'000, kbToTb, true, false, "5,000 TB"},
        {1'000'000'000'000, tb, false, true, "1.00 TB"},
        {1'000'000'000'000, tb, false, false, "1 TB"},
        {12'345'000'000'000, tb, false, true, "12.3 TB"},
        {99'950'000'000'000, tb, false, true, "100 TB"},
        {1'234'567'890'123'456, tb, false, true, "1,235 TB"},
        {1'500'000'000, ByteCountFormatter::useMB, true, false, "1,500 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // A fresh formatter per case, so no setting carries over from the case before.
        ByteCountFormatter f;
        f.setAllowedUnits(c.units);
        f.setAdaptive(c.adaptive);
        f.setZeroPadsFractionDigits(c.zeroPads);
        EXPECT_EQ(f.string(c.bytes), c.text);
    }
}

}  // namespace
}  // namespace pelko::platform
