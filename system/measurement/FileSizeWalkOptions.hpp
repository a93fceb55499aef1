// The option structs of FileSizeCalculator's measurements: item and enumerator sizes, the plain
// tree walk, the child breakdown, the partitioned walk and the probe continuation.
#pragma once

#include "models/StorageCategoryID.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/APFSCloneMetadata.hpp"
#include "system/measurement/APFSSharedBlockObservation.hpp"
#include "system/measurement/FileIdentity.hpp"
#include "system/measurement/FileSizeCalculationResult.hpp"
#include "system/measurement/BucketIDList.hpp"
#include "system/measurement/PartitionEnumerationError.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// When a measurement gives up: a point of the monotonic clock.
using FileSizeDeadline = std::chrono::steady_clock::time_point;

/// Switches of item and enumerator measurement.
struct FileSizeOptions {
    bool allowSlow = false;      ///< item measurement may walk a folder whose own values give no or a zero size
    bool includeHidden = false;  ///< measure entries whose names begin with "." too
    bool includeCloudMetadata = false;  ///< read cloud state so that items not downloaded borrow no size
    bool countsLogicalAsAllocatedWhenMissing = false;  ///< a local item without an allocated size counts its logical size

    /// Everything an item holds: slow walks allowed, hidden entries, cloud state, logical size as a
    /// stand-in. What sizing a finding or an item about to be removed means.
    static constexpr FileSizeOptions everything() {
        return {.allowSlow = true,
                .includeHidden = true,
                .includeCloudMetadata = true,
                .countsLogicalAsAllocatedWhenMissing = true};
    }
};

/// Switches of the fts-style tree walk.
struct PosixWalkOptions {
    std::vector<std::string> excluding{};  ///< absolute paths whose subtrees are left out
    bool includeHidden = false;
    std::optional<std::int64_t> maxVisitedEntries{};  ///< entry budget, tested before each read; none is unlimited
    std::optional<FileSizeDeadline> deadline{};     ///< looked at every 4096 units of walk work
    std::int64_t progressIntervalEntries = 1;       ///< visited entries between reports; below 1 counts as 1
    std::function<void(const FileSizeCalculationResult&)> onProgress{};  ///< called on the walking thread
};

struct ChildBreakdownOptions {
    bool includeHidden = false;
    /// Entry budget, tested after each read (unlike PosixWalkOptions::maxVisitedEntries, tested
    /// before): at most this many entries are processed, and 0 or less still processes the root.
    std::optional<std::int64_t> maxVisitedAfterRead{};
    std::optional<FileSizeDeadline> deadline{};
    std::int64_t topFileLimit = 0;  ///< largest files to keep; 0 or less keeps none
};

/// What every file directly inside one folder of a partitioned walk shares, worked out once as
/// the walk enters the folder, so that a file costs no more than what depends on its own name.
struct PartitionFolderFiles {
    StorageCategoryID category = StorageCategoryID::other;
    std::optional<std::string_view> bucket{};  ///< the primary bucket; the text stays valid for the whole walk
    BucketIDList buckets{};  ///< further buckets, sorted and unique; unused where `bucketsByName`
    /// The further buckets depend on each file's name (a document's file type): the walk asks
    /// additionalBucketIDsForPath for each file instead.
    bool bucketsByName = false;
};

/// Fills in what the files directly inside `folder` share, given the category the folders above
/// hand down (none: each file's own). Returns false where a file's own path may change its
/// category or buckets (a file that is itself a root); the walk then asks for each file.
using PartitionFolderFilesClassifier =
    std::function<bool(std::string_view folder, std::optional<StorageCategoryID> inherited, PartitionFolderFiles& files)>;

/// The classifiers of one thread of a partitioned walk (the closures of PartitionedWalkOptions
/// and the walk's categoryForPath).
struct PartitionWalkClassifiers {
    std::function<std::optional<std::string_view>(std::string_view path)> bucketForPath{};
    std::function<void(std::string_view path, StorageCategoryID category, BucketIDList& buckets)>
        additionalBucketIDsForPath{};
    std::function<std::optional<StorageCategoryID>(std::string_view path)> inheritedCategoryForDirectory{};
    std::function<PartitionEnumerationErrorDisposition(const PartitionEnumerationErrorContext&)>
        enumerationErrorDisposition{};
    std::function<StorageCategoryID(std::string_view path)> categoryForPath{};
    PartitionFolderFilesClassifier filesOfFolder{};
};

/// Switches and classifiers of the partitioned walk. The closures run on the walking thread, in
/// walk order; a walk on several threads gives each further thread classifiers of its own, and
/// calls the probes from every thread.
struct PartitionedWalkOptions {
    std::vector<std::string> excluding{};  ///< absolute paths whose subtrees are left out
    bool includeHidden = false;
    std::optional<std::int64_t> maxVisitedEntries{};  ///< entry budget, tested before each read; none is unlimited
    std::optional<FileSizeDeadline> deadline{};
    std::optional<FileSizeDeadline> cloneProbeDeadline{};  ///< of the deferred probe pass; none takes `deadline`
    /// Smallest allocated size of a deferred-probe candidate; none disables deferred probing.
    std::optional<std::int64_t> cloneProbeThresholdBytes{};
    std::int64_t maxCloneProbeCount = 0;  ///< files the deferred pass may probe
    /// The file's primary bucket; the text must stay valid until the walk's next call.
    std::function<std::optional<std::string_view>(std::string_view path)> bucketForPath{};
    /// Further buckets of the file, given its category, added to a list the walk has cleared (and
    /// reuses, so that naming a bucket allocates nothing).
    std::function<void(std::string_view path, StorageCategoryID category, BucketIDList& buckets)>
        additionalBucketIDsForPath{};
    /// A category that every file below this folder takes.
    std::function<std::optional<StorageCategoryID>(std::string_view path)> inheritedCategoryForDirectory{};
    /// Answers for all the files of a folder at once; where it is missing or declines, the
    /// closures above (and the walk's categoryForPath) are asked for each file. Its answers must
    /// be theirs.
    PartitionFolderFilesClassifier filesOfFolder{};
    bool collectExhaustiveCloneEvidence = false;  ///< probe every file during the walk instead of deferring
    std::function<APFSCloneMetadataProbeResult(const URL&)> cloneMetadataProbe{};  ///< replaces the built-in probe
    /// Replaces the built-in identity probe; used only together with `cloneMetadataProbe`.
    std::function<FileIdentityProbeResult(const URL&)> fileIdentityProbe{};
    /// The error policy; none applies FileSizeCalculator::defaultPartitionEnumerationErrorDisposition.
    std::function<PartitionEnumerationErrorDisposition(const PartitionEnumerationErrorContext&)>
        enumerationErrorDisposition{};
    /// Threads that may walk the tree at once, each taking folders another has not entered yet;
    /// the figures are those of the walk in order on one thread. The calling thread walks alone
    /// when this is 1 or less, without `classifiersForThread`, with an entry budget (which cuts
    /// the walk where the order puts it) and with deferred probing.
    std::size_t walkThreadCount = 1;
    /// Makes the classifiers of one further thread; called on the calling thread before the walk.
    std::function<PartitionWalkClassifiers()> classifiersForThread{};
};

struct SharedBlockProbeContinuationOptions {
    std::vector<std::string> excluding{};
    bool includeHidden = false;
    std::optional<FileSizeDeadline> deadline{};  ///< of walk and probes
    std::int64_t cloneProbeThresholdBytes = 1;   ///< smallest allocated size probed; below 1 counts as 1
    std::int64_t cloneProbeBatchSize = 1;        ///< candidates per batch; below 1 counts as 1
    std::vector<APFSSharedBlockObservation> priorObservations{};
    std::int64_t priorProbeCount = 0;  ///< negative counts as 0
    /// Stop once this many duplicate bytes are evidenced; negative counts as 0; none is no target.
    std::optional<std::int64_t> duplicateEvidenceTargetBytes{};
    std::function<std::optional<StorageCategoryID>(std::string_view path)> inheritedCategoryForDirectory{};
};

}  // namespace pelko
