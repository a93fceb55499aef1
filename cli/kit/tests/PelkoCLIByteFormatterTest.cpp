/*
 * Checks by a table that PelkoCLIByteFormatter::string turns optional byte counts into the
 * expected text, for absent, zero, negative and beyond-terabyte values.
 */
#include "cli/kit/PelkoCLIByteFormatter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko {
namespace {

TEST(PelkoCLIByteFormatterTest, KilobytesToTerabytes) {
    // Only exactly zero reads "Zero KB"; 400 gives "0 KB" and 500 gives "1 KB", so small sizes are
    // rounded, not cut.
    const std::vector<std::pair<std::optional<std::int64_t>, std::string>> cases = {
        {std::nullopt, "-"},
        {0, "Zero KB"},
        {400, "0 KB"},
        {500, "1 KB"},
        {10'240, "10 KB"},
        {1'234'567, "1.2 MB"},
        {1'234'567'890, "1.23 GB"},
        {999'999'999'999, "1 TB"},
        {5'000'000'000'000'000, "5,000 TB"},  // never petabytes
        {-1'234'567, "-1.2 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(PelkoCLIByteFormatter::string(bytes), text);
}

}  // namespace
}  // namespace pelko
