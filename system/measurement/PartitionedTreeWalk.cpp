// FileSizeCalculator's partitioned tree walk: bytes by category and by bucket in one walk, with the
// caller's error policy and clone evidence gathered during or after it.
#include "system/measurement/PartitionedFileSizeCalculationResult.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/detail/PartitionCloneCandidates.hpp"
#include "system/measurement/detail/PartitionWalkSteps.hpp"
#include "system/measurement/detail/SizeWalkLoop.hpp"
#include "system/measurement/PelkoSystemError.hpp"

#include <algorithm>
#include <array>
#include <unistd.h>

namespace pelko {

namespace partition {

std::string resolvedWalkRoot(const URL& url) {
    if (url.path().find('\0') != std::string::npos) throw PelkoSystemError::fileSizeUnavailable(url);
    auto resolved = fs::resolveSymlinks(url.path());
    if (!resolved) throw PelkoSystemError::fileSizeUnavailable(url);
    return fs::standardizePath(*resolved);
}

PreparedRoot prepareRoot(const URL& url, const std::vector<std::string>& excluding) {
    PreparedRoot root;
    root.path = resolvedWalkRoot(url);
    root.exclusions = normalizedExclusions(relevantExclusions(excluding, root.path));
    root.isExcluded = isExcluded(root.path, root.exclusions);
    return root;
}

}  // namespace partition

namespace {

using Probe = FileSizeCalculator::APFSCloneMetadataProbeResult;
using Identity = FileSizeCalculator::FileIdentity;
using IdentityProbe = FileSizeCalculator::FileIdentityProbeResult;

constexpr std::size_t kCategoryCount = allCases<StorageCategoryID>().size();

/// Bytes per category, with the categories that were touched (a file of 0 bytes still shows).
struct CategoryTotals {
    std::array<SizeInfo, kCategoryCount> sizes{};
    std::array<bool, kCategoryCount> present{};

    void add(StorageCategoryID category, std::int64_t allocated, std::int64_t logical) {
        const auto index = static_cast<std::size_t>(category);
        sizes[index].allocatedBytes = satAdd(sizes[index].allocatedBytes, allocated);
        sizes[index].logicalBytes = satAdd(sizes[index].logicalBytes, logical);
        present[index] = true;
    }
    std::map<StorageCategoryID, SizeInfo> toMap() const {
        std::map<StorageCategoryID, SizeInfo> map;
        for (std::size_t i = 0; i < kCategoryCount; ++i) {
            if (present[i]) map.emplace(static_cast<StorageCategoryID>(i), sizes[i]);
        }
        return map;
    }
};

/// Bucket identifiers are interned once per walk, so that a file's bucket costs one lookup and
/// the totals live in a flat table until the walk ends.
class BucketTable {
public:
    std::size_t intern(std::string_view id) {
        // A folder's files mostly share their primary bucket: the last one answers without a hash.
        if (lastValid_ && id == last_) return lastIndex_;
        auto found = index_.find(id);
        std::size_t index = totals_.size();
        if (found != index_.end()) {
            index = found->second;
        } else {
            index_.emplace(std::string(id), index);
            totals_.emplace_back();
        }
        last_.assign(id);
        lastIndex_ = index;
        lastValid_ = true;
        return index;
    }
    void add(std::size_t bucket, StorageCategoryID category, std::int64_t allocated, std::int64_t logical) {
        totals_[bucket].sizes.add(category, allocated, logical);
        ++totals_[bucket].fileCount;
    }
    void store(PartitionedFileSizeCalculationResult& result) const {
        for (const auto& [id, index] : index_) {
            result.bucketCategorySizes.emplace(id, totals_[index].sizes.toMap());
            result.bucketFileCounts.emplace(id, totals_[index].fileCount);
        }
    }

private:
    struct Totals {
        CategoryTotals sizes;
        std::int64_t fileCount = 0;
    };
    std::unordered_map<std::string, std::size_t, TransparentStringHash, std::equal_to<>> index_;
    std::vector<Totals> totals_;
    std::string last_;  ///< the identifier interned last, and its index
    std::size_t lastIndex_ = 0;
    bool lastValid_ = false;
};

enum class Origin { fts, clone };

bool isAccessDenied(int errorNumber) { return errorNumber == EPERM || errorNumber == EACCES; }

class PartitionedWalk {
public:
    PartitionedWalk(const FileSizeCalculator::PartitionedWalkOptions& options,
                    const std::function<StorageCategoryID(std::string_view)>& categoryForPath,
                    FileSizeCalculator::FileIdentitySet& seenHardlinks, std::string rootPath, ExclusionSet exclusions)
        : options_(options),
          categoryForPath_(categoryForPath),
          seenHardlinks_(seenHardlinks),
          rootPath_(std::move(rootPath)),
          exclusions_(std::move(exclusions)) {}

    PartitionedFileSizeCalculationResult run(fs::TreeWalker& walker) {
        walk(walker);
        if (!options_.collectExhaustiveCloneEvidence) probeDeferredCandidates();
        return finish();
    }

private:
    void walk(fs::TreeWalker& walker) {
        using partition::WalkStep;
        const auto outcome = partition::runSizeWalk(
            walker,
            partition::SizeWalkRules{
                .budget = options_.maxVisitedEntries,
                .budgetTest = partition::BudgetTest::beforeRead,
                .deadline = options_.deadline,
                .includeHidden = options_.includeHidden,
                .exclusions = &exclusions_,
                // A hidden or excluded entry is no part of any category, failed or not.
                .order = partition::EntryTestOrder::filterFirst,
            },
            result_.visitedEntryCount,
            [&](const fs::TreeWalkEntry& entry) {
                classifyErrorEntry(entry);
                return WalkStep::next;
            },
            [&](const fs::TreeWalkEntry& entry) {
                stack_.visit(entry, options_.inheritedCategoryForDirectory);
                if (entry.info == fs::TreeWalkInfo::file) countFile(entry);
                return WalkStep::next;
            });
        switch (outcome.end) {
            case partition::SizeWalkEnd::budget: result_.wasBudgetLimited = true; break;
            case partition::SizeWalkEnd::deadline: result_.didReachDeadline = true; break;
            case partition::SizeWalkEnd::finished:
                if (outcome.readError != 0) classifyFailedRead(outcome.readError);
                break;
            case partition::SizeWalkEnd::stoppedByHandler: break;
        }
    }

    void countFile(const fs::TreeWalkEntry& entry) {
        if (!entry.hasStat) return;
        const fs::FileStatus& status = entry.status;
        const Identity identity{status.device, status.inode};
        if (status.linkCount >= 2 && !seenHardlinks_.insert(identity).second) return;

        const auto inherited = stack_.top();
        const StorageCategoryID category = inherited ? *inherited : categoryForPath_(entry.path);
        const std::int64_t allocated = clampToInt64(status.allocatedSize);
        const std::int64_t logical = clampToInt64(status.size);

        BucketIDList& additional = additional_;
        additional.clear();
        if (options_.additionalBucketIDsForPath) {
            options_.additionalBucketIDsForPath(entry.path, category, additional);
            additional.sortUnique();
        }
        std::optional<std::string_view> primary;
        if (options_.bucketForPath) primary = options_.bucketForPath(entry.path);

        categories_.add(category, allocated, logical);
        for (const auto& id : additional) buckets_.add(buckets_.intern(id), category, allocated, logical);
        if (primary && !additional.contains(*primary)) {
            buckets_.add(buckets_.intern(*primary), category, allocated, logical);
        }

        if (options_.collectExhaustiveCloneEvidence) {
            if (status.allocatedSize >= 1) probeNow(entry, identity, category, allocated, additional);
        } else if (options_.maxCloneProbeCount > 0 && options_.cloneProbeThresholdBytes &&
                   allocated >= *options_.cloneProbeThresholdBytes &&
                   candidates_.wouldKeep(category, allocated, entry.path, options_.maxCloneProbeCount)) {
            candidates_.offer(PartitionCloneCandidate{std::string(entry.path), identity, category,
                                                      additional.toVector(), allocated},
                              options_.maxCloneProbeCount);
        }
    }

    void probeNow(const fs::TreeWalkEntry& entry, const Identity& identity, StorageCategoryID category,
                  std::int64_t allocated, const BucketIDList& observationBuckets) {
        ++result_.cloneProbeCount;
        Probe answer;
        IdentityProbe identityAnswer{IdentityProbe::VanishedOrChanged{}};
        auto needsIdentity = [](const Probe& probe) {
            return std::holds_alternative<Probe::Shared>(probe.value) || std::holds_alternative<Probe::Failure>(probe.value);
        };
        if (options_.cloneMetadataProbe) {
            const URL url = URL::file(entry.path);
            answer = options_.cloneMetadataProbe(url);
            if (needsIdentity(answer)) {
                identityAnswer = options_.fileIdentityProbe ? options_.fileIdentityProbe(url)
                                                            : FileSizeCalculator::fileIdentityProbe(url);
            }
        } else {
            answer = FileSizeCalculator::apfsCloneMetadataPathProbe(entry);
            if (needsIdentity(answer)) identityAnswer = FileSizeCalculator::fileIdentityProbe(URL::file(entry.path));
        }

        const auto* present = std::get_if<IdentityProbe::Present>(&identityAnswer.value);
        const bool sameFile = present && present->identity == identity;
        if (const auto* shared = std::get_if<Probe::Shared>(&answer.value)) {
            if (sameFile && isObservableClone(shared->metadata)) {
                result_.cloneObservations.emplace_back(identity.device, identity.inode, shared->metadata.cloneID,
                                                       category, allocated, observationBuckets.toVector());
            }
        } else if (const auto* failure = std::get_if<Probe::Failure>(&answer.value)) {
            // A file replaced since the walk read it is not this file's failure.
            const bool identityFailed = std::holds_alternative<IdentityProbe::Failure>(identityAnswer.value);
            if (identityFailed || sameFile) {
                ++result_.cloneProbeFailureErrnoCounts[failure->errorNumber];
                apply(PartitionEnumerationErrorDisposition::blocking(), failure->errorNumber, Origin::clone);
            }
        } else if (const auto* gap = std::get_if<Probe::SystemDataGap>(&answer.value)) {
            apply(PartitionEnumerationErrorDisposition::systemDataGap(gap->bucketIDs), 0, Origin::clone);
        }
    }

    void classifyErrorEntry(const fs::TreeWalkEntry& entry) {
        const int error = entry.errorNumber;
        const bool isRoot = entry.level == 0;
        bool boundary = false;
        if (!isRoot &&
            (entry.info == fs::TreeWalkInfo::noStat || entry.info == fs::TreeWalkInfo::unreadableDirectory) &&
            isAccessDenied(error)) {
            if (!groupIDs_) groupIDs_ = FileSizeCalculator::effectiveGroupIDs();
            boundary = FileSizeCalculator::hasPOSIXModeProtectedDirectoryBoundary(
                entry.path, rootPath_, static_cast<std::uint32_t>(::geteuid()), *groupIDs_);
        }
        const PartitionEnumerationErrorContext context{
            .path = std::string(entry.path),
            .errorNumber = error,
            .isRoot = isRoot,
            .inheritedCategory = stack_.top(),
            .effectiveCategory = std::nullopt,
            .hasPOSIXModeProtectedDirectoryBoundary = boundary,
        };
        const auto disposition = judge(context);
        if (boundary && std::holds_alternative<PartitionEnumerationErrorDisposition::Blocking>(disposition.value)) {
            protectedPaths_.insert(std::string(entry.path));
        }
        apply(disposition, error, Origin::fts);
    }

    void classifyFailedRead(int error) {
        const PartitionEnumerationErrorContext context{
            .path = std::nullopt,
            .errorNumber = error,
            .isRoot = false,
            .inheritedCategory = stack_.top(),
        };
        apply(judge(context), error, Origin::fts);
    }

    PartitionEnumerationErrorDisposition judge(const PartitionEnumerationErrorContext& context) const {
        return options_.enumerationErrorDisposition
                   ? options_.enumerationErrorDisposition(context)
                   : FileSizeCalculator::defaultPartitionEnumerationErrorDisposition(context);
    }

    void apply(const PartitionEnumerationErrorDisposition& disposition, int error, Origin origin) {
        using Disposition = PartitionEnumerationErrorDisposition;
        if (std::holds_alternative<Disposition::Blocking>(disposition.value)) {
            ++result_.suppressedErrorCount;
            ++result_.blockingErrorCount;
            ++(origin == Origin::fts ? result_.ftsBlockingErrorCount : result_.cloneProbeBlockingErrorCount);
            if (isAccessDenied(error)) {
                ++result_.blockingAccessDeniedErrorCount;
                ++(origin == Origin::fts ? result_.ftsBlockingAccessDeniedErrorCount
                                         : result_.cloneProbeBlockingAccessDeniedErrorCount);
            }
        } else if (const auto* gap = std::get_if<Disposition::SystemDataGap>(&disposition.value)) {
            ++result_.suppressedErrorCount;
            ++result_.systemDataGapCount;
            ++(origin == Origin::fts ? result_.ftsSystemDataGapCount : result_.cloneProbeSystemDataGapCount);
            result_.incompleteBucketIDs.insert(gap->bucketIDs.begin(), gap->bucketIDs.end());
        }
    }

    void probeDeferredCandidates() {
        auto selection = candidates_.select(options_.maxCloneProbeCount);
        auto batch = probeCloneCandidates(std::move(selection),
                                          options_.cloneProbeDeadline ? options_.cloneProbeDeadline : options_.deadline);
        result_.cloneProbeCount += batch.probedCount;
        for (auto& observation : batch.observations) result_.cloneObservations.push_back(std::move(observation));
        result_.cloneProbeIdentities = std::move(batch.probedIdentities);
        result_.suppressedErrorCount += batch.blockingFailureCount;
        result_.blockingErrorCount += batch.blockingFailureCount;
        result_.cloneProbeBlockingErrorCount += batch.blockingFailureCount;
        result_.blockingAccessDeniedErrorCount += batch.accessDeniedFailureCount;
        result_.cloneProbeBlockingAccessDeniedErrorCount += batch.accessDeniedFailureCount;
        for (const auto& [error, count] : batch.failureErrnoCounts) result_.cloneProbeFailureErrnoCounts[error] += count;
    }

    PartitionedFileSizeCalculationResult finish() {
        result_.sizes = categories_.toMap();
        buckets_.store(result_);
        result_.ftsPOSIXModeProtectedBlockingAccessDeniedPaths.assign(protectedPaths_.begin(), protectedPaths_.end());
        result_.isComplete = result_.blockingErrorCount == 0 && !result_.wasBudgetLimited && !result_.didReachDeadline;
        return std::move(result_);
    }

    const FileSizeCalculator::PartitionedWalkOptions& options_;
    const std::function<StorageCategoryID(std::string_view)>& categoryForPath_;
    FileSizeCalculator::FileIdentitySet& seenHardlinks_;
    const std::string rootPath_;
    const ExclusionSet exclusions_;

    PartitionedFileSizeCalculationResult result_;
    CategoryTotals categories_;
    BucketTable buckets_;
    BucketIDList additional_;  ///< the current file's further buckets, reused from file to file
    partition::CategoryStack stack_;
    std::set<std::string> protectedPaths_;
    std::optional<std::set<std::uint32_t>> groupIDs_;  ///< read at the first access denial
    PartitionCloneCandidateQueues candidates_;
};

}  // namespace

PartitionedFileSizeCalculationResult FileSizeCalculator::posixPartitionedDirectorySizeResult(
    const URL& url, FileIdentitySet& seenHardlinks, const PartitionedWalkOptions& options,
    const std::function<StorageCategoryID(std::string_view path)>& categoryForPath) const {
    auto root = partition::prepareRoot(url, options.excluding);
    if (root.isExcluded) return PartitionedFileSizeCalculationResult{};
    auto walker = fs::TreeWalker::open(root.path, fs::TreeWalkOptions{.comfollow = true, .xdev = true});
    if (!walker) throw PelkoSystemError::fileSizeUnavailable(url);
    PartitionedWalk walk(options, categoryForPath, seenHardlinks, std::move(root.path), std::move(root.exclusions));
    return walk.run(*walker);
}

}  // namespace pelko
