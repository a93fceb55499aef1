// APFSCloneMetadata: a file's clone facts, the answers of a clone probe, and the probe's two
// request forms.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <variant>

namespace pelko {

/// A file's clone facts, as the attribute-list query reports them.
struct APFSCloneMetadata {
    static constexpr std::uint64_t mayShareBlocksFlag = 0x1;    ///< some blocks may be shared
    static constexpr std::uint64_t sharesAllBlocksFlag = 0x40;  ///< every block is shared with a clone

    std::int64_t privateSizeBytes = 0;  ///< bytes no clone shares; 0 from the path probe, which does not ask
    std::uint64_t cloneID = 0;          ///< the clone family
    std::uint32_t cloneRefCount = 0;    ///< files referencing the clone
    std::uint64_t extendedFlags = 0;

    bool mayShareBlocks() const noexcept { return (extendedFlags & mayShareBlocksFlag) != 0; }
    bool sharesAllBlocks() const noexcept { return (extendedFlags & sharesAllBlocksFlag) != 0; }
    bool hasSharedBlockRisk() const noexcept {
        return (extendedFlags & (mayShareBlocksFlag | sharesAllBlocksFlag)) != 0 || cloneRefCount >= 2;
    }
    bool operator==(const APFSCloneMetadata&) const = default;
};

/// The answer of a clone probe. The built-in probes never answer systemDataGap; a caller's probe
/// may.
struct APFSCloneMetadataProbeResult {
    struct Shared {
        APFSCloneMetadata metadata;
        bool operator==(const Shared&) const = default;
    };
    struct SystemDataGap {
        std::set<std::string> bucketIDs;
        bool operator==(const SystemDataGap&) const = default;
    };
    struct Failure {
        std::int32_t errorNumber;
        bool operator==(const Failure&) const = default;
    };
    struct NotShared {
        bool operator==(const NotShared&) const = default;
    };
    struct VanishedOrChanged {
        bool operator==(const VanishedOrChanged&) const = default;
    };
    struct UnsupportedFilesystem {
        bool operator==(const UnsupportedFilesystem&) const = default;
    };
    std::variant<Shared, SystemDataGap, Failure, NotShared, VanishedOrChanged, UnsupportedFilesystem> value;

    static APFSCloneMetadataProbeResult shared(APFSCloneMetadata metadata) { return {Shared{metadata}}; }
    static APFSCloneMetadataProbeResult systemDataGap(std::set<std::string> bucketIDs) {
        return {SystemDataGap{std::move(bucketIDs)}};
    }
    static APFSCloneMetadataProbeResult failure(std::int32_t errorNumber) { return {Failure{errorNumber}}; }
    static APFSCloneMetadataProbeResult notShared() { return {NotShared{}}; }
    static APFSCloneMetadataProbeResult vanishedOrChanged() { return {VanishedOrChanged{}}; }
    static APFSCloneMetadataProbeResult unsupportedFilesystem() { return {UnsupportedFilesystem{}}; }

    bool operator==(const APFSCloneMetadataProbeResult&) const = default;
};

/// The two requests of the clone probe: the URL form asks for the file's sizes and private size
/// too, the lighter path form only for the clone facts.
enum class CloneAttributeReplyForm { url, path };

}  // namespace pelko
