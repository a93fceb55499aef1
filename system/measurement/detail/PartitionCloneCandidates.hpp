// PartitionCloneCandidate and its bounded queues: the largest files of a walk, spread over storage
// categories, that are probed for clone facts in one batch after the walk.
#pragma once

#include "models/StorageCategoryID.hpp"
#include "system/measurement/APFSSharedBlockObservation.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// One file that may be probed.
struct PartitionCloneCandidate {
    std::string path;  ///< as the walk reported it
    FileSizeCalculator::FileIdentity identity;
    StorageCategoryID categoryID = StorageCategoryID::other;
    std::vector<std::string> bucketIDs{};  ///< the file's observation buckets, ascending
    std::int64_t allocatedBytes = 0;

    /// More bytes first; among equal bytes the path that sorts first.
    static bool ranksBefore(std::int64_t bytes, std::string_view path, std::int64_t otherBytes,
                            std::string_view otherPath) noexcept {
        return bytes != otherBytes ? bytes > otherBytes : path < otherPath;
    }
    bool ranksBefore(const PartitionCloneCandidate& other) const noexcept {
        return ranksBefore(allocatedBytes, path, other.allocatedBytes, other.path);
    }
};

/// At most a limit of candidates, the weakest at the heap's root so that it is replaced first.
struct PartitionCloneCandidateHeap {
    std::vector<PartitionCloneCandidate> values;

    /// Whether a candidate of these bytes and path would be kept under the limit.
    bool wouldKeep(std::int64_t bytes, std::string_view path, std::int64_t limit) const noexcept;
    /// Keeps the candidate when there is room, or in place of the weakest member when it ranks
    /// before it; an equal candidate is dropped.
    void insert(const PartitionCloneCandidate& candidate, std::int64_t limit);
    /// The members, best first.
    std::vector<const PartitionCloneCandidate*> bestFirst() const;
};

/// The candidate queues of one walk: one heap over all categories and one per category.
/// Communication gets half of the probe budget; the other categories share the rest.
struct PartitionCloneCandidateQueues {
    PartitionCloneCandidateHeap global;
    std::map<StorageCategoryID, PartitionCloneCandidateHeap> byCategory;

    /// Communication's share of `maxCount`: 1 for a budget of 1, else half.
    static std::int64_t communicationShare(std::int64_t maxCount) noexcept;
    /// The limit of a category's heap.
    static std::int64_t categoryLimit(StorageCategoryID category, std::int64_t maxCount) noexcept;

    /// Offers the candidate to the global heap and to its category's heap (`maxCount` above 0).
    void offer(const PartitionCloneCandidate& candidate, std::int64_t maxCount);
    /// Whether `offer` would keep a candidate of this category, bytes and path anywhere, so that
    /// the walk builds candidates only when they can matter.
    bool wouldKeep(StorageCategoryID category, std::int64_t bytes, std::string_view path,
                   std::int64_t maxCount) const;
    /// Up to `maxCount` candidates to probe, in the order chosen: communication's share first,
    /// then a quota of each other category in the order of their texts, then the best of the rest.
    /// No file is chosen twice.
    std::vector<PartitionCloneCandidate> select(std::int64_t maxCount) const;
};

/// What probing a batch of candidates found.
struct CloneProbeBatchResult {
    std::int64_t probedCount = 0;  ///< candidates reached before a stop
    std::vector<APFSSharedBlockObservation> observations{};
    FileSizeCalculator::FileIdentitySet probedIdentities{};
    std::int64_t blockingFailureCount = 0;
    std::int64_t accessDeniedFailureCount = 0;  ///< of those, EPERM or EACCES
    std::map<std::int32_t, std::int64_t> failureErrnoCounts{};
};

/// Probes the candidates best first with the URL probe. Before every 64th candidate (the first
/// included) a cancelled task or a passed deadline stops the batch; it never throws.
CloneProbeBatchResult probeCloneCandidates(std::vector<PartitionCloneCandidate> candidates,
                                           std::optional<FileSizeCalculator::Deadline> deadline);

/// Whether a shared answer shows a file whose blocks all belong to a clone family: the only
/// answers the walks record.
bool isObservableClone(const FileSizeCalculator::APFSCloneMetadata& metadata) noexcept;

}  // namespace pelko
