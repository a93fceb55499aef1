// FileSizeCalculator's partitioned tree walk: bytes by category and by bucket in one walk, with the
// caller's error policy and clone evidence gathered during or after it.
#include "system/measurement/PartitionedFileSizeCalculationResult.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/TaskPool.hpp"
#include "system/measurement/detail/PartitionCloneCandidates.hpp"
#include "system/measurement/detail/PartitionWalkSteps.hpp"
#include "system/measurement/detail/SizeWalkLoop.hpp"
#include "system/measurement/PelkoSystemError.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <tuple>
#include <unistd.h>

namespace pelko {

namespace partition {

// A path holding a NUL byte is rejected before resolving. The path is then resolved through its
// symlinks and standardized, and either failure throws fileSizeUnavailable for url.
std::string resolvedWalkRoot(const URL& url) {
    if (url.path().find('\0') != std::string::npos) throw PelkoSystemError::fileSizeUnavailable(url);
    auto resolved = fs::resolveSymlinks(url.path());
    if (!resolved) throw PelkoSystemError::fileSizeUnavailable(url);
    return fs::standardizePath(*resolved);
}

PreparedRoot prepareRoot(const URL& url, const std::vector<std::string>& excluding) {
    return prepareResolvedRoot(resolvedWalkRoot(url), excluding);
}

// Keeps only the exclusions relevant to this root, in normalized form. It marks the root excluded
// when the root itself falls under one, and walkPartitioned then returns an empty result without
// walking.
PreparedRoot prepareResolvedRoot(std::string_view resolvedPath, const std::vector<std::string>& excluding) {
    PreparedRoot root;
    root.path = fs::standardizePath(resolvedPath);
    root.exclusions = normalizedExclusions(relevantExclusions(excluding, root.path));
    root.isExcluded = isExcluded(root.path, root.exclusions);
    return root;
}

}  // namespace partition

namespace {

using Probe = FileSizeCalculator::APFSCloneMetadataProbeResult;
using Identity = FileSizeCalculator::FileIdentity;
using IdentityProbe = FileSizeCalculator::FileIdentityProbeResult;

// Categories index the arrays below by their numeric value.
constexpr std::size_t kCategoryCount = allCases<StorageCategoryID>().size();

// A waiting thread is given part of a folder only when that part outweighs the hand-over.
constexpr std::size_t kEntriesWorthSharing = 128;

/// Bytes per category, with the categories that were touched (a file of 0 bytes still shows).
struct CategoryTotals {
    std::array<SizeInfo, kCategoryCount> sizes{};
    std::array<bool, kCategoryCount> present{};

    // present is set even when both sizes are 0, so a zero-byte file's category still appears in
    // toMap.
    void add(StorageCategoryID category, std::int64_t allocated, std::int64_t logical) {
        const auto index = static_cast<std::size_t>(category);
        sizes[index].allocatedBytes = satAdd(sizes[index].allocatedBytes, allocated);
        sizes[index].logicalBytes = satAdd(sizes[index].logicalBytes, logical);
        present[index] = true;
    }
    // Only categories present in other are added, so merging never makes an untouched category
    // appear.
    void add(const CategoryTotals& other) {
        for (std::size_t i = 0; i < kCategoryCount; ++i) {
            if (other.present[i]) add(static_cast<StorageCategoryID>(i), other.sizes[i].allocatedBytes, other.sizes[i].logicalBytes);
        }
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
    // Returns the id's index into totals_, creating a zeroed entry for a new id. Each lookup that
    // misses the recent slots writes the id into the next slot in turn. Up to four alternating
    // buckets therefore keep answering from the slots.
    std::size_t intern(std::string_view id) {
        // A folder's files mostly share a few buckets (their primary one, a document bucket per
        // file type): those interned lately answer without a hash.
        for (const auto& recent : recent_) {
            if (recent.valid && recent.id == id) return recent.index;
        }
        auto found = index_.find(id);
        // A new id takes the next index, which is the current size of totals_.
        std::size_t index = totals_.size();
        if (found != index_.end()) {
            index = found->second;
        } else {
            index_.emplace(std::string(id), index);
            totals_.emplace_back();
        }
        Recent& slot = recent_[nextRecent_];
        nextRecent_ = (nextRecent_ + 1) % recent_.size();
        slot.id.assign(id);
        slot.index = index;
        slot.valid = true;
        return index;
    }
    // Each call counts one file for the bucket. A file in several buckets is counted once in each
    // of them.
    void add(std::size_t bucket, StorageCategoryID category, std::int64_t allocated, std::int64_t logical) {
        totals_[bucket].sizes.add(category, allocated, logical);
        ++totals_[bucket].fileCount;
    }
    /// Adds another thread's table.
    void add(const BucketTable& other) {
        // Each of other's ids is interned into this table, because the two tables may number the
        // same id differently.
        for (const auto& [id, index] : other.index_) {
            auto& totals = totals_[intern(id)];
            totals.sizes.add(other.totals_[index].sizes);
            totals.fileCount += other.totals_[index].fileCount;
        }
    }
    // emplace leaves any entry result already holds for the same id untouched.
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
    struct Recent {
        std::string id;
        std::size_t index = 0;
        bool valid = false;
    };
    std::array<Recent, 4> recent_;  ///< identifiers interned lately, replaced in turn
    std::size_t nextRecent_ = 0;
};

// Chooses which counters an error adds to: the walk's own (fts) or the clone probes'.
enum class Origin { fts, clone };

bool isAccessDenied(int errorNumber) { return errorNumber == EPERM || errorNumber == EACCES; }

/// What probing a file for clone facts adds to the walk's figures.
struct ProbeOutcome {
    // Kept apart from the figures so that a probe made on a walk thread can wait in a LinkVisit
    // until merge decides whether it counts.
    std::optional<APFSSharedBlockObservation> observation;
    std::optional<int> failureErrorNumber;  ///< a failure that counts against the walk
    std::optional<PartitionEnumerationErrorDisposition> gap;
};

/// A multiply-linked file met by one thread of a walk on several: which of its links counts is
/// settled after the walk, as the link the walk in order meets first.
struct LinkVisit {
    Identity identity;
    std::string path;
    StorageCategoryID category = StorageCategoryID::other;
    std::int64_t allocated = 0;
    std::int64_t logical = 0;
    // Holds the further buckets plus the primary bucket when it is not among them, matching what
    // countFile counts directly.
    std::vector<std::string> buckets;
    // Made on the thread that met the link. It is applied only if this link wins in merge.
    std::optional<ProbeOutcome> probe;
};

/// The threads of one walk on several: the folders split off for another thread, and the stop.
/// A thread that runs out of folders waits for a split, and the walk is over when none is left
/// and no thread walks.
class WalkShare {
public:
    // A walker positioned on a split-off part, with copies of the splitting thread's category
    // stack and filter at that point.
    struct Item {
        fs::TreeWalker walker;
        partition::CategoryStack stack;
        partition::EntryFilter filter;
    };

    explicit WalkShare(Item first) { queue_.push_back(std::move(first)); }

    /// Whether a thread waits for a folder that no split has given it yet.
    bool wantsWork() const noexcept { return wanted_.load(std::memory_order_relaxed) > 0; }
    // Read with relaxed order; the walk handlers poll it on each entry.
    bool halted() const noexcept { return halted_.load(std::memory_order_relaxed); }

    // notify_one wakes one waiting thread to take the new item.
    void offer(Item item) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(item));
        updateWanted();
        ready_.notify_one();
    }

    /// The next folder for the calling thread, which is done with the one it had (if any); none
    /// when the walk is over or halted.
    std::optional<Item> next(bool hadOne) {
        std::unique_lock lock(mutex_);
        // busy_ counts threads holding an item. A thread returning its item lowers it, and a
        // thread that never got one never added to it.
        if (hadOne) --busy_;
        ++waiting_;
        updateWanted();
        // Wakes when the walk is halted, when an item is queued, or when no thread is busy. In the
        // last case no thread can split off more, so the walk is over.
        ready_.wait(lock, [this] { return halted() || !queue_.empty() || busy_ == 0; });
        --waiting_;
        if (halted() || queue_.empty()) {
            updateWanted();
            // notify_all lets the other waiters see the end too and return none.
            ready_.notify_all();
            return std::nullopt;
        }
        // Items are taken from the back, so the most recent split is walked first.
        std::optional<Item> item(std::move(queue_.back()));
        queue_.pop_back();
        ++busy_;
        updateWanted();
        return item;
    }

    /// Ends the walk for every thread: the folders not taken yet are left unwalked.
    void halt() {
        // The flag is stored before locking. Taking the mutex to notify means a thread that has
        // checked the predicate but not yet started waiting is still woken.
        halted_.store(true, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        ready_.notify_all();
    }

private:
    void updateWanted() {
        // Waiting threads minus queued items. A value above 0 means some waiter will find nothing,
        // and wantsWork reads exactly that. For example, 2 waiting and 1 queued gives 1.
        wanted_.store(waiting_ - static_cast<int>(queue_.size()), std::memory_order_relaxed);
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Item> queue_;
    int busy_ = 0;
    int waiting_ = 0;
    std::atomic<int> wanted_{0};
    std::atomic<bool> halted_{false};
};

/// One thread's part of a walk: all of it on one thread, or the folders it took on several.
class PartitionedWalk {
public:
    // options, seenHardlinks, rootPath and exclusions are held by reference and must outlive the
    // walk. share is null for a walk on one thread.
    PartitionedWalk(const FileSizeCalculator::PartitionedWalkOptions& options, PartitionWalkClassifiers classifiers,
                    FileSizeCalculator::FileIdentitySet& seenHardlinks, const std::string& rootPath,
                    const ExclusionSet& exclusions, WalkShare* share = nullptr)
        : options_(options),
          classify_(std::move(classifiers)),
          seenHardlinks_(seenHardlinks),
          rootPath_(rootPath),
          exclusions_(exclusions),
          share_(share) {}

    /// The whole walk on the calling thread.
    PartitionedFileSizeCalculationResult run(fs::TreeWalker& walker) {
        partition::EntryFilter filter(options_.includeHidden, exclusions_);
        walk(walker, filter);
        return finish();
    }

    /// Walks the folders the share hands out until the walk is over.
    void runShared() {
        // hadOne tells next whether this thread is returning an item. It stays false only for the
        // first call.
        bool hadOne = false;
        try {
            while (auto item = share_->next(hadOne)) {
                hadOne = true;
                stack_ = std::move(item->stack);
                walk(item->walker, item->filter);
            }
        } catch (const platform::CancellationError&) {
            // A cancelled walk ends the other threads' walks too, as any failure does.
            share_->halt();
            throw;
        } catch (...) {
            // Any other failure halts the share the same way before propagating.
            share_->halt();
            throw;
        }
    }

    /// Adds another thread's part, then counts each multiply-linked file at its first link in
    /// walk order and puts the clone observations in walk order.
    static PartitionedFileSizeCalculationResult merge(std::vector<PartitionedWalk>& parts) {
        // parts.front() absorbs every other part and produces the result.
        PartitionedWalk& all = parts.front();
        for (std::size_t i = 1; i < parts.size(); ++i) all.add(parts[i]);
        // Sorted by device and inode, then by walk order. Each file's links end up together, with
        // the first link in walk order leading.
        std::sort(all.linkVisits_.begin(), all.linkVisits_.end(), [](const LinkVisit& a, const LinkVisit& b) {
            if (a.identity != b.identity) {
                return std::tie(a.identity.device, a.identity.inode) < std::tie(b.identity.device, b.identity.inode);
            }
            return fs::precedesInWalkOrder(a.path, b.path);
        });
        for (auto& visit : all.linkVisits_) {
            // The leading link of each file wins. Later links, and files whose identity
            // seenHardlinks already held before the walk, fail the insert and are skipped together
            // with their probes.
            if (!all.seenHardlinks_.insert(visit.identity).second) continue;
            all.count(visit.category, visit.allocated, visit.logical, visit.buckets);
            if (visit.probe) all.applyProbe(std::move(*visit.probe), visit.path);
        }
        // observationPaths_ pairs one-to-one with cloneObservations. Sorting indexes by path and
        // moving the observations in that order puts them in walk order. stable_sort keeps equal
        // paths in the order the parts were added.
        std::vector<std::size_t> order(all.observationPaths_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&all](std::size_t a, std::size_t b) {
            return fs::precedesInWalkOrder(all.observationPaths_[a], all.observationPaths_[b]);
        });
        std::vector<APFSSharedBlockObservation> observations;
        observations.reserve(order.size());
        for (const std::size_t i : order) observations.push_back(std::move(all.result_.cloneObservations[i]));
        all.result_.cloneObservations = std::move(observations);
        return all.finish();
    }

private:
    void walk(fs::TreeWalker& walker, partition::EntryFilter& filter) {
        using partition::WalkStep;
        // Cleared for each item, because a pending split belongs to the walker it was made on.
        splitPending_ = false;
        // visitedEntryCount is passed by reference, so every entry the loop reads is counted in
        // this thread's result.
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
            filter, result_.visitedEntryCount,
            [&](const fs::TreeWalkEntry& entry) {
                // The error is counted first. A halt elsewhere then stops this walker.
                classifyErrorEntry(entry);
                return share_ && share_->halted() ? WalkStep::stop : WalkStep::next;
            },
            [&](const fs::TreeWalkEntry& entry) {
                if (share_ && share_->halted()) return WalkStep::stop;
                // After split hands off the folder just entered, the next post-order entry here is
                // that folder's own. The loop has already counted it, so it is uncounted once,
                // leaving a single post-order visit per folder.
                if (splitPending_ && entry.info == fs::TreeWalkInfo::directoryPostorder) {
                    // The thread that took the folder reports its post-order visit.
                    --result_.visitedEntryCount;
                    splitPending_ = false;
                }
                // The stack is updated before counting, so a file sees the category its folder
                // gave.
                stack_.visit(entry, classify_.inheritedCategoryForDirectory, classify_.filesOfFolder);
                if (entry.info == fs::TreeWalkInfo::file) countFile(entry);
                // Work is given away only while a thread waits. A folder just entered goes whole.
                // Otherwise, a folder with at least kEntriesWorthSharing entries left gives up its
                // later half.
                if (share_ && share_->wantsWork()) {
                    if (entry.info == fs::TreeWalkInfo::directory) {
                        split(walker, filter);
                    } else if (walker.entriesLeftInFolder() >= kEntriesWorthSharing) {
                        shareLaterEntries(walker, filter);
                    }
                }
                return WalkStep::next;
            });
        switch (outcome.end) {
            // The budget only flags the result. walksOnThreads keeps any budgeted walk on one
            // thread.
            case partition::SizeWalkEnd::budget: result_.wasBudgetLimited = true; break;
            case partition::SizeWalkEnd::deadline:
                result_.didReachDeadline = true;
                // A deadline on one thread stops the others as well.
                if (share_) share_->halt();
                break;
            case partition::SizeWalkEnd::finished:
                // A failed read is judged by the error policy like any entry error.
                if (outcome.readError != 0) {
                    classifyFailedRead(outcome.readError);
                    // A failed read ends the whole walk, as it does on one thread.
                    if (share_) share_->halt();
                }
                break;
            // A handler stop follows a halt, which the thread that halted has already accounted
            // for.
            case partition::SizeWalkEnd::stoppedByHandler: break;
        }
    }

    /// Hands the folder just entered to a waiting thread, with what it hands its contents.
    void split(fs::TreeWalker& walker, const partition::EntryFilter& filter) {
        auto other = walker.splitOff();
        // splitOff may give nothing, and then this thread walks the folder itself.
        if (!other) return;
        splitPending_ = true;
        // The copied stack and filter let the other thread classify the folder's contents as this
        // one would.
        share_->offer(WalkShare::Item{std::move(*other), stack_, filter});
    }

    /// Hands the later half of what is left of a big folder to a waiting thread, which goes on
    /// with what this one handed its contents.
    void shareLaterEntries(fs::TreeWalker& walker, const partition::EntryFilter& filter) {
        auto other = walker.splitOffLaterEntries();
        if (other) share_->offer(WalkShare::Item{std::move(*other), stack_, filter});
    }

    void countFile(const fs::TreeWalkEntry& entry) {
        // An entry without a stat is not counted at all.
        if (!entry.hasStat) return;
        const fs::FileStatus& status = entry.status;
        const Identity identity{status.device, status.inode};
        // On several threads, the first link in walk order is known only when all are done.
        const bool settledLater = share_ && status.linkCount >= 2;
        // On one thread, any link after the first of a multiply-linked file fails the insert and
        // is skipped. On several threads, nothing is inserted during the walk. Only identities
        // already in seenHardlinks are skipped, and each link is kept as a LinkVisit.
        if (settledLater ? seenHardlinks_.count(identity) != 0
                         : status.linkCount >= 2 && !seenHardlinks_.insert(identity).second) {
            return;
        }

        // Mostly the folder has said what its files share; else each file is asked by its path.
        const PartitionFolderFiles* shared = stack_.filesOf(entry);
        StorageCategoryID category;
        if (shared) {
            category = shared->category;
        } else {
            const auto inherited = stack_.top();
            category = inherited ? *inherited : classify_.categoryForPath(entry.path);
        }
        // Sizes are clamped into int64 before counting.
        const std::int64_t allocated = clampToInt64(status.allocatedSize);
        const std::int64_t logical = clampToInt64(status.size);

        const BucketIDList* further = &additional_;
        // The folder's bucket list is used unless its buckets depend on each file's name. In that
        // case the file is asked by its path.
        if (shared && !shared->bucketsByName) {
            further = &shared->buckets;
        } else {
            // additional_ is cleared before each ask. It is sorted with duplicates removed, so
            // iteration sees each id once.
            additional_.clear();
            if (classify_.additionalBucketIDsForPath) {
                classify_.additionalBucketIDsForPath(entry.path, category, additional_);
                additional_.sortUnique();
            }
        }
        const BucketIDList& additional = *further;
        // The primary bucket is the folder's own if it has one, else whatever bucketForPath gives.
        // It may be absent.
        std::optional<std::string_view> primary;
        if (shared) {
            primary = shared->bucket;
        } else if (classify_.bucketForPath) {
            primary = classify_.bucketForPath(entry.path);
        }

        if (settledLater) {
            // Path and buckets are copied, because the entry does not outlive this call.
            LinkVisit visit{identity, std::string(entry.path), category, allocated, logical, additional.toVector(), {}};
            if (primary && !additional.contains(*primary)) visit.buckets.emplace_back(*primary);
            // The probe runs now, on this thread, but its outcome is applied in merge only if this
            // link wins.
            if (options_.collectExhaustiveCloneEvidence && status.allocatedSize >= 1) {
                visit.probe = probe(entry, identity, category, allocated, additional);
            }
            linkVisits_.push_back(std::move(visit));
            return;
        }

        categories_.add(category, allocated, logical);
        for (const auto& id : additional) buckets_.add(buckets_.intern(id), category, allocated, logical);
        // The primary bucket is added only when it is not already among the further ones, so a
        // file counts once per bucket.
        if (primary && !additional.contains(*primary)) {
            buckets_.add(buckets_.intern(*primary), category, allocated, logical);
        }

        if (options_.collectExhaustiveCloneEvidence) {
            // Exhaustive evidence probes every counted file with at least one allocated byte.
            if (status.allocatedSize >= 1) applyProbe(probe(entry, identity, category, allocated, additional), entry.path);
        } else if (options_.maxCloneProbeCount > 0 && options_.cloneProbeThresholdBytes &&
                   allocated >= *options_.cloneProbeThresholdBytes &&
                   candidates_.wouldKeep(category, allocated, entry.path, options_.maxCloneProbeCount)) {
            // Otherwise a file at or over the threshold is offered only when the queues would keep
            // it. That test comes first, so no candidate is built for a file that would be
            // dropped.
            candidates_.offer(PartitionCloneCandidate{std::string(entry.path), identity, category,
                                                      additional.toVector(), allocated},
                              options_.maxCloneProbeCount);
        }
    }

    // Counts a winning link's sizes during merge. Its bucket list already includes the primary
    // bucket.
    void count(StorageCategoryID category, std::int64_t allocated, std::int64_t logical,
               const std::vector<std::string>& buckets) {
        categories_.add(category, allocated, logical);
        for (const auto& id : buckets) buckets_.add(buckets_.intern(id), category, allocated, logical);
    }

    ProbeOutcome probe(const fs::TreeWalkEntry& entry, const Identity& identity, StorageCategoryID category,
                       std::int64_t allocated, const BucketIDList& observationBuckets) const {
        Probe answer;
        // Stays VanishedOrChanged unless the identity is actually probed, which leaves sameFile
        // false.
        IdentityProbe identityAnswer{IdentityProbe::VanishedOrChanged{}};
        auto needsIdentity = [](const Probe& probe) {
            return std::holds_alternative<Probe::Shared>(probe.value) || std::holds_alternative<Probe::Failure>(probe.value);
        };
        // A caller's probe works by URL and may bring its own identity probe. Without one, the
        // path probe is given the walk entry itself.
        if (options_.cloneMetadataProbe) {
            const URL url = URL::file(entry.path);
            answer = options_.cloneMetadataProbe(url);
            // Identity is asked only for Shared or Failure answers, the two whose meaning depends
            // on the file still being the one walked.
            if (needsIdentity(answer)) {
                identityAnswer = options_.fileIdentityProbe ? options_.fileIdentityProbe(url)
                                                            : FileSizeCalculator::fileIdentityProbe(url);
            }
        } else {
            answer = FileSizeCalculator::apfsCloneMetadataPathProbe(entry);
            if (needsIdentity(answer)) identityAnswer = FileSizeCalculator::fileIdentityProbe(URL::file(entry.path));
        }

        ProbeOutcome outcome;
        const auto* present = std::get_if<IdentityProbe::Present>(&identityAnswer.value);
        const bool sameFile = present && present->identity == identity;
        if (const auto* shared = std::get_if<Probe::Shared>(&answer.value)) {
            if (sameFile && isObservableClone(shared->metadata)) {
                outcome.observation.emplace(identity.device, identity.inode, shared->metadata.cloneID, category, allocated,
                                            observationBuckets.toVector());
            }
        } else if (const auto* failure = std::get_if<Probe::Failure>(&answer.value)) {
            // A file replaced since the walk read it is not this file's failure.
            const bool identityFailed = std::holds_alternative<IdentityProbe::Failure>(identityAnswer.value);
            // Only a vanished or changed file drops the failure. An identity that could not be
            // read keeps it.
            if (identityFailed || sameFile) outcome.failureErrorNumber = failure->errorNumber;
        } else if (const auto* gap = std::get_if<Probe::SystemDataGap>(&answer.value)) {
            // A system-data gap carries its bucket IDs whatever the identity.
            outcome.gap = PartitionEnumerationErrorDisposition::systemDataGap(gap->bucketIDs);
        }
        return outcome;
    }

    void applyProbe(ProbeOutcome outcome, std::string_view path) {
        // Every applied probe counts, whatever it found.
        ++result_.cloneProbeCount;
        if (outcome.observation) {
            result_.cloneObservations.push_back(std::move(*outcome.observation));
            // Each observation's path is stored alongside it for merge's ordering.
            observationPaths_.emplace_back(path);
        }
        if (outcome.failureErrorNumber) {
            ++result_.cloneProbeFailureErrnoCounts[*outcome.failureErrorNumber];
            // Every probe failure is blocking and counted as clone origin.
            apply(PartitionEnumerationErrorDisposition::blocking(), *outcome.failureErrorNumber, Origin::clone);
        }
        // A gap carries errno 0, so it never counts as an access denial.
        if (outcome.gap) apply(*outcome.gap, 0, Origin::clone);
    }

    void classifyErrorEntry(const fs::TreeWalkEntry& entry) {
        const int error = entry.errorNumber;
        const bool isRoot = entry.level == 0;
        bool boundary = false;
        // The mode boundary is checked only for an access denial on a non-root entry that could
        // not be stat'ed or read as a folder.
        if (!isRoot &&
            (entry.info == fs::TreeWalkInfo::noStat || entry.info == fs::TreeWalkInfo::unreadableDirectory) &&
            isAccessDenied(error)) {
            // Group IDs are read at the first such denial and reused for the rest of this thread's
            // walk.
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
        // A path is recorded only when it lies behind a protecting folder and the policy judged
        // the error blocking.
        if (boundary && std::holds_alternative<PartitionEnumerationErrorDisposition::Blocking>(disposition.value)) {
            protectedPaths_.insert(std::string(entry.path));
        }
        apply(disposition, error, Origin::fts);
    }

    void classifyFailedRead(int error) {
        // A failed read has no path and is never the root. It inherits the category on top of the
        // stack.
        const PartitionEnumerationErrorContext context{
            .path = std::nullopt,
            .errorNumber = error,
            .isRoot = false,
            .inheritedCategory = stack_.top(),
        };
        apply(judge(context), error, Origin::fts);
    }

    // Uses the caller's policy when one is given, else the default.
    PartitionEnumerationErrorDisposition judge(const PartitionEnumerationErrorContext& context) const {
        return classify_.enumerationErrorDisposition
                   ? classify_.enumerationErrorDisposition(context)
                   : FileSizeCalculator::defaultPartitionEnumerationErrorDisposition(context);
    }

    void apply(const PartitionEnumerationErrorDisposition& disposition, int error, Origin origin) {
        using Disposition = PartitionEnumerationErrorDisposition;
        // Each blocking error raises the suppressed and overall counts plus its origin's count. An
        // access denial also raises both access-denied counts.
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

    /// Adds another thread's figures to this one's.
    void add(PartitionedWalk& other) {
        // Sums every counter, ORs the stop flags and merges the sets and lists.
        // cloneProbeIdentities is not merged, because only finish fills it.
        auto& to = result_;
        auto& from = other.result_;
        for (auto [total, part] : {std::pair{&to.suppressedErrorCount, from.suppressedErrorCount},
                                   std::pair{&to.visitedEntryCount, from.visitedEntryCount},
                                   std::pair{&to.cloneProbeCount, from.cloneProbeCount},
                                   std::pair{&to.blockingErrorCount, from.blockingErrorCount},
                                   std::pair{&to.blockingAccessDeniedErrorCount, from.blockingAccessDeniedErrorCount},
                                   std::pair{&to.systemDataGapCount, from.systemDataGapCount},
                                   std::pair{&to.ftsBlockingErrorCount, from.ftsBlockingErrorCount},
                                   std::pair{&to.ftsBlockingAccessDeniedErrorCount, from.ftsBlockingAccessDeniedErrorCount},
                                   std::pair{&to.ftsSystemDataGapCount, from.ftsSystemDataGapCount},
                                   std::pair{&to.cloneProbeBlockingErrorCount, from.cloneProbeBlockingErrorCount},
                                   std::pair{&to.cloneProbeBlockingAccessDeniedErrorCount,
                                             from.cloneProbeBlockingAccessDeniedErrorCount},
                                   std::pair{&to.cloneProbeSystemDataGapCount, from.cloneProbeSystemDataGapCount}}) {
            *total += part;
        }
        to.wasBudgetLimited = to.wasBudgetLimited || from.wasBudgetLimited;
        to.didReachDeadline = to.didReachDeadline || from.didReachDeadline;
        for (const auto& [error, count] : from.cloneProbeFailureErrnoCounts) to.cloneProbeFailureErrnoCounts[error] += count;
        to.incompleteBucketIDs.insert(from.incompleteBucketIDs.begin(), from.incompleteBucketIDs.end());
        // Observations and their paths are appended together, keeping the pairing merge relies on.
        std::move(from.cloneObservations.begin(), from.cloneObservations.end(), std::back_inserter(to.cloneObservations));
        std::move(other.observationPaths_.begin(), other.observationPaths_.end(), std::back_inserter(observationPaths_));
        categories_.add(other.categories_);
        buckets_.add(other.buckets_);
        protectedPaths_.insert(other.protectedPaths_.begin(), other.protectedPaths_.end());
        // Link visits are only gathered here. merge settles them after all parts are added.
        std::move(other.linkVisits_.begin(), other.linkVisits_.end(), std::back_inserter(linkVisits_));
    }

    // Probes the selected candidates after the walk and adds the batch's figures. System-data gaps
    // are not produced by this pass.
    void probeDeferredCandidates() {
        auto selection = candidates_.select(options_.maxCloneProbeCount);
        auto batch = probeCloneCandidates(std::move(selection),
                                          options_.cloneProbeDeadline ? options_.cloneProbeDeadline : options_.deadline);
        result_.cloneProbeCount += batch.probedCount;
        for (auto& observation : batch.observations) result_.cloneObservations.push_back(std::move(observation));
        // Replaces the identities rather than adding to them, since only this pass fills them.
        result_.cloneProbeIdentities = std::move(batch.probedIdentities);
        // Each failure is blocking and is added to the suppressed, overall and clone-probe totals
        // alike.
        result_.suppressedErrorCount += batch.blockingFailureCount;
        result_.blockingErrorCount += batch.blockingFailureCount;
        result_.cloneProbeBlockingErrorCount += batch.blockingFailureCount;
        result_.blockingAccessDeniedErrorCount += batch.accessDeniedFailureCount;
        result_.cloneProbeBlockingAccessDeniedErrorCount += batch.accessDeniedFailureCount;
        for (const auto& [error, count] : batch.failureErrnoCounts) result_.cloneProbeFailureErrnoCounts[error] += count;
    }

    PartitionedFileSizeCalculationResult finish() {
        // Exhaustive evidence was probed during the walk, so only the bounded mode has deferred
        // candidates.
        if (!options_.collectExhaustiveCloneEvidence) probeDeferredCandidates();
        result_.sizes = categories_.toMap();
        buckets_.store(result_);
        // The set gives the paths in ascending order and without duplicates.
        result_.ftsPOSIXModeProtectedBlockingAccessDeniedPaths.assign(protectedPaths_.begin(), protectedPaths_.end());
        // System-data gaps do not make the result incomplete.
        result_.isComplete = result_.blockingErrorCount == 0 && !result_.wasBudgetLimited && !result_.didReachDeadline;
        // result_ is moved out, so a walk can be finished only once.
        return std::move(result_);
    }

    const FileSizeCalculator::PartitionedWalkOptions& options_;
    PartitionWalkClassifiers classify_;
    FileSizeCalculator::FileIdentitySet& seenHardlinks_;
    const std::string& rootPath_;
    const ExclusionSet& exclusions_;
    // Null for a walk on one thread. Every share_ use checks it first.
    WalkShare* share_;

    PartitionedFileSizeCalculationResult result_;
    std::vector<std::string> observationPaths_;  ///< the path of each clone observation, for their order
    CategoryTotals categories_;
    BucketTable buckets_;
    BucketIDList additional_;  ///< a file's further buckets where asked by its path, reused from file to file
    partition::CategoryStack stack_;
    bool splitPending_ = false;  ///< the folder just handed to another thread awaits its post-order visit here
    std::set<std::string> protectedPaths_;
    std::optional<std::set<std::uint32_t>> groupIDs_;  ///< read at the first access denial
    // Filled only in the bounded probe mode, and kept per thread.
    PartitionCloneCandidateQueues candidates_;
    std::vector<LinkVisit> linkVisits_;  ///< multiply-linked files met on several threads, settled at the end
};

/// Whether a walk may go on several threads and still give the figures of the walk in order.
bool walksOnThreads(const FileSizeCalculator::PartitionedWalkOptions& options) {
    const bool defersProbes = !options.collectExhaustiveCloneEvidence && options.maxCloneProbeCount > 0 &&
                              options.cloneProbeThresholdBytes.has_value();
    // Threads need more than one thread and a classifier factory. A visit budget is counted per
    // thread, and add merges no candidate queues, so either of those keeps the walk on one thread.
    return options.walkThreadCount > 1 && options.classifiersForThread && !options.maxVisitedEntries && !defersProbes;
}

// Sizes and identities are all the walk reads of an entry.
constexpr fs::TreeWalkOptions partitionedWalkOptions{.comfollow = true, .xdev = true, .withoutDates = true};

/// The partitioned walk of a prepared root, by a walker the caller made for it (which reads nothing
/// before its first entry).
PartitionedFileSizeCalculationResult walkPartitioned(const partition::PreparedRoot& root, fs::Result<fs::TreeWalker> walker,
                                                     const URL& url, FileSizeCalculator::FileIdentitySet& seenHardlinks,
                                                     const FileSizeCalculator::PartitionedWalkOptions& options,
                                                     const std::function<StorageCategoryID(std::string_view path)>& categoryForPath);

}  // namespace

// Resolves url first. An excluded root yields an empty result before the walker is used.
PartitionedFileSizeCalculationResult FileSizeCalculator::posixPartitionedDirectorySizeResult(
    const URL& url, FileIdentitySet& seenHardlinks, const PartitionedWalkOptions& options,
    const std::function<StorageCategoryID(std::string_view path)>& categoryForPath) const {
    const auto root = partition::prepareRoot(url, options.excluding);
    return walkPartitioned(root, fs::TreeWalker::open(root.path, partitionedWalkOptions), url, seenHardlinks, options,
                           categoryForPath);
}

// The opened root's path is taken as already resolved. The URL built here only names the root in a
// thrown error.
PartitionedFileSizeCalculationResult FileSizeCalculator::posixPartitionedDirectorySizeResult(
    const fs::WalkRoot& opened, FileIdentitySet& seenHardlinks, const PartitionedWalkOptions& options,
    const std::function<StorageCategoryID(std::string_view path)>& categoryForPath) const {
    const auto root = partition::prepareResolvedRoot(opened.path(), options.excluding);
    return walkPartitioned(root, fs::TreeWalker::open(opened, partitionedWalkOptions),
                           URL(root.path, opened.status().isDirectory()), seenHardlinks, options, categoryForPath);
}

namespace {

PartitionedFileSizeCalculationResult walkPartitioned(const partition::PreparedRoot& root, fs::Result<fs::TreeWalker> walker,
                                                     const URL& url, FileSizeCalculator::FileIdentitySet& seenHardlinks,
                                                     const FileSizeCalculator::PartitionedWalkOptions& options,
                                                     const std::function<StorageCategoryID(std::string_view path)>& categoryForPath) {
    // An excluded root gives an empty result, which counts as complete.
    if (root.isExcluded) return PartitionedFileSizeCalculationResult{};
    // A walker that failed to open throws for the root.
    if (!walker) throw PelkoSystemError::fileSizeUnavailable(url);
    PartitionWalkClassifiers callers{
        .bucketForPath = options.bucketForPath,
        .additionalBucketIDsForPath = options.additionalBucketIDsForPath,
        .inheritedCategoryForDirectory = options.inheritedCategoryForDirectory,
        .enumerationErrorDisposition = options.enumerationErrorDisposition,
        .categoryForPath = categoryForPath,
        .filesOfFolder = options.filesOfFolder,
    };
    // On one thread, the caller's classifiers serve the whole walk.
    if (!walksOnThreads(options)) {
        PartitionedWalk walk(options, std::move(callers), seenHardlinks, root.path, root.exclusions);
        return walk.run(*walker);
    }

    // The share starts with the whole walker, an empty category stack and the root's filter.
    WalkShare share(WalkShare::Item{std::move(*walker), {}, partition::EntryFilter(options.includeHidden, root.exclusions)});
    std::vector<PartitionedWalk> parts;
    parts.reserve(options.walkThreadCount);
    // The first part uses the caller's classifiers. Every other part gets its own from
    // classifiersForThread.
    parts.emplace_back(options, std::move(callers), seenHardlinks, root.path, root.exclusions, &share);
    while (parts.size() < options.walkThreadCount) {
        parts.emplace_back(options, options.classifiersForThread(), seenHardlinks, root.path, root.exclusions, &share);
    }
    // Each part runs on its own task and takes items from the share until the walk is over or
    // halted.
    platform::TaskPool(parts.size()).run(parts.size(), [&parts](std::size_t index) { parts[index].runShared(); });
    // merge runs only after every task has returned.
    return PartitionedWalk::merge(parts);
}

}  // namespace

}  // namespace pelko
