// FileSizeCalculator: the one implementation of size measurement of items and trees. Its result and
// option types have their own headers, included here and named inside the class as before.
#pragma once

#include "models/SizeInfo.hpp"
#include "models/StorageCategoryID.hpp"
#include "models/StorageSharedBlockEvidence.hpp"
#include "platform/fs/FileStatus.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/APFSCloneMetadata.hpp"
#include "system/measurement/APFSSharedBlockAttribution.hpp"
#include "system/measurement/APFSSharedBlockObservation.hpp"
#include "system/measurement/DirectoryChildBreakdown.hpp"
#include "system/measurement/FileIdentity.hpp"
#include "system/measurement/FileSizeCalculationResult.hpp"
#include "system/measurement/FileSizeWalkOptions.hpp"
#include "system/measurement/PartitionEnumerationError.hpp"
#include "system/measurement/ResourceSnapshot.hpp"
#include "system/measurement/SharedBlockProbeContinuationResult.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
    // The result and option types live in their own headers; these are their names here.
    using Deadline = FileSizeDeadline;
    using FileIdentity = pelko::FileIdentity;
    using FileIdentitySet = pelko::FileIdentitySet;
    using FileIdentityProbeResult = pelko::FileIdentityProbeResult;
    using CloudDownloadState = pelko::CloudDownloadState;
    using ResourceSnapshot = pelko::ResourceSnapshot;
    using SizeOptions = FileSizeOptions;
    using PosixWalkOptions = pelko::PosixWalkOptions;
    using DirectoryChildBreakdown = pelko::DirectoryChildBreakdown;
    using ChildBreakdownOptions = pelko::ChildBreakdownOptions;
    using DirectorySizePairResult = pelko::DirectorySizePairResult;
    using APFSCloneMetadata = pelko::APFSCloneMetadata;
    using APFSCloneMetadataProbeResult = pelko::APFSCloneMetadataProbeResult;
    using CloneAttributeReplyForm = pelko::CloneAttributeReplyForm;
    using PartitionedWalkOptions = pelko::PartitionedWalkOptions;
    using SharedBlockProbeContinuationOptions = pelko::SharedBlockProbeContinuationOptions;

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
    /// The same, of a root opened once (its path, of what was opened, is the walk's).
    FileSizeCalculationResult posixDirectorySizeResult(const fs::WalkRoot& root, FileIdentitySet& seenHardlinks,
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
    /// The path form for an entry a walk has just returned, asked relative to the folder the walk
    /// holds open (one call, no path resolved).
    static APFSCloneMetadataProbeResult apfsCloneMetadataPathProbe(const fs::TreeWalkEntry& entry);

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
    /// The same, of a root opened once (its path, of what was opened, is the walk's).
    PartitionedFileSizeCalculationResult posixPartitionedDirectorySizeResult(
        const fs::WalkRoot& root, FileIdentitySet& seenHardlinks, const PartitionedWalkOptions& options,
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

}  // namespace pelko
