#include "core/storage/detail/PartitionClassification.hpp"

#include "core/storage/StorageAccountingPlan.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Folding.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

namespace pelko {

namespace {

/// The parent of a path, cut at its last "/" ("/x" gives "/"); none for "/" and for a path
/// without "/".
std::optional<std::string_view> parentPath(std::string_view path) {
    if (path == "/") return std::nullopt;
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

template <class Found>
std::optional<std::string_view> climb(std::string_view path, const Found& found) {
    std::optional<std::string_view> current = path;
    while (current) {
        if (found(*current)) return current;
        current = parentPath(*current);
    }
    return std::nullopt;
}

/// p lies inside q, or equals it.
bool isAtOrInside(std::string_view p, std::string_view q) { return fs::isSameOrDescendant(p, q); }

}  // namespace

int categoryClaimPriority(StorageCategoryID category) {
    switch (category) {
        case StorageCategoryID::games: return 0;
        case StorageCategoryID::apps: return 1;
        case StorageCategoryID::photos: return 2;
        case StorageCategoryID::communication: return 3;
        case StorageCategoryID::development: return 4;
        case StorageCategoryID::documents: return 5;
        case StorageCategoryID::other: return 6;
        case StorageCategoryID::systemData: return 7;
        case StorageCategoryID::free: break;
    }
    return std::numeric_limits<int>::max();
}

void claimRootPath(PathCategoryTable& table, const std::string& path, StorageCategoryID category) {
    const auto [owner, inserted] = table.emplace(path, category);
    if (!inserted && categoryClaimPriority(category) < categoryClaimPriority(owner->second)) owner->second = category;
}

std::optional<std::string_view> hiddenTopLevelName(std::string_view path, std::string_view rootPath) {
    const auto base = rootPath == "/" ? std::string_view() : rootPath;
    if (!text::hasPrefix(path, base) || !text::hasPrefix(path.substr(base.size()), "/.")) return std::nullopt;
    const auto below = path.substr(base.size() + 1);
    return below.substr(0, below.find('/'));
}

std::optional<std::string_view> nearestEnclosingPath(std::string_view path, const StringSet& roots) {
    return climb(path, [&roots](std::string_view p) { return roots.find(p) != roots.end(); });
}

PartitionRootClassifier::PartitionRootClassifier(const PartitionClassificationContext& context, std::string rootPath,
                                                 StorageCategoryID defaultCategory, bool fullDiskAccessConfirmed)
    : context_(context),
      rootPath_(std::move(rootPath)),
      defaultCategory_(defaultCategory),
      gapAllowed_(fullDiskAccessConfirmed) {}

std::optional<StorageCategoryID> PartitionRootClassifier::nearestRootOwner(std::string_view path) const {
    const auto& table = context_.rootCategories;
    if (auto own = table.find(path); own != table.end()) return own->second;
    const auto folder = parentPath(path);
    if (!folder) return std::nullopt;
    // Files come folder by folder: the folder's answer serves all of its files.
    if (memoValid_ && memoFolder_ == *folder) return memoOwner_;
    std::optional<StorageCategoryID> owner;
    if (auto hit = climb(*folder, [&table](std::string_view p) { return table.find(p) != table.end(); })) {
        owner = table.find(*hit)->second;
    }
    memoFolder_.assign(*folder);
    memoOwner_ = owner;
    memoValid_ = true;
    return owner;
}

std::optional<StorageCategoryID> PartitionRootClassifier::extensionCategory(std::string_view path) const {
    const auto extension = fs::pathExtension(path);
    if (extension.empty()) return std::nullopt;
    const auto found = context_.extensionCategories.find(text::lowercased(extension));
    if (found == context_.extensionCategories.end()) return std::nullopt;
    return found->second;
}

std::optional<StorageCategoryID> PartitionRootClassifier::hiddenItemCategory(std::string_view path) const {
    const auto name = hiddenTopLevelName(path, rootPath_);
    if (!name) return std::nullopt;
    if (text::lowercased(*name) == ".trash") return StorageCategoryID::systemData;
    if (context_.developmentHiddenNames.count(std::string(*name)) != 0) return StorageCategoryID::development;
    return StorageCategoryID::other;
}

std::optional<std::string_view> PartitionRootClassifier::bucket(std::string_view path) const {
    for (const auto& root : context_.contributionRootPaths) {
        if (isAtOrInside(path, root)) return root;
    }
    return std::nullopt;
}

void PartitionRootClassifier::additionalBuckets(std::string_view path, StorageCategoryID category,
                                                BucketIDList& buckets) const {
    if (category == StorageCategoryID::documents) {
        appendDocumentBucketID(path, buckets.append());
        return;
    }
    if (category != StorageCategoryID::communication) return;
    const auto root = nearestEnclosingPath(path, context_.communicationRootPaths);
    if (!root) return;
    buckets.add(*root);
    if (path.size() == root->size()) return;
    auto rest = path.substr(root->size() + (*root == "/" ? 0 : 1));
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return;
    std::string& folder = buckets.append();
    folder.assign(*root);
    fs::appendPathComponent(folder, rest.substr(0, rest.find('/')));
}

std::optional<StorageCategoryID> PartitionRootClassifier::inheritedCategory(std::string_view directory) const {
    const auto packageCategory = extensionCategory(directory);
    if (!packageCategory) return std::nullopt;
    const auto owner = nearestRootOwner(directory);
    if (!owner) return packageCategory;
    switch (*owner) {
        case StorageCategoryID::documents:
        case StorageCategoryID::systemData:
        case StorageCategoryID::other:
            return packageCategory;
        default:
            return owner;
    }
}

StorageCategoryID PartitionRootClassifier::category(std::string_view path) const {
    if (auto owner = nearestRootOwner(path)) return *owner;
    if (defaultCategory_ != StorageCategoryID::documents) return defaultCategory_;
    return hiddenItemCategory(path).value_or(StorageCategoryID::documents);
}

PartitionEnumerationErrorDisposition PartitionRootClassifier::errorDisposition(
    const PartitionEnumerationErrorContext& context) const {
    using Disposition = PartitionEnumerationErrorDisposition;
    if (context.isRoot) return Disposition::blocking();
    const int error = context.errorNumber;
    const auto base = error == ENOENT || error == ENOTDIR || error == ESTALE ? Disposition::ignoredTransientRace()
                                                                            : Disposition::blocking();
    if (!context.path || (error != EACCES && error != EPERM)) return base;
    const std::string_view path = *context.path;
    const bool gapAllowed = gapAllowed_ || context.hasPOSIXModeProtectedDirectoryBoundary;

    std::set<std::string> gapBuckets;
    for (const auto& root : context_.contributionRootPaths) {
        if (isAtOrInside(path, root) || isAtOrInside(root, path)) gapBuckets.insert(root);
    }
    const auto gapOrBlocking = [&](StorageCategoryID place) {
        return place == StorageCategoryID::systemData && gapAllowed ? Disposition::systemDataGap(gapBuckets)
                                                                    : Disposition::blocking();
    };
    if (defaultCategory_ == StorageCategoryID::systemData && gapAllowed) return Disposition::systemDataGap(gapBuckets);
    if (context.inheritedCategory && *context.inheritedCategory != StorageCategoryID::systemData) {
        return Disposition::blocking();
    }
    // A denial inside a package, or where a category other than system data owns folders, hides
    // that category's bytes: never a system-data gap.
    for (std::optional<std::string_view> p = path; p && isAtOrInside(*p, rootPath_); p = parentPath(*p)) {
        if (auto package = extensionCategory(*p)) {
            if (*package != StorageCategoryID::systemData) return Disposition::blocking();
            break;
        }
        if (*p == rootPath_) break;
    }
    for (const auto& root : context_.nonSystemDataRootPaths) {
        if (isAtOrInside(path, root) || isAtOrInside(root, path)) return Disposition::blocking();
    }
    if (context.effectiveCategory) return gapOrBlocking(*context.effectiveCategory);
    if (context.inheritedCategory) return gapOrBlocking(*context.inheritedCategory);
    if (auto owner = nearestRootOwner(path)) return gapOrBlocking(*owner);
    if (defaultCategory_ != StorageCategoryID::documents) return gapOrBlocking(defaultCategory_);
    const auto hidden = hiddenItemCategory(path);
    return hidden ? gapOrBlocking(*hidden) : Disposition::blocking();
}

void PartitionRootClassifier::install(FileSizeCalculator::PartitionedWalkOptions& options) const {
    options.bucketForPath = [this](std::string_view path) { return bucket(path); };
    options.additionalBucketIDsForPath = [this](std::string_view path, StorageCategoryID category,
                                                BucketIDList& buckets) { additionalBuckets(path, category, buckets); };
    options.inheritedCategoryForDirectory = [this](std::string_view path) { return inheritedCategory(path); };
    options.enumerationErrorDisposition = [this](const PartitionEnumerationErrorContext& context) {
        return errorDisposition(context);
    };
}

std::int64_t partitionRootVisitBudget(std::int64_t remaining, std::int64_t rootsLeft) {
    constexpr std::int64_t floor = 100000;
    return std::min(remaining, std::max(floor, remaining / std::max<std::int64_t>(rootsLeft, 1)));
}

FileSizeCalculator::Deadline partitionRootDeadline(FileSizeCalculator::Deadline now, FileSizeCalculator::Deadline deadline,
                                                   std::int64_t rootsLeft) {
    using Duration = FileSizeCalculator::Deadline::duration;
    const auto share = std::max<Duration>((deadline - now) / std::max<std::int64_t>(rootsLeft, 1), std::chrono::seconds(1));
    return std::min(now + share, deadline);
}

std::map<std::string, StoragePartitionRootContribution> systemDataRootContributions(
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>>& bucketCategorySizes,
    const std::vector<std::string>& contributionRootPaths, const std::set<std::string>& incompleteBucketIDs) {
    std::set<std::string> keys = incompleteBucketIDs;
    for (const auto& [bucket, sizes] : bucketCategorySizes) {
        if (std::find(contributionRootPaths.begin(), contributionRootPaths.end(), bucket) != contributionRootPaths.end()) {
            keys.insert(bucket);
        }
    }
    std::map<std::string, StoragePartitionRootContribution> out;
    for (const auto& key : keys) {
        StoragePartitionRootContribution contribution;
        if (const auto found = bucketCategorySizes.find(key); found != bucketCategorySizes.end()) {
            for (const auto& [category, size] : found->second) {
                contribution.folderSize.allocatedBytes = satAdd(contribution.folderSize.allocatedBytes, size.allocatedBytes);
                contribution.folderSize.logicalBytes = satAdd(contribution.folderSize.logicalBytes, size.logicalBytes);
            }
            if (const auto system = found->second.find(StorageCategoryID::systemData); system != found->second.end()) {
                contribution.systemDataSize = system->second;
            }
        }
        const bool incomplete = incompleteBucketIDs.count(key) != 0;
        contribution.isComplete = !incomplete;
        if (incomplete) contribution.limitation = StoragePartitionRootContributionLimitation::accessDenied;
        out.emplace(key, contribution);
    }
    return out;
}

std::map<std::string, SizeInfo> communicationPhysicalSizes(
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>>& bucketCategorySizes,
    const StringSet& communicationRootPaths, const APFSSharedBlockAttribution& attribution) {
    std::map<std::string, SizeInfo> out;
    for (const auto& [bucket, sizes] : bucketCategorySizes) {
        if (!nearestEnclosingPath(bucket, communicationRootPaths)) continue;
        const auto communication = sizes.find(StorageCategoryID::communication);
        if (communication == sizes.end()) continue;
        const auto duplicate = attribution.duplicateAllocatedBytesByBucket.find(bucket);
        out.emplace(bucket, SizeInfo{.allocatedBytes = physicalAllocatedBytes(
                                         communication->second.allocatedBytes,
                                         duplicate == attribution.duplicateAllocatedBytesByBucket.end() ? 0
                                                                                                        : duplicate->second),
                                     .logicalBytes = communication->second.logicalBytes});
    }
    return out;
}

}  // namespace pelko
