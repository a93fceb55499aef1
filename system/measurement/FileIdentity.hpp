// FileIdentity: the device and inode that count a hard-linked file once, and the answer of a probe
// for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <variant>

namespace pelko {

/// Device and inode of an lstat: the key that counts a hard-linked file once.
struct FileIdentity {
    std::uint64_t device;  ///< st_dev as its bit pattern
    std::uint64_t inode;
    bool operator==(const FileIdentity&) const = default;
    struct Hash {
        std::size_t operator()(const FileIdentity& identity) const noexcept;
    };
};

using FileIdentitySet = std::unordered_set<FileIdentity, FileIdentity::Hash>;

struct FileIdentityProbeResult {
    struct Present {
        FileIdentity identity;
        bool operator==(const Present&) const = default;
    };
    struct Failure {
        std::int32_t errorNumber;
        bool operator==(const Failure&) const = default;
    };
    struct VanishedOrChanged {
        bool operator==(const VanishedOrChanged&) const = default;
    };
    std::variant<Present, Failure, VanishedOrChanged> value;
    bool operator==(const FileIdentityProbeResult&) const = default;
};

}  // namespace pelko
