/*
 * Draws one process-wide 128-bit key from the kernel's random source and hashes text with
 * SipHash-1-3 under it, so every TransparentStringHash in the process shares that key.
 */
#include "platform/base/StringSet.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/detail/SipHash.hpp"

namespace pelko {

namespace {

struct Key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

Key drawKey() {
    unsigned char bytes[sizeof(Key)] = {};
    std::size_t got = 0;
    // Loops because getrandom may fill only part of the buffer; EINTR retries, and any other error
    // stops with what was read so far.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    Key key;
    std::memcpy(&key, bytes, sizeof key);
    if (got < sizeof bytes) {
        // No random source (a kernel without getrandom): what differs between runs at least.
        key.k0 ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key.k1 ^= static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ull ^
                  reinterpret_cast<std::uintptr_t>(&key);
    }
    return key;
}

}  // namespace

std::size_t TransparentStringHash::operator()(std::string_view text) const noexcept {
    // A function-local static, so the key is drawn once, thread-safely, at the first hash.
    static const Key key = drawKey();
    return static_cast<std::size_t>(detail::sipHash<1, 3>(text, key.k0, key.k1));
}

}  // namespace pelko
