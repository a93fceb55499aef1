// SigningKey, PublicKey: the Ed25519 keys that sign code and check its signatures.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::platform {

/// The public half: 32 raw bytes.
class PublicKey {
public:
    /// From PEM text (SubjectPublicKeyInfo) or none.
    static std::optional<PublicKey> fromPEM(std::string_view pem);
    /// From the 32 raw bytes or none.
    static std::optional<PublicKey> fromRaw(const std::vector<std::uint8_t>& raw);
    const std::vector<std::uint8_t>& raw() const { return raw_; }
    std::string pem() const;
    /// Whether `signature` is this key's signature of `message`.
    bool verifies(std::string_view message, const std::vector<std::uint8_t>& signature) const;
    bool operator==(const PublicKey&) const = default;

private:
    friend class SigningKey;
    explicit PublicKey(std::vector<std::uint8_t> raw) : raw_(std::move(raw)) {}
    std::vector<std::uint8_t> raw_;
};

/// The private half. Made at build time or by a test; never stored in the repository.
class SigningKey {
public:
    static SigningKey generate();
    /// From PEM text (PKCS#8) or none.
    static std::optional<SigningKey> fromPEM(std::string_view pem);
    std::string pem() const;
    PublicKey publicKey() const;
    std::vector<std::uint8_t> sign(std::string_view message) const;

private:
    explicit SigningKey(std::vector<std::uint8_t> seed) : seed_(std::move(seed)) {}
    std::vector<std::uint8_t> seed_;  ///< the 32-byte private seed
};

/// SHA-256 of the bytes.
std::vector<std::uint8_t> sha256(std::string_view bytes);
/// SHA-256 of what is read from the descriptor to its end, a piece at a time; none on a read
/// error, beyond `maxBytes`, or once the deadline has passed or the current task is cancelled (reading stops there).
std::optional<std::vector<std::uint8_t>> sha256OfDescriptor(
    int fd, std::uint64_t maxBytes,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace pelko::platform
