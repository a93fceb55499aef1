// FileSizeCalculator: the one implementation of size measurement of items and trees.
#pragma once

#include "models/SizeInfo.hpp"
#include "platform/base/EnumText.hpp"
#include "platform/fs/FileStatus.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/FileSizeCalculationResult.hpp"
#include "system/measurement/PartitionEnumerationError.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace pelko {

/// A value without state: any instance measures like any other. Trouble below a measured root is
/// counted in the result, never thrown; a root that cannot be measured at all throws
/// PelkoSystemError::fileSizeUnavailable with the caller's URL, and a cancelled task throws
/// platform::CancellationError.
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
        std::optional<Deadline> deadline{};             ///< looked at every 4096 entries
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
        bool includeCloudMetadata = false;  ///< accepted for symmetry; the walk reads stat data only
        std::optional<std::int64_t> maxVisited{};  ///< tested after each read: at most this many entries are processed
        std::optional<Deadline> deadline{};
        std::int64_t topFileLimit = 0;  ///< largest files to keep; 0 or less keeps none
    };

    struct DirectorySizePairResult {
        FileSizeCalculationResult primaryResult;
        FileSizeCalculationResult secondaryResult;
        bool operator==(const DirectorySizePairResult&) const = default;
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
