#include "platform/base/StringSet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/base/detail/SipHash.hpp"
#include "testing/HostileFiles.hpp"

namespace pelko {
namespace {

TEST(StringSetTest, TheKeyedHashIsSipHash) {
    // The published SipHash-2-4 vectors (key 00..0f; messages 00, 01, …): the rounds are
    // parameters, so the same code under 1-3 rounds is the hash the tables use.
    std::string key;
    for (int i = 0; i < 16; ++i) key += static_cast<char>(i);
    std::uint64_t k0 = 0, k1 = 0;
    for (int i = 0; i < 8; ++i) {
        k0 |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * i);
        k1 |= std::uint64_t{static_cast<unsigned char>(key[8 + i])} << (8 * i);
    }
    EXPECT_EQ((detail::sipHash<2, 4>("", k0, k1)), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ((detail::sipHash<2, 4>(std::string_view(key.data(), 15), k0, k1)), 0xa129ca6149be45e5ull);
    EXPECT_NE((detail::sipHash<1, 3>("text", k0, k1)), (detail::sipHash<1, 3>("text", k0 + 1, k1)));
}

TEST(StringSetTest, TextsThatCollideUnderTheStandardHashSpreadUnderOurs) {
    const auto texts = testing::textsCollidingUnderStdHash(2000);
    const std::hash<std::string_view> standard;
    for (const auto& text : texts) ASSERT_EQ(standard(text), standard(texts.front())) << "the texts collide there";

    const TransparentStringHash hash;
    std::set<std::size_t> values;
    for (const auto& text : texts) {
        values.insert(hash(text));
        EXPECT_EQ(hash(text), hash(std::string_view(text))) << "strings and views hash alike";
    }
    EXPECT_EQ(values.size(), texts.size());

    // A table of them holds a few per bucket, as any keys.
    StringSet set(texts.begin(), texts.end());
    ASSERT_EQ(set.size(), texts.size());
    std::size_t fullest = 0;
    for (std::size_t b = 0; b < set.bucket_count(); ++b) fullest = std::max(fullest, set.bucket_size(b));
    EXPECT_LE(fullest, 12u);
    EXPECT_TRUE(set.contains(std::string_view(texts.back())));
}

}  // namespace
}  // namespace pelko
