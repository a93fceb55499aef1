// SipHash: a keyed hash of bytes whose outputs an attacker who does not know the key cannot make
// collide; the rounds are parameters so the implementation can be checked against published vectors.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace pelko::detail {

template <int CompressionRounds, int FinalizationRounds>
std::uint64_t sipHash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
    const auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ull;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dull;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ull;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ull;
    const auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const auto absorb = [&](std::uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < CompressionRounds; ++i) round();
        v0 ^= m;
    };
    const char* p = bytes.data();
    const std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t m = 0;
        for (int i = 0; i < 8; ++i) m |= std::uint64_t{static_cast<unsigned char>(p[at + i])} << (8 * i);
        absorb(m);
    }
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i) {
        last |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * (i - whole));
    }
    absorb(last);
    v2 ^= 0xff;
    for (int i = 0; i < FinalizationRounds; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace pelko::detail
