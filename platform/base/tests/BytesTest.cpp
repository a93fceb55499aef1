/*
 * Checks that each saturating helper clamps at its type's bound instead of wrapping, and that sums
 * within range come out exact.
 */
#include "platform/base/Bytes.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko {
namespace {

constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64min = std::numeric_limits<std::int64_t>::min();

TEST(BytesTest, SumsSaturateInsteadOfWrapping) {
    EXPECT_EQ(satAdd(u64max - 1, std::uint64_t{5}), u64max);
    EXPECT_EQ(satAdd(std::uint64_t{2}, std::uint64_t{3}), 5u);
    EXPECT_EQ(satAdd(i64max, std::int64_t{1}), i64max);
    EXPECT_EQ(satAdd(i64min, std::int64_t{-1}), i64min);
    EXPECT_EQ(satSub(3, 5), 0u);
    // u64max / 2 times 3 is about one and a half times u64max, so satMul returns u64max.
    EXPECT_EQ(satMul(u64max / 2, 3), u64max);
    EXPECT_EQ(clampToInt64(u64max), i64max);
}

}  // namespace
}  // namespace pelko
