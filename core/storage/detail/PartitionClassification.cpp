/*
 * Classifies the paths of one partition root into storage categories and buckets for a partitioned
 * walk, and holds the helpers that split the walk's budget and total its results.
 * PartitionRootClassifier reads a shared context of claimed roots, contribution roots,
 * communication roots, extension categories and development hidden names. It keeps a stack of
 * per-folder facts that follows the walk's current folder chain, so most lookups reuse the facts
 * of the folder last entered instead of climbing to "/". Because the stack changes inside const
 * calls, install hands each walking thread its own copy, kept alive by the callbacks. The free
 * functions settle claim conflicts, divide the visit budget and the deadline among the remaining
 * roots, and total bucket sizes afterwards.
 */
#include "core/storage/detail/PartitionClassification.hpp"

#include "core/storage/StorageAccountingPlan.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Result.hpp"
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
    // "/" has no parent, so the upward climbs end there. Examples: "/a/b" gives "/a", "/x" gives
    // "/", and "a" gives none.
    if (path == "/") return std::nullopt;
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// Tests the path itself, then each parent up to "/", and returns the first that `found` accepts,
// as a view into `path`. For "/a/b/c" it tests "/a/b/c", "/a/b", "/a" and "/".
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

// A lower number wins a claim. free, and any value not listed, gets the largest int, so a listed
// category always beats it.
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

// The first claim of a path is inserted. A later claim replaces it only with a strictly lower
// priority: apps and then games gives games, and two equal claims keep the first.
void claimRootPath(PathCategoryTable& table, const std::string& path, StorageCategoryID category) {
    const auto [owner, inserted] = table.emplace(path, category);
    if (!inserted && categoryClaimPriority(category) < categoryClaimPriority(owner->second)) owner->second = category;
}

// A root of "/" gives an empty base, so "/.x/y" gives ".x". With root "/Users/a",
// "/Users/a/.cache/z" gives ".cache". "/Users/ab/.x" and "/Users/a/b/.c" give none, because the
// text right after the base is not "/.".
std::optional<std::string_view> hiddenTopLevelName(std::string_view path, std::string_view rootPath) {
    const auto base = rootPath == "/" ? std::string_view() : rootPath;
    if (!text::hasPrefix(path, base) || !text::hasPrefix(path.substr(base.size()), "/.")) return std::nullopt;
    const auto below = path.substr(base.size() + 1);
    return below.substr(0, below.find('/'));
}

// The result views `path`, not the set's element, so a caller that keeps it must look the element
// up again.
std::optional<std::string_view> nearestEnclosingPath(std::string_view path, const StringSet& roots) {
    return climb(path, [&roots](std::string_view p) { return roots.find(p) != roots.end(); });
}

namespace {

/// Adds the parent folder of each path to the set.
template <class Paths>
void addParents(StringSet& parents, const Paths& paths) {
    // Paths without "/" add nothing, and duplicate parents collapse in the set.
    for (const auto& path : paths) {
        if (auto parent = parentPath(path)) parents.emplace(*parent);
    }
}

}  // namespace

// gapAllowed_ starts from the confirmed full disk access, and errorDisposition may also allow a
// gap per error.
PartitionRootClassifier::PartitionRootClassifier(const PartitionClassificationContext& context, std::string rootPath,
                                                 StorageCategoryID defaultCategory, bool fullDiskAccessConfirmed)
    : context_(context),
      rootPath_(std::move(rootPath)),
      defaultCategory_(defaultCategory),
      gapAllowed_(fullDiskAccessConfirmed) {
    // A copy as a set gives fast exact lookups while context_ keeps its own order for the "first
    // containing root" scans.
    for (const auto& root : context_.contributionRootPaths) contributionRoots_.insert(root);
    // A folder in claimedRootParents_ holds a claimed root as a direct child, so its files cannot
    // all be classified by the folder alone.
    for (const auto& [path, category] : context_.rootCategories) {
        if (auto parent = parentPath(path)) claimedRootParents_.emplace(*parent);
    }
    addParents(contributionRootParents_, context_.contributionRootPaths);
    addParents(communicationRootParents_, context_.communicationRootPaths);
}

// Slot 0 is reused between walks. The root's facts come from climbing upward, because the folders
// above rootPath_ are never entered.
void PartitionRootClassifier::enterRoot() const {
    if (folders_.empty()) folders_.emplace_back();
    FolderFacts& root = folders_[0];
    root.path = rootPath_;
    root.owner = nearestRootOwner(rootPath_);
    root.holdsClaimedRoot = claimedRootParents_.count(rootPath_) != 0;
    root.bucket = std::nullopt;
    // The first contribution root in context order that contains the root becomes its bucket.
    for (const auto& contribution : context_.contributionRootPaths) {
        if (isAtOrInside(rootPath_, contribution)) {
            root.bucket = contribution;
            break;
        }
    }
    root.holdsContributionRoot = contributionRootParents_.count(rootPath_) != 0;
    root.communicationRoot = std::nullopt;
    root.communicationFolder.clear();
    if (auto found = nearestEnclosingPath(rootPath_, context_.communicationRootPaths)) {
        root.communicationRoot = *context_.communicationRootPaths.find(*found);
        // When the communication root lies strictly above, the communication folder is the root
        // plus the first component below it. With root "/L/M" and rootPath_ "/L/M/chat/x", rest is
        // "chat/x" and the folder is "/L/M/chat".
        if (found->size() < rootPath_.size()) {
            auto rest = std::string_view(rootPath_).substr(found->size() + (*found == "/" ? 0 : 1));
            root.communicationFolder.assign(*root.communicationRoot);
            fs::appendPathComponent(root.communicationFolder, rest.substr(0, rest.find('/')));
        }
    }
    root.holdsCommunicationRoot = communicationRootParents_.count(rootPath_) != 0;
    root.hiddenItemCategory = std::nullopt;
    // The stack now holds the root alone, and depth_ counts the valid slots.
    depth_ = 1;
}

void PartitionRootClassifier::enterFolder(std::string_view name) const {
    // Slots past depth_ are kept and overwritten, so their strings keep their capacity across
    // siblings.
    if (depth_ == folders_.size()) folders_.emplace_back();
    const FolderFacts& parent = folders_[depth_ - 1];
    FolderFacts& folder = folders_[depth_];
    folder.path.assign(parent.path);
    fs::appendPathComponent(folder.path, name);
    const std::string_view path = folder.path;

    const auto claimed = context_.rootCategories.find(path);
    // An exact claim on this folder wins. Otherwise the owner is inherited from the parent.
    folder.owner = claimed != context_.rootCategories.end() ? std::optional(claimed->second) : parent.owner;
    folder.holdsClaimedRoot = claimedRootParents_.find(path) != claimedRootParents_.end();
    // A contribution root is longer than any that holds its parent, so it comes first in their order.
    const auto contribution = contributionRoots_.find(path);
    folder.bucket = contribution != contributionRoots_.end() ? std::optional(*contribution) : parent.bucket;
    folder.holdsContributionRoot = contributionRootParents_.find(path) != contributionRootParents_.end();
    const auto communication = context_.communicationRootPaths.find(path);
    // At a communication root the folder is cleared. One level below, it becomes root plus name.
    // Deeper down it is inherited. With root "/C", entering "/C/a" gives "/C/a", and "/C/a/b"
    // keeps "/C/a".
    if (communication != context_.communicationRootPaths.end()) {
        folder.communicationRoot = *communication;
        folder.communicationFolder.clear();
    } else {
        folder.communicationRoot = parent.communicationRoot;
        if (!parent.communicationRoot) {
            folder.communicationFolder.clear();
        } else if (parent.communicationFolder.empty()) {
            folder.communicationFolder.assign(*parent.communicationRoot);
            fs::appendPathComponent(folder.communicationFolder, name);
        } else {
            folder.communicationFolder.assign(parent.communicationFolder);
        }
    }
    folder.holdsCommunicationRoot = communicationRootParents_.find(path) != communicationRootParents_.end();
    // depth_ 1 means the parent is the root, so only a top-level child's own name sets the hidden
    // rule, and everything below inherits it.
    folder.hiddenItemCategory = depth_ == 1 ? hiddenNameCategory(name) : parent.hiddenItemCategory;
    ++depth_;
}

// Returns the facts of the path's parent folder. A path with no "/", an empty last name, "." or
// ".." gets none, and callers then fall back to climbing.
const PartitionRootClassifier::FolderFacts* PartitionRootClassifier::folderOf(std::string_view path) const {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return nullptr;
    const std::string_view name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return nullptr;
    return factsOf(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

const PartitionRootClassifier::FolderFacts* PartitionRootClassifier::factsOf(std::string_view folder) const {
    // Files come folder by folder: mostly the folder is the one the walk is in.
    if (depth_ > 0 && folders_[depth_ - 1].path == folder) return &folders_[depth_ - 1];
    // Paths outside the root get no facts. The root is entered lazily on the first lookup.
    if (!isAtOrInside(folder, rootPath_)) return nullptr;
    if (depth_ == 0) enterRoot();
    while (depth_ > 1 && !isAtOrInside(folder, folders_[depth_ - 1].path)) --depth_;
    while (folders_[depth_ - 1].path.size() < folder.size()) {
        const std::string_view above = folders_[depth_ - 1].path;
        auto rest = folder.substr(above.size() + (above == "/" ? 0 : 1));
        const auto component = rest.substr(0, rest.find('/'));
        // An empty, "." or ".." component (from "//" or a relative step) ends the lookup with none
        // instead of building a wrong path.
        if (component.empty() || component == "." || component == "..") return nullptr;
        enterFolder(component);
    }
    return &folders_[depth_ - 1];
}

// Climbs from the path itself, so a claimed root owns itself and everything below it.
std::optional<StorageCategoryID> PartitionRootClassifier::nearestRootOwner(std::string_view path) const {
    const auto& table = context_.rootCategories;
    if (auto hit = climb(path, [&table](std::string_view p) { return table.find(p) != table.end(); })) {
        return table.find(*hit)->second;
    }
    return std::nullopt;
}

std::optional<StorageCategoryID> PartitionRootClassifier::extensionCategory(std::string_view path) const {
    const auto extension = fs::pathExtension(path);
    if (extension.empty()) return std::nullopt;
    // The extension is lowercased before lookup, so "APP" and "app" match the same entry. A path
    // without an extension gets none.
    const auto found = context_.extensionCategories.find(text::lowercased(extension));
    if (found == context_.extensionCategories.end()) return std::nullopt;
    return found->second;
}

// Non-hidden names get none. ".Trash" in any case is system data. Development names match with
// exact case. Any other hidden name is other.
std::optional<StorageCategoryID> PartitionRootClassifier::hiddenNameCategory(std::string_view name) const {
    if (!fs::isHiddenName(name)) return std::nullopt;
    if (text::lowercased(name) == ".trash") return StorageCategoryID::systemData;
    if (context_.developmentHiddenNames.count(std::string(name)) != 0) return StorageCategoryID::development;
    return StorageCategoryID::other;
}

std::optional<StorageCategoryID> PartitionRootClassifier::hiddenItemCategory(std::string_view path) const {
    const auto name = hiddenTopLevelName(path, rootPath_);
    return name ? hiddenNameCategory(*name) : std::nullopt;
}

std::optional<std::string_view> PartitionRootClassifier::bucket(std::string_view path) const {
    if (const FolderFacts* folder = folderOf(path)) {
        // A path that is itself a contribution root starts its own bucket instead of taking its
        // parent's bucket.
        if (folder->holdsContributionRoot) {
            if (auto own = contributionRoots_.find(path); own != contributionRoots_.end()) return *own;
        }
        return folder->bucket;
    }
    // Without folder facts, the first contribution root in context order that contains the path is
    // used.
    for (const auto& root : context_.contributionRootPaths) {
        if (isAtOrInside(path, root)) return root;
    }
    return std::nullopt;
}

void PartitionRootClassifier::additionalBuckets(std::string_view path, StorageCategoryID category,
                                                BucketIDList& buckets) const {
    // Documents get one document bucket ID from the path. Only communication gets the per-root and
    // per-folder buckets below.
    if (category == StorageCategoryID::documents) {
        appendDocumentBucketID(path, buckets.append());
        return;
    }
    if (category != StorageCategoryID::communication) return;
    if (const FolderFacts* folder = folderOf(path)) {
        const auto& roots = context_.communicationRootPaths;
        // A path that is itself a communication root is its own only extra bucket.
        if (folder->holdsCommunicationRoot && roots.find(path) != roots.end()) {
            buckets.add(path);
            return;
        }
        if (!folder->communicationRoot) return;
        buckets.add(*folder->communicationRoot);
        // No stored folder means the parent is the root itself, so the path's own name forms the
        // folder bucket.
        if (!folder->communicationFolder.empty()) {
            buckets.add(folder->communicationFolder);
        } else {
            std::string& own = buckets.append();
            own.assign(*folder->communicationRoot);
            fs::appendPathComponent(own, path.substr(path.rfind('/') + 1));
        }
        return;
    }
    // Without facts, the bucket is found by climbing. Repeated slashes after the root are skipped
    // before the first component is taken.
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

// Only a directory whose extension maps to a category gets one. A documents, system-data or other
// owner gives way to that category, and any other owner wins. An extension-mapped folder under a
// games root therefore stays games.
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

// Order: the path's own claim, then the owner, then a default that is not documents, then the
// hidden-name rule, and documents last.
StorageCategoryID PartitionRootClassifier::category(std::string_view path) const {
    if (const FolderFacts* folder = folderOf(path)) {
        if (folder->holdsClaimedRoot) {
            if (auto own = context_.rootCategories.find(path); own != context_.rootCategories.end()) return own->second;
        }
        if (folder->owner) return *folder->owner;
        if (defaultCategory_ != StorageCategoryID::documents) return defaultCategory_;
        // After folderOf, depth_ 1 means the path sits directly in the root, so its own name is
        // tested. Deeper paths use the rule stored for their top-level folder.
        const auto hidden = depth_ == 1 ? hiddenNameCategory(path.substr(path.rfind('/') + 1)) : folder->hiddenItemCategory;
        return hidden.value_or(StorageCategoryID::documents);
    }
    if (auto owner = nearestRootOwner(path)) return *owner;
    if (defaultCategory_ != StorageCategoryID::documents) return defaultCategory_;
    return hiddenItemCategory(path).value_or(StorageCategoryID::documents);
}

// Fills one shared answer for every file of the folder and returns true. It returns false when the
// files need to be classified one by one.
bool PartitionRootClassifier::filesOfFolder(std::string_view folder, std::optional<StorageCategoryID> inherited,
                                            PartitionFolderFiles& files) const {
    const FolderFacts* facts = factsOf(folder);
    // A folder holding a claimed, contribution or communication root may have children that are
    // such roots, so no shared answer fits.
    if (!facts || facts->holdsClaimedRoot || facts->holdsContributionRoot || facts->holdsCommunicationRoot) return false;
    if (inherited) {
        files.category = *inherited;
    } else if (facts->owner) {
        files.category = *facts->owner;
    } else if (defaultCategory_ != StorageCategoryID::documents) {
        files.category = defaultCategory_;
    } else if (depth_ == 1) {
        return false;  // the hidden-item rule looks at each file's own name here
    } else {
        files.category = facts->hiddenItemCategory.value_or(StorageCategoryID::documents);
    }
    files.bucket = facts->bucket;
    files.buckets.clear();
    // Documents files get name-based buckets, matching additionalBuckets' per-path document bucket
    // IDs.
    files.bucketsByName = files.category == StorageCategoryID::documents;
    if (files.category == StorageCategoryID::communication && facts->communicationRoot) {
        // Right inside a communication root, each file is a bucket of its own.
        if (facts->communicationFolder.empty()) return false;
        files.buckets.add(*facts->communicationRoot);
        files.buckets.add(facts->communicationFolder);
        // sortUnique drops the duplicate when the communication folder equals the root.
        files.buckets.sortUnique();
    }
    return true;
}

PartitionEnumerationErrorDisposition PartitionRootClassifier::errorDisposition(
    const PartitionEnumerationErrorContext& context) const {
    using Disposition = PartitionEnumerationErrorDisposition;
    // An error on the root itself always blocks. Elsewhere, a vanished entry is an ignored race
    // and other errors block, unless a denial can become a gap.
    if (context.isRoot) return Disposition::blocking();
    const int error = context.errorNumber;
    const auto base = fs::isVanishedError(error) ? Disposition::ignoredTransientRace() : Disposition::blocking();
    if (!context.path || (error != EACCES && error != EPERM)) return base;
    const std::string_view path = *context.path;
    // A POSIX-mode-protected boundary allows a gap even without confirmed full disk access.
    const bool gapAllowed = gapAllowed_ || context.hasPOSIXModeProtectedDirectoryBoundary;

    // A gap counts against every contribution root that overlaps the denied path in either
    // direction.
    std::set<std::string> gapBuckets;
    for (const auto& root : context_.contributionRootPaths) {
        if (isAtOrInside(path, root) || isAtOrInside(root, path)) gapBuckets.insert(root);
    }
    const auto gapOrBlocking = [&](StorageCategoryID place) {
        return place == StorageCategoryID::systemData && gapAllowed ? Disposition::systemDataGap(gapBuckets)
                                                                    : Disposition::blocking();
    };
    // A system-data default partition turns any allowed denial into a gap before the finer rules
    // run.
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
    // Precedence: effective category, then inherited, then the owner by climbing, then a default
    // that is not documents, then the hidden top-level name. None of these means blocking.
    if (context.effectiveCategory) return gapOrBlocking(*context.effectiveCategory);
    if (context.inheritedCategory) return gapOrBlocking(*context.inheritedCategory);
    if (auto owner = nearestRootOwner(path)) return gapOrBlocking(*owner);
    if (defaultCategory_ != StorageCategoryID::documents) return gapOrBlocking(defaultCategory_);
    const auto hidden = hiddenItemCategory(path);
    return hidden ? gapOrBlocking(*hidden) : Disposition::blocking();
}

// Every callback captures `keep`, so a per-thread copy lives as long as any of its callbacks. With
// a null keep, the classifier must outlive the callbacks.
PartitionWalkClassifiers PartitionRootClassifier::classifiersOf(const PartitionRootClassifier* self,
                                                                std::shared_ptr<const void> keep) {
    return {
        .bucketForPath = [self, keep](std::string_view path) { return self->bucket(path); },
        .additionalBucketIDsForPath = [self, keep](std::string_view path, StorageCategoryID category,
                                                   BucketIDList& buckets) { self->additionalBuckets(path, category, buckets); },
        .inheritedCategoryForDirectory = [self, keep](std::string_view path) { return self->inheritedCategory(path); },
        .enumerationErrorDisposition = [self, keep](const PartitionEnumerationErrorContext& context) {
            return self->errorDisposition(context);
        },
        .categoryForPath = [self, keep](std::string_view path) { return self->category(path); },
        .filesOfFolder = [self, keep](std::string_view folder, std::optional<StorageCategoryID> inherited,
                                      PartitionFolderFiles& files) { return self->filesOfFolder(folder, inherited, files); },
    };
}

PartitionWalkClassifiers PartitionRootClassifier::classifiers() const { return classifiersOf(this, nullptr); }

// Only the listed callbacks are moved into the options, and each captures this object, which must
// outlive the walk.
void PartitionRootClassifier::install(FileSizeCalculator::PartitionedWalkOptions& options) const {
    auto own = classifiers();
    options.bucketForPath = std::move(own.bucketForPath);
    options.additionalBucketIDsForPath = std::move(own.additionalBucketIDsForPath);
    options.inheritedCategoryForDirectory = std::move(own.inheritedCategoryForDirectory);
    options.enumerationErrorDisposition = std::move(own.enumerationErrorDisposition);
    options.filesOfFolder = std::move(own.filesOfFolder);
    // The folder facts it keeps are one walking thread's.
    options.classifiersForThread = [this] {
        // Each thread gets its own copy, so concurrent lookups never share or rebuild one folder
        // stack.
        auto copy = std::make_shared<const PartitionRootClassifier>(*this);
        return classifiersOf(copy.get(), copy);
    };
}

// An even share of what remains, at least 100000, never above what remains. 1000000 over 4 roots
// gives 250000. 300000 over 10 gives the floor of 100000. 50000 gives 50000. Zero roots count as
// one.
std::int64_t partitionRootVisitBudget(std::int64_t remaining, std::int64_t rootsLeft) {
    constexpr std::int64_t floor = 100000;
    return std::min(remaining, std::max(floor, remaining / std::max<std::int64_t>(rootsLeft, 1)));
}

FileSizeCalculator::Deadline partitionRootDeadline(FileSizeCalculator::Deadline now, FileSizeCalculator::Deadline deadline,
                                                   std::int64_t rootsLeft) {
    using Duration = FileSizeCalculator::Deadline::duration;
    // An even share of the time left, at least one second, but never past the overall deadline. 60
    // s over 3 roots gives now plus 20 s. An already passed deadline returns that deadline.
    const auto share = std::max<Duration>((deadline - now) / std::max<std::int64_t>(rootsLeft, 1), std::chrono::seconds(1));
    return std::min(now + share, deadline);
}

std::map<std::string, StoragePartitionRootContribution> systemDataRootContributions(
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>>& bucketCategorySizes,
    const std::vector<std::string>& contributionRootPaths, const std::set<std::string>& incompleteBucketIDs) {
    // Keys are the incomplete buckets plus every contribution root that has sizes. An incomplete
    // bucket without sizes still gets an entry with zero sizes.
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
                // Saturating adds keep the total of all categories from overflowing.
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
        // Keeps buckets at or under a communication root that have communication bytes. Only
        // allocated bytes are adjusted by that bucket's duplicate bytes, with zero used when none
        // are recorded.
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
