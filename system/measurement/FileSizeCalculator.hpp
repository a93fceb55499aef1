// FileSizeCalculator: the one implementation of size measurement of items and trees.
#pragma once

#include "models/SizeInfo.hpp"
#include "models/StorageSharedBlockEvidence.hpp"
#include "platform/base/EnumText.hpp"
#include "platform/fs/FileStatus.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/APFSSharedBlockAttribution.hpp"
#include "system/measurement/APFSSharedBlockObservation.hpp"
#include "system/measurement/FileSizeCalculationResult.hpp"
#include "system/measurement/PartitionEnumerationError.hpp"
#include "system/measurement/SharedBlockProbeContinuationResult.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace pelko {

struct PartitionedFileSizeCalculationResult;

/// A value without state: any instance measures like any other. Trouble below a measured root is
/// counted in the result, never thrown. What is thrown: a root the walks cannot open throws
/// PelkoSystemError::fileSizeUnavailable with the caller's URL; item measurement and reclaimable
/// size throw platform::ErrorException with the file system's error when the item itself cannot be
/// looked at; a cancelled task throws platform::CancellationError.
class FileSizeCalculator {
public:
    using Deadline = std::chrono::steady_clock::time_point;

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

    enum class CloudDownloadState { notCloud, current, downloaded, notDownloaded, unknownCloud };

    /// One item's size-related resource values.
    struct ResourceSnapshot {
        bool isSymbolicLink = false;
        bool isDirectory = false;
        bool isUbiquitous = false;
        CloudDownloadState cloudDownloadState = CloudDownloadState::notCloud;
        std::optional<std::int64_t> fileAllocatedSize{};
        std::optional<std::int64_t> totalFileAllocatedSize{};
        std::optional<std::int64_t> fileSize{};
        std::optional<std::int64_t> totalFileSize{};
        bool operator==(const ResourceSnapshot&) const = default;
    };

    /// Switches of item and enumerator measurement.
    struct SizeOptions {
        bool allowSlow = false;      ///< item measurement may walk a folder whose own values give no or a zero size
        bool includeHidden = false;  ///< measure entries whose names begin with "." too
        bool includeCloudMetadata = false;  ///< read cloud state so that items not downloaded borrow no size
        bool countsLogicalAsAllocatedWhenMissing = false;  ///< a local item without an allocated size counts its logical size
    };

    /// Switches of the fts-style tree walk.
    struct PosixWalkOptions {
        std::vector<std::string> excluding{};  ///< absolute paths whose subtrees are left out
        bool includeHidden = false;
        std::optional<std::int64_t> maxVisitedEntries{};  ///< entry budget; none is unlimited
        std::optional<Deadline> deadline{};             ///< looked at every 4096 units of walk work
        std::int64_t progressIntervalEntries = 1;       ///< visited entries between reports; below 1 counts as 1
        std::function<void(const FileSizeCalculationResult&)> onProgress{};  ///< called on the walking thread
    };

    struct DirectoryChildBreakdown {
        struct FileCandidate {
            std::string path;  ///< as the walk reports it
            SizeInfo size;
            bool operator==(const FileCandidate&) const = default;
        };
        FileSizeCalculationResult rootResult;
        std::map<std::string, SizeInfo> childSizes;  ///< direct child's path → bytes, for children with a counted file
        std::vector<FileCandidate> topFiles;         ///< largest first; equal sizes keep walk order
        std::int64_t visitedEntryCount = 0;
        bool wasBudgetLimited = false;
        bool didReachDeadline = false;
    };

    struct ChildBreakdownOptions {
        bool includeHidden = false;
        /// Entry budget, tested after each read (unlike PosixWalkOptions::maxVisitedEntries, tested
        /// before): at most this many entries are processed, and 0 or less still processes the root.
        std::optional<std::int64_t> maxVisitedAfterRead{};
        std::optional<Deadline> deadline{};
        std::int64_t topFileLimit = 0;  ///< largest files to keep; 0 or less keeps none
    };

    struct DirectorySizePairResult {
        FileSizeCalculationResult primaryResult;
        FileSizeCalculationResult secondaryResult;
        bool operator==(const DirectorySizePairResult&) const = default;
    };

    /// A file's clone facts, as the attribute-list query reports them.
    struct APFSCloneMetadata {
        static constexpr std::uint64_t mayShareBlocksFlag = 0x1;    ///< some blocks may be shared
        static constexpr std::uint64_t sharesAllBlocksFlag = 0x40;  ///< every block is shared with a clone

        // No member initializers: the probe result below needs the type complete. Value-initialize.
        std::int64_t privateSizeBytes;  ///< bytes no clone shares; 0 from the path probe, which does not ask
        std::uint64_t cloneID;          ///< the clone family
        std::uint32_t cloneRefCount;    ///< files referencing the clone
        std::uint64_t extendedFlags;

        bool mayShareBlocks() const noexcept { return (extendedFlags & mayShareBlocksFlag) != 0; }
        bool sharesAllBlocks() const noexcept { return (extendedFlags & sharesAllBlocksFlag) != 0; }
        bool hasSharedBlockRisk() const noexcept {
            return (extendedFlags & (mayShareBlocksFlag | sharesAllBlocksFlag)) != 0 || cloneRefCount >= 2;
        }
        bool operator==(const APFSCloneMetadata&) const = default;
    };

    /// The answer of a clone probe. The built-in probes never answer systemDataGap; a caller's
    /// probe may.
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

    /// The two requests of the clone probe: the URL form asks for the file's sizes and private
    /// size too, the lighter path form only for the clone facts.
    enum class CloneAttributeReplyForm { url, path };

    /// Switches and classifiers of the partitioned walk. The closures run on the walking thread,
    /// in walk order.
    struct PartitionedWalkOptions {
        std::vector<std::string> excluding{};  ///< absolute paths whose subtrees are left out
        bool includeHidden = false;
        std::optional<std::int64_t> maxVisitedEntries{};  ///< entry budget; none is unlimited
        std::optional<Deadline> deadline{};
        std::optional<Deadline> cloneProbeDeadline{};  ///< of the deferred probe pass; none takes `deadline`
        /// Smallest allocated size of a deferred-probe candidate; none disables deferred probing.
        std::optional<std::int64_t> cloneProbeThresholdBytes{};
        std::int64_t maxCloneProbeCount = 0;  ///< files the deferred pass may probe
        /// The file's primary bucket.
        std::function<std::optional<std::string>(std::string_view path)> bucketForPath{};
        /// Further buckets of the file, given its category.
        std::function<std::vector<std::string>(std::string_view path, StorageCategoryID category)>
            additionalBucketIDsForPath{};
        /// A category that every file below this folder takes.
        std::function<std::optional<StorageCategoryID>(std::string_view path)> inheritedCategoryForDirectory{};
        bool collectExhaustiveCloneEvidence = false;  ///< probe every file during the walk instead of deferring
        std::function<APFSCloneMetadataProbeResult(const URL&)> cloneMetadataProbe{};  ///< replaces the built-in probe
        /// Replaces the built-in identity probe; used only together with `cloneMetadataProbe`.
        std::function<FileIdentityProbeResult(const URL&)> fileIdentityProbe{};
        /// The error policy; none applies defaultPartitionEnumerationErrorDisposition.
        std::function<PartitionEnumerationErrorDisposition(const PartitionEnumerationErrorContext&)>
            enumerationErrorDisposition{};
    };

    struct SharedBlockProbeContinuationOptions {
        std::vector<std::string> excluding{};
        bool includeHidden = false;
        std::optional<Deadline> deadline{};         ///< of walk and probes
        std::int64_t cloneProbeThresholdBytes = 1;  ///< smallest allocated size probed; below 1 counts as 1
        std::int64_t cloneProbeBatchSize = 1;       ///< candidates per batch; below 1 counts as 1
        std::vector<APFSSharedBlockObservation> priorObservations{};
        std::int64_t priorProbeCount = 0;  ///< negative counts as 0
        /// Stop once this many duplicate bytes are evidenced; negative counts as 0; none is no target.
        std::optional<std::int64_t> duplicateEvidenceTargetBytes{};
        std::function<std::optional<StorageCategoryID>(std::string_view path)> inheritedCategoryForDirectory{};
    };

    // Resource values, single items and identities.

    /// The size rule: a link is (0, 0); a folder uses the total sizes, anything else the file
    /// sizes; nothing when both of the pair are missing; negative values become 0.
    static std::optional<SizeInfo> sizeInfo(const ResourceSnapshot& snapshot, bool countsLogicalAsAllocatedWhenMissing);
    /// The size rule over status facts already read; `isDirectory` none takes it from the facts.
    static std::optional<SizeInfo> sizeInfo(const fs::FileStatus& values, std::optional<bool> isDirectory,
                                            bool countsLogicalAsAllocatedWhenMissing);
    /// The resource values of status facts: a folder has no sizes of its own, and nothing here is
    /// a cloud item.
    static ResourceSnapshot resourceSnapshot(const fs::FileStatus& values, std::optional<bool> isDirectory);
    /// One item's own size; nothing when it cannot be read or has no size (a folder). Never throws.
    std::optional<SizeInfo> resourceSize(const URL& url, bool includeCloudMetadata,
                                         bool countsLogicalAsAllocatedWhenMissing) const;

    static std::optional<FileIdentity> fileIdentity(const URL& url);
    static FileIdentityProbeResult fileIdentityProbe(const URL& url);

    // Item and enumerator measurement.

    /// Trusts the item's own size; walks a folder only when that gives nothing or zero and
    /// `allowSlow` is set.
    FileSizeCalculationResult itemSizeResult(const URL& url, const SizeOptions& options) const;
    SizeInfo itemSize(const URL& url, const SizeOptions& options) const;
    /// Regular files of the tree through the directory enumerator, hard links once.
    FileSizeCalculationResult enumeratingDirectorySizeResult(const URL& url, const SizeOptions& options) const;
    SizeInfo enumeratingDirectorySize(const URL& url, const SizeOptions& options) const;

    // Measurement with exclusion lists.

    FileSizeCalculationResult enumeratingDirectorySizeResult(const URL& url, const std::vector<std::string>& excluding,
                                                             const SizeOptions& options) const;
    SizeInfo enumeratingDirectorySize(const URL& url, const std::vector<std::string>& excluding,
                                      const SizeOptions& options) const;
    FileSizeCalculationResult itemSizeResult(const URL& url, const std::vector<URL>& excluding,
                                             const SizeOptions& options) const;
    SizeInfo itemSize(const URL& url, const std::vector<URL>& excluding, const SizeOptions& options) const;
    /// One walk, two totals: each side leaves out its own list.
    DirectorySizePairResult directorySizePairResult(const URL& url, const std::vector<std::string>& primaryExcluding,
                                                    const std::vector<std::string>& secondaryExcluding,
                                                    bool includeHidden, bool includeCloudMetadata) const;

    // The fts-style tree walk.

    /// Walks the tree (root links resolved; links below never followed; one device), counting
    /// regular files, each multiply-linked file once.
    FileSizeCalculationResult posixDirectorySizeResult(const URL& url, const PosixWalkOptions& options) const;
    /// The same, with a caller-owned set of identities already counted, which the walk extends.
    FileSizeCalculationResult posixDirectorySizeResult(const URL& url, FileIdentitySet& seenHardlinks,
                                                       const PosixWalkOptions& options) const;

    /// The tree's total, the bytes of each direct child and the largest files, in one walk.
    DirectoryChildBreakdown directoryChildBreakdown(const URL& url, const ChildBreakdownOptions& options) const;

    // Reclaimable size.

    /// What deleting the items would free: a clone family wholly deleted frees its data once, a
    /// partial family only its members' private bytes; hard links and repeated paths (compared
    /// without case) count once. Missing items add nothing; links add nothing.
    std::int64_t reclaimableSize(const std::vector<URL>& urls, bool includeHidden) const;
    std::int64_t reclaimableSize(const URL& url, bool includeHidden) const;

    // Clone metadata and shared-block attribution.

    /// The answer for a failed query: a vanished entry (ENOENT, ENOTDIR, ESTALE) is
    /// vanishedOrChanged, a query the file system does not know (EINVAL, ENOTSUP, ENOSYS) is
    /// unsupportedFilesystem, anything else a failure with its errno.
    static APFSCloneMetadataProbeResult cloneMetadataProbeResult(int errorNumber);
    /// Reads a successful reply of the given form. A reply that lacks a requested attribute, or is
    /// too short to hold them, is unsupportedFilesystem.
    static APFSCloneMetadataProbeResult decodeCloneAttributeReply(CloneAttributeReplyForm form,
                                                                  std::span<const std::byte> reply);
    /// The URL form of the probe (links followed); the one batch probing and reclaimable size use.
    static APFSCloneMetadataProbeResult apfsCloneMetadataProbe(const URL& url);
    /// The metadata of a shared answer of the URL probe; nothing for every other answer.
    static std::optional<APFSCloneMetadata> apfsCloneMetadata(const URL& url);
    /// The lighter path form the partitioned walk uses; its privateSizeBytes is 0.
    static APFSCloneMetadataProbeResult apfsCloneMetadataPathProbe(std::string_view path);

    /// Groups observations into clone families and counts every copy but one primary copy per
    /// family as duplicate bytes, per category and per bucket.
    static APFSSharedBlockAttribution sharedBlockAttribution(const std::vector<APFSSharedBlockObservation>& observations,
                                                             std::int64_t probedFileCount);
    static StorageSharedBlockEvidence sharedBlockEvidence(const std::vector<APFSSharedBlockObservation>& observations,
                                                          std::int64_t probedFileCount);

    // Partitioned tree measurement (its result type: PartitionedFileSizeCalculationResult.hpp).

    /// One walk (the root followed when it is a link; links below never; one device) that splits
    /// the bytes of the tree's files by category and by bucket, classifies every enumeration
    /// error through the caller's policy, and gathers clone observations. `seenHardlinks` is the
    /// caller's set of multiply-linked files already counted; the walk extends it.
    PartitionedFileSizeCalculationResult posixPartitionedDirectorySizeResult(
        const URL& url, FileIdentitySet& seenHardlinks, const PartitionedWalkOptions& options,
        const std::function<StorageCategoryID(std::string_view path)>& categoryForPath) const;

    /// Walks the tree again without measuring and probes further large files, in batches, for
    /// clone evidence, until the target of duplicate bytes is met, the deadline passes or the tree
    /// ends. Files in `alreadyProbedIdentities` are skipped; multiply-linked files probed here are
    /// added to it.
    SharedBlockProbeContinuationResult continuePosixPartitionedSharedBlockProbe(
        const URL& url, FileIdentitySet& alreadyProbedIdentities, const SharedBlockProbeContinuationOptions& options,
        const std::function<StorageCategoryID(std::string_view path)>& categoryForPath) const;

    // Rules shared with the partitioned walk.

    /// An error at the root blocks; below it, a vanished or changed entry (ENOENT, ENOTDIR,
    /// ESTALE) is a transient race and anything else blocks.
    static PartitionEnumerationErrorDisposition defaultPartitionEnumerationErrorDisposition(
        const PartitionEnumerationErrorContext& context);

    /// The effective group of the process and its supplementary groups.
    static std::set<std::uint32_t> effectiveGroupIDs();
    /// Whether the nearest existing folder at or above a failing path, below the root, shuts the
    /// user out by its mode bits (lacks read or search for the user's class).
    static bool hasPOSIXModeProtectedDirectoryBoundary(std::string_view path, std::string_view rootPath,
                                                       std::uint32_t userID, const std::set<std::uint32_t>& groupIDs);
};

const char* toString(FileSizeCalculator::CloudDownloadState value);
template <>
std::optional<FileSizeCalculator::CloudDownloadState> fromString<FileSizeCalculator::CloudDownloadState>(
    std::string_view text);

}  // namespace pelko
