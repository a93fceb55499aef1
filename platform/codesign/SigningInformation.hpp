// SigningInformation: what a valid signature says about a piece of code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelko::platform {

struct SigningInformation {
    std::string identifier;      ///< the code-signing identifier, e.g. "io.munvo.pelko.agent"
    std::string teamIdentifier;  ///< the signer's team (organisational unit); may be empty
    /// The code directory hash ("cdhash"): the first 20 bytes of the executable's SHA-256.
    std::vector<std::uint8_t> unique;
    /// Signed by the key configured as the anchor (what "anchor apple generic" asks).
    bool anchorTrusted = false;
    std::string executablePath;  ///< Mac path of the signed executable
    /// Mac path of the bundle the executable lies in ("…/X.app"), if it lies in one.
    std::optional<std::string> bundlePath;

    bool operator==(const SigningInformation&) const = default;
};

/// Bytes as lower-case hexadecimal, two digits each, without separators.
std::string hexString(const std::vector<std::uint8_t>& bytes);

}  // namespace pelko::platform
