/*
 * Implements Ed25519 keys, their signatures and SHA-256 digests over libcrypto, which is opened on
 * first use and bound into a table of function pointers named by one macro list. Every operation
 * reaches the library through crypto(), whose first call loads it and starts it without an exit
 * handler; the deleter structs free library objects through the same table. Keys are held only as
 * 32 raw bytes, the public point or the private seed. Each PEM, sign or verify call turns them
 * into a library key object anew, and that object is freed before the call returns.
 */
#include "platform/codesign/SigningKey.hpp"

#include "platform/base/SystemLibrary.hpp"
#include "platform/runtime/CancellationToken.hpp"

#include <unistd.h>

#include <cerrno>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace pelko::platform {

namespace {

/// libcrypto, opened at the first key or digest: most runs of our programs (every help screen)
/// never use one.
#define PELKO_CRYPTO_FUNCTIONS(F) \
    F(BIO_ctrl) \
    F(BIO_free) \
    F(BIO_new) \
    F(BIO_new_mem_buf) \
    F(BIO_s_mem) \
    F(EVP_Digest) \
    F(EVP_DigestFinal_ex) \
    F(EVP_DigestInit_ex) \
    F(EVP_DigestSign) \
    F(EVP_DigestSignInit) \
    F(EVP_DigestUpdate) \
    F(EVP_DigestVerify) \
    F(EVP_DigestVerifyInit) \
    F(EVP_MD_CTX_free) \
    F(EVP_MD_CTX_new) \
    F(EVP_PKEY_CTX_free) \
    F(EVP_PKEY_CTX_new_id) \
    F(EVP_PKEY_free) \
    F(EVP_PKEY_get_id) \
    F(EVP_PKEY_get_raw_private_key) \
    F(EVP_PKEY_get_raw_public_key) \
    F(EVP_PKEY_keygen) \
    F(EVP_PKEY_keygen_init) \
    F(EVP_PKEY_new_raw_private_key) \
    F(EVP_PKEY_new_raw_public_key) \
    F(EVP_sha256) \
    F(OPENSSL_init_crypto) \
    F(PEM_read_bio_PUBKEY) \
    F(PEM_read_bio_PrivateKey) \
    F(PEM_write_bio_PKCS8PrivateKey) \
    F(PEM_write_bio_PUBKEY)
// One function-pointer member for each name in the list above, filled by the bind macro.
struct Crypto {
    PELKO_CRYPTO_FUNCTIONS(PELKO_SYSTEM_FUNCTION_MEMBER)
};

const Crypto& crypto() {
    // A function-local static: its initializer runs once and concurrent first callers wait for it;
    // if it throws, the next call tries again.
    static const Crypto loaded = [] {
        // The file name carries the major version of the headers built against, so the bound
        // functions match the declarations used to call them.
        const SystemLibrary library("libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR));
        Crypto table{};
        PELKO_CRYPTO_FUNCTIONS(PELKO_SYSTEM_FUNCTION_BIND)
        // Before any other call, from whichever thread comes first: left to itself, the library
        // frees its state at exit while threads that are still checking a peer use it.
        if (table.OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
            throw std::runtime_error("Could not start libcrypto.");
        }
        return table;
    }();
    return loaded;
}

// Deleters for unique_ptr that free through the loaded table, so freeing never reaches the
// library's symbols directly.
struct PKeyFree {
    void operator()(EVP_PKEY* k) const { crypto().EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { crypto().BIO_free(b); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { crypto().EVP_MD_CTX_free(c); }
};
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { crypto().EVP_PKEY_CTX_free(c); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::string pemOf(EVP_PKEY* key, bool privateKey) {
    std::unique_ptr<BIO, BioFree> bio(crypto().BIO_new(crypto().BIO_s_mem()));
    if (!bio) throw std::bad_alloc();
    // PKCS#8 with no cipher and no passphrase, so the private PEM is unencrypted text.
    int ok = privateKey ? crypto().PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                        : crypto().PEM_write_bio_PUBKEY(bio.get(), key);
    if (ok != 1) throw std::runtime_error("Could not write the key.");
    char* data = nullptr;
    // The memory BIO's data pointer and length; the string copies those bytes before the BIO is
    // freed on return.
    long size = crypto().BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
    return std::string(data, static_cast<std::size_t>(size));
}

PKey readPEM(std::string_view pem, bool privateKey) {
    // A memory BIO over the caller's bytes, read in place rather than copied; the view must
    // outlive it, which it does within this call.
    std::unique_ptr<BIO, BioFree> bio(crypto().BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    EVP_PKEY* key = privateKey ? crypto().PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                               : crypto().PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    PKey owned(key);
    // A PEM that parses but holds another kind of key (RSA, EC) is rejected like one that does not
    // parse at all.
    if (owned && crypto().EVP_PKEY_get_id(owned.get()) != EVP_PKEY_ED25519) return nullptr;
    return owned;
}

std::vector<std::uint8_t> rawOf(EVP_PKEY* key, bool privateKey) {
    // Ed25519 raw keys are 32 bytes either way; size goes in as the buffer's room and comes back
    // as the length written, which must still be 32.
    std::size_t size = 32;
    std::vector<std::uint8_t> raw(size);
    int ok = privateKey ? crypto().EVP_PKEY_get_raw_private_key(key, raw.data(), &size)
                        : crypto().EVP_PKEY_get_raw_public_key(key, raw.data(), &size);
    if (ok != 1 || size != 32) throw std::runtime_error("Could not read the key.");
    return raw;
}

PKey privateFromSeed(const std::vector<std::uint8_t>& seed) {
    // For Ed25519 the 32-byte seed alone determines the key, public half included.
    return PKey(crypto().EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

std::optional<PublicKey> PublicKey::fromPEM(std::string_view pem) {
    auto key = readPEM(pem, false);
    if (!key) return std::nullopt;
    return PublicKey(rawOf(key.get(), false));
}

std::optional<PublicKey> PublicKey::fromRaw(const std::vector<std::uint8_t>& raw) {
    // Only the length is checked; any 32 bytes become a key, and a bad point shows only when pem()
    // throws or verifies() answers false.
    if (raw.size() != 32) return std::nullopt;
    return PublicKey(raw);
}

std::string PublicKey::pem() const {
    PKey key(crypto().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()));
    if (!key) throw std::runtime_error("Invalid public key.");
    return pemOf(key.get(), false);
}

bool PublicKey::verifies(std::string_view message, const std::vector<std::uint8_t>& signature) const {
    // Ed25519 is verified in one shot with no separate digest, hence the null digest type and
    // EVP_DigestVerify instead of update calls.
    PKey key(crypto().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()));
    MdCtx ctx(crypto().EVP_MD_CTX_new());
    // A key or context that cannot be made counts as a failed verification, not an error.
    if (!key || !ctx || crypto().EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return crypto().EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

SigningKey SigningKey::generate() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> ctx(crypto().EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!ctx || crypto().EVP_PKEY_keygen_init(ctx.get()) != 1 || crypto().EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        throw std::runtime_error("Could not make a signing key.");
    }
    PKey key(raw);
    // Only the seed is kept; the library key is freed as key leaves scope.
    return SigningKey(rawOf(key.get(), true));
}

std::optional<SigningKey> SigningKey::fromPEM(std::string_view pem) {
    auto key = readPEM(pem, true);
    if (!key) return std::nullopt;
    return SigningKey(rawOf(key.get(), true));
}

std::string SigningKey::pem() const { return pemOf(privateFromSeed(seed_).get(), true); }

// The public half is derived from the seed on each call rather than stored beside it.
PublicKey SigningKey::publicKey() const { return PublicKey(rawOf(privateFromSeed(seed_).get(), false)); }

std::vector<std::uint8_t> SigningKey::sign(std::string_view message) const {
    auto key = privateFromSeed(seed_);
    MdCtx ctx(crypto().EVP_MD_CTX_new());
    // Ed25519 signatures are 64 bytes; the vector is then cut to the length the library reports.
    std::vector<std::uint8_t> signature(64);
    std::size_t size = signature.size();
    if (!key || !ctx || crypto().EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        crypto().EVP_DigestSign(ctx.get(), signature.data(), &size,
                                reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw std::runtime_error("Could not sign.");
    }
    signature.resize(size);
    return signature;
}

// A one-shot digest; a result of any length other than 32 throws.
std::vector<std::uint8_t> sha256(std::string_view bytes) {
    std::vector<std::uint8_t> digest(32);
    unsigned int size = 0;
    if (crypto().EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, crypto().EVP_sha256(), nullptr) != 1 ||
        size != 32) {
        throw std::runtime_error("SHA-256 failed.");
    }
    return digest;
}

std::optional<std::vector<std::uint8_t>> sha256OfDescriptor(int fd, std::uint64_t maxBytes,
                                                            std::chrono::steady_clock::time_point deadline) {
    MdCtx ctx(crypto().EVP_MD_CTX_new());
    if (!ctx || crypto().EVP_DigestInit_ex(ctx.get(), crypto().EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed.");
    // A 64 KiB buffer; the deadline and cancellation are checked before every read, so hashing
    // stops within one read of either.
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    for (;;) {
        // A check given up (its task cancelled, as a connection's end does) stops reading at once.
        if (std::chrono::steady_clock::now() >= deadline || isCurrentTaskCancelled()) return std::nullopt;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried, passing the deadline check again first.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Counted before hashing: the read that takes the total past maxBytes ends with none, its
        // bytes unhashed; with maxBytes 0 only an empty descriptor gives a digest.
        if (total > maxBytes) return std::nullopt;
        if (crypto().EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
            throw std::runtime_error("SHA-256 failed.");
        }
    }
    std::vector<std::uint8_t> digest(32);
    unsigned int size = 0;
    if (crypto().EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != 32)
        throw std::runtime_error("SHA-256 failed.");
    return digest;
}

}  // namespace pelko::platform
