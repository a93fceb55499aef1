// FileSizeCalculator's item measurement and its walks through the directory enumerator.
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/RethrowIfCancelled.hpp"
#include "system/measurement/detail/ExclusionSet.hpp"
#include "system/measurement/PelkoSystemError.hpp"

namespace pelko {

namespace {

// Cancellation is checked on every 2048th entry of an unexcluded walk. The count is incremented
// before checkCancellation runs, so the first check comes at entry 2048, not entry 1.
constexpr std::int64_t kCancellationInterval = 2048;
// Walks that also test each entry against exclusions check cancellation four times as often, on
// every 512th entry.
constexpr std::int64_t kExcludingCancellationInterval = 512;

// Builds a result that carries only the size. Every other field keeps the default of
// FileSizeCalculationResult.
FileSizeCalculationResult completeResult(SizeInfo size) {
    FileSizeCalculationResult result;
    result.size = size;
    return result;
}

/// Running totals of one walk.
struct Totals {
    std::int64_t allocated = 0;
    std::int64_t logical = 0;
    std::int64_t errors = 0;
    // Holds the device and inode pairs of the multiply-linked files counted so far. It only grows,
    // so one Totals serves exactly one walk.
    FileSizeCalculator::FileIdentitySet seen;

    void add(const SizeInfo& size) {
        allocated = satAdd(allocated, size.allocatedBytes);
        logical = satAdd(logical, size.logicalBytes);
    }

    /// Whether a file counts: a multiply-linked file only the first time this walk meets it.
    bool isFirstSighting(const fs::FileStatus& status) {
        // A link count below 2 needs no lookup, which keeps the set to hard-linked files. For two
        // names of one file with linkCount 2, the first insert returns true and counts, and the
        // second returns false.
        if (status.linkCount < 2) return true;
        return seen.insert(FileSizeCalculator::FileIdentity{status.device, status.inode}).second;
    }

    // isComplete rests on errors alone, because these walks have no budget or deadline to stop
    // them early.
    FileSizeCalculationResult result() const {
        FileSizeCalculationResult result;
        result.size = SizeInfo{allocated, logical};
        result.suppressedErrorCount = errors;
        result.isComplete = errors == 0;
        return result;
    }
};

void checkCancellation(std::int64_t elements, std::int64_t interval) {
    // A CancellationError thrown here leaves the walk uncaught, and the totals gathered so far are
    // dropped.
    if (elements % interval == 0 && platform::isCurrentTaskCancelled()) throw platform::CancellationError();
}

/// The regular files below the folder, through the directory enumerator: links are not followed,
/// excluded entries (and the subtrees of excluded folders) are passed over, and a file with several
/// hard links counts once.
FileSizeCalculationResult enumeratorWalk(const URL& url, const ExclusionSet& exclusions,
                                         std::int64_t cancellationInterval,
                                         const FileSizeCalculator::SizeOptions& options) {
    Totals totals;
    // The enumerator skips hidden entries itself when includeHidden is false. It always descends
    // into package contents.
    fs::DirectoryEnumerator enumerator(url.path(), fs::DirectoryEnumeratorOptions{
                                                       .recursive = true,
                                                       .skipsHiddenFiles = !options.includeHidden,
                                                       .skipsPackageDescendants = false,
                                                       .errorHandler =
                                                           [&](const std::string&, const platform::Error&) {
                                                               ++totals.errors;
                                                               // Returning true keeps the enumeration going. A
                                                               // reported failure only marks the result incomplete.
                                                               return true;
                                                           },
                                                   });
    std::int64_t elements = 0;
    while (const auto* entry = enumerator.next()) {
        checkCancellation(++elements, cancellationInterval);
        auto status = enumerator.status();
        // An entry whose status cannot be read counts as an error and adds nothing.
        if (!status) {
            ++totals.errors;
            continue;
        }
        // A symbolic link adds nothing, whatever it points to.
        if (status->isSymbolicLink()) continue;
        if (isExcluded(entry->path, exclusions)) {
            // Excluding a directory cuts off its whole subtree, while an excluded file is simply
            // passed over.
            if (status->isDirectory()) enumerator.skipDescendants();
            continue;
        }
        // isFirstSighting records the file, so it is reached only for regular files that passed
        // the exclusion test. A hard link met first inside an excluded folder is never recorded
        // and still counts where it is met outside.
        if (!status->isRegularFile() || !totals.isFirstSighting(*status)) continue;
        // A file whose size cannot be derived is skipped without counting an error.
        if (auto size = FileSizeCalculator::sizeInfo(*status, false, options.countsLogicalAsAllocatedWhenMissing)) {
            totals.add(*size);
        }
    }
    return totals.result();
}

}  // namespace

FileSizeCalculationResult FileSizeCalculator::itemSizeResult(const URL& url, const SizeOptions& options) const {
    // A present, nonzero resource size is the answer. A missing or zero size falls back to lstat.
    // For example, a directory reporting {0,0} yields {0,0} when allowSlow is false and is
    // enumerated when it is true.
    auto size = resourceSize(url, options.includeCloudMetadata, options.countsLogicalAsAllocatedWhenMissing);
    if (size && *size != SizeInfo{0, 0}) return completeResult(*size);

    auto status = fs::lstat(url.path());
    // An lstat failure throws, even when resourceSize returned a zero size.
    if (!status) throw platform::ErrorException(status.error());
    if (status->isSymbolicLink()) return completeResult(SizeInfo{0, 0});
    if (status->isDirectory() && options.allowSlow) return enumeratingDirectorySizeResult(url, options);
    // Reached for a non-directory, or for a directory without allowSlow. Only a missing size
    // throws, and a zero size stands.
    if (!size) throw PelkoSystemError::fileSizeUnavailable(url);
    return completeResult(SizeInfo{0, 0});
}

SizeInfo FileSizeCalculator::itemSize(const URL& url, const SizeOptions& options) const {
    return itemSizeResult(url, options).size;
}

FileSizeCalculationResult FileSizeCalculator::enumeratingDirectorySizeResult(const URL& url,
                                                                             const SizeOptions& options) const {
    // An empty exclusion set with the coarser cancellation interval.
    return enumeratorWalk(url, ExclusionSet{}, kCancellationInterval, options);
}

SizeInfo FileSizeCalculator::enumeratingDirectorySize(const URL& url, const SizeOptions& options) const {
    return enumeratingDirectorySizeResult(url, options).size;
}

FileSizeCalculationResult FileSizeCalculator::enumeratingDirectorySizeResult(const URL& url,
                                                                             const std::vector<std::string>& excluding,
                                                                             const SizeOptions& options) const {
    // The exclusions are normalized once before the walk, which then uses the finer cancellation
    // interval.
    return enumeratorWalk(url, normalizedExclusions(excluding), kExcludingCancellationInterval, options);
}

SizeInfo FileSizeCalculator::enumeratingDirectorySize(const URL& url, const std::vector<std::string>& excluding,
                                                      const SizeOptions& options) const {
    return enumeratingDirectorySizeResult(url, excluding, options).size;
}

FileSizeCalculationResult FileSizeCalculator::itemSizeResult(const URL& url, const std::vector<URL>& excluding,
                                                             const SizeOptions& options) const {
    if (excluding.empty()) return itemSizeResult(url, options);
    const std::string rootPath = url.standardized().path();
    // Only exclusions at or below the root matter. If none do, the plain measurement is used.
    std::vector<std::string> relevant;
    for (const auto& excluded : excluding) {
        std::string path = excluded.standardized().path();
        if (fs::isSameOrDescendant(path, rootPath)) relevant.push_back(std::move(path));
    }
    if (relevant.empty()) return itemSizeResult(url, options);
    for (const auto& path : relevant) {
        // An excluded root measures {0,0} without touching the file system.
        if (path == rootPath) return completeResult(SizeInfo{0, 0});
    }

    auto status = fs::lstat(url.path());
    if (!status) throw platform::ErrorException(status.error());
    if (status->isSymbolicLink()) return completeResult(SizeInfo{0, 0});
    // A directory with allowSlow is walked with the exclusions applied directly, so nothing is
    // subtracted afterwards.
    if (status->isDirectory() && options.allowSlow) return enumeratingDirectorySizeResult(url, relevant, options);

    auto size = resourceSize(url, options.includeCloudMetadata, options.countsLogicalAsAllocatedWhenMissing);
    if (!size) {
        if (status->isDirectory()) throw PelkoSystemError::fileSizeUnavailable(url);
        // A file without a resource size is measured again without exclusions.
        return itemSizeResult(url, options);
    }
    // The item's own size less what the excluded paths below it hold; failures of those count nothing.
    SizeInfo remaining = *size;
    // Each relevant path is subtracted on its own. For example, an item of {100,90} with an
    // exclusion of {30,20} leaves {70,70}.
    for (const auto& path : relevant) {
        const URL excludedURL = URL::file(path);
        auto excludedSize =
            resourceSize(excludedURL, options.includeCloudMetadata, options.countsLogicalAsAllocatedWhenMissing);
        // A missing resource size falls back to a full itemSizeResult. Cancellation is rethrown,
        // and any other failure leaves that path uncounted.
        if (!excludedSize && options.allowSlow) {
            try {
                SizeOptions slow = options;
                slow.allowSlow = true;
                excludedSize = itemSizeResult(excludedURL, slow).size;
            } catch (...) {
                platform::rethrowIfCancelled();
            }
        }
        if (!excludedSize) continue;
        // The subtraction is plain, not saturating. The clamps below floor each figure at 0.
        remaining.allocatedBytes -= excludedSize->allocatedBytes;
        remaining.logicalBytes -= excludedSize->logicalBytes;
    }
    remaining.allocatedBytes = std::max<std::int64_t>(remaining.allocatedBytes, 0);
    remaining.logicalBytes = std::max<std::int64_t>(remaining.logicalBytes, 0);
    return completeResult(remaining);
}

SizeInfo FileSizeCalculator::itemSize(const URL& url, const std::vector<URL>& excluding,
                                      const SizeOptions& options) const {
    return itemSizeResult(url, excluding, options).size;
}

FileSizeCalculator::DirectorySizePairResult FileSizeCalculator::directorySizePairResult(
    const URL& url, const std::vector<std::string>& primaryExcluding,
    const std::vector<std::string>& secondaryExcluding, bool includeHidden, bool /*includeCloudMetadata*/) const {
    const std::string rootPath = url.standardized().path();
    // Both lists are narrowed to paths under the root and normalized once. Every entry is then
    // tested against each list.
    const ExclusionSet primarySet = normalizedExclusions(relevantExclusions(primaryExcluding, rootPath));
    const ExclusionSet secondarySet = normalizedExclusions(relevantExclusions(secondaryExcluding, rootPath));
    Totals primary;
    Totals secondary;
    // An error is charged only to the sides that do not exclude the failing path, so a failure
    // inside one side's excluded area leaves that side complete.
    auto countError = [&](std::string_view path) {
        if (!isExcluded(path, primarySet)) ++primary.errors;
        if (!isExcluded(path, secondarySet)) ++secondary.errors;
    };
    fs::DirectoryEnumerator enumerator(url.path(), fs::DirectoryEnumeratorOptions{
                                                       .recursive = true,
                                                       .skipsHiddenFiles = !includeHidden,
                                                       .skipsPackageDescendants = false,
                                                       .errorHandler =
                                                           [&](const std::string& path, const platform::Error&) {
                                                               // Paths from the error handler are standardized
                                                               // before the exclusion test. Entry paths are tested
                                                               // as the enumerator gives them.
                                                               countError(fs::standardizePath(path));
                                                               return true;
                                                           },
                                                   });
    std::int64_t elements = 0;
    while (const auto* entry = enumerator.next()) {
        checkCancellation(++elements, kExcludingCancellationInterval);
        auto status = enumerator.status();
        if (!status) {
            countError(entry->path);
            continue;
        }
        if (status->isSymbolicLink()) continue;
        const bool primaryExcluded = isExcluded(entry->path, primarySet);
        const bool secondaryExcluded = isExcluded(entry->path, secondarySet);
        // A directory excluded on both sides is skipped whole. A directory excluded on one side
        // only is still walked for the other.
        if (primaryExcluded && secondaryExcluded) {
            if (status->isDirectory()) enumerator.skipDescendants();
            continue;
        }
        if (!status->isRegularFile()) continue;
        // The third argument is fixed at true here instead of coming from options.
        auto size = sizeInfo(*status, false, true);
        if (!size) continue;
        // Each side keeps its own seen set, so a hard-linked file counts once per side. This holds
        // even when its first sighting is excluded from the other side.
        if (!primaryExcluded && primary.isFirstSighting(*status)) primary.add(*size);
        if (!secondaryExcluded && secondary.isFirstSighting(*status)) secondary.add(*size);
    }
    return DirectorySizePairResult{primary.result(), secondary.result()};
}

}  // namespace pelko
