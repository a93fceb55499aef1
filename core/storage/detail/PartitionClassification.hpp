// The classification of the partitioned pass: what it knows of the volume's category roots, the
// classifiers it hands to each root's walk, and the per-bucket outputs derived after the last walk.
#pragma once

#include "core/storage/StorageAccountingPlan.hpp"
#include "core/storage/StorageCategoryRootContribution.hpp"
#include "core/storage/StoragePartitionCalculationResult.hpp"
#include "models/SizeInfo.hpp"
#include "models/StorageCategoryID.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/APFSSharedBlockAttribution.hpp"
#include "system/measurement/BucketIDList.hpp"
#include "system/measurement/FileSizeCalculator.hpp"
#include "system/measurement/PartitionEnumerationError.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pelko {

using PathCategoryTable = std::unordered_map<std::string, StorageCategoryID, TransparentStringHash, std::equal_to<>>;

/// What one pass knows of the volume, built once before the first walk. Paths are canonical
/// (links resolved, standardized).
struct PartitionClassificationContext {
    StorageCategoryRootsDiscoveryResult discovery{};  ///< the pass's own game marker discovery
    std::vector<URL> gameRoots{};
    /// Lower-cased package extension to its category ("app" is apps).
    TextMap<StorageCategoryID> extensionCategories{};
    /// Each category's root list as the pass took it, in category order (free left out).
    std::vector<std::pair<StorageCategoryID, std::vector<URL>>> categoryRootLists{};
    /// The places the category roots reached through links are decided by, again once opened.
    StoragePlaces places{};
    /// Root path to the category that claimed it (see claimRootPath).
    PathCategoryTable rootCategories{};
    std::vector<std::string> nonSystemDataRootPaths{};
    /// Hidden top-level home folders that hold development roots (".npm").
    std::set<std::string> developmentHiddenNames{};
    /// The system-data contribution roots, longest first, so the most specific one matches first.
    std::vector<std::string> contributionRootPaths{};
    StringSet communicationRootPaths{};
};

/// Lower wins when two categories list one folder: games 0, apps 1, photos 2, communication 3,
/// development 4, documents 5, other 6, systemData 7; free has none and loses to every category.
int categoryClaimPriority(StorageCategoryID category);
/// Gives the path to the category unless an owner with a lower or equal priority number holds it.
void claimRootPath(PathCategoryTable& table, const std::string& path, StorageCategoryID category);

/// The first component below `rootPath` of a path that starts with rootPath + "/.": the hidden
/// top-level folder (or file) the path lies in.
std::optional<std::string_view> hiddenTopLevelName(std::string_view path, std::string_view rootPath);

/// The classifiers of one root's walk. Answers depend only on the context and the root. What
/// a folder below the root hands its files (its owner, bucket, communication buckets, hidden-item
/// rule) is worked out when the walk enters it, from its parent's facts, and kept on a stack of
/// the folders the walk is in, so that a file costs no more than what depends on its own name.
/// One instance serves one walk on one thread. The context must outlive it.
class PartitionRootClassifier {
public:
    PartitionRootClassifier(const PartitionClassificationContext& context, std::string rootPath,
                            StorageCategoryID defaultCategory, bool fullDiskAccessConfirmed);

    /// The contribution root that holds the path (text owned by the context).
    std::optional<std::string_view> bucket(std::string_view path) const;
    /// Communication files count for their application's root and its first folder; documents
    /// for their file type. Added to `buckets`.
    void additionalBuckets(std::string_view path, StorageCategoryID category, BucketIDList& buckets) const;
    /// A package folder hands its package category down, unless a more specific root owns it.
    std::optional<StorageCategoryID> inheritedCategory(std::string_view directory) const;
    PartitionEnumerationErrorDisposition errorDisposition(const PartitionEnumerationErrorContext& context) const;
    StorageCategoryID category(std::string_view path) const;
    /// What the files directly inside a folder share, given the category handed down to them: the
    /// answers of the four above for each of them, or false where one may be a root itself or its
    /// category depends on its name (right below a documents root).
    bool filesOfFolder(std::string_view folder, std::optional<StorageCategoryID> inherited, PartitionFolderFiles& files) const;

    /// Points the walk's classifier closures at this object, and gives each further thread of
    /// the walk a copy of its own.
    void install(FileSizeCalculator::PartitionedWalkOptions& options) const;
    /// The classifiers, calling this object.
    PartitionWalkClassifiers classifiers() const;

private:
    /// `keep` keeps `self` alive as long as the closures.
    static PartitionWalkClassifiers classifiersOf(const PartitionRootClassifier* self, std::shared_ptr<const void> keep);

    /// What a folder at or below the root hands the items directly inside it.
    struct FolderFacts {
        std::string path;
        std::optional<StorageCategoryID> owner;  ///< of the nearest claimed root at or above it
        bool holdsClaimedRoot = false;           ///< a claimed root lies directly inside
        std::optional<std::string_view> bucket;  ///< the contribution root at or above it
        bool holdsContributionRoot = false;
        std::optional<std::string_view> communicationRoot;  ///< the nearest at or above it
        std::string communicationFolder;  ///< that root's first folder on the way here; empty at the root
        bool holdsCommunicationRoot = false;
        std::optional<StorageCategoryID> hiddenItemCategory;  ///< of the top-level item it lies in
    };
    /// The facts of the folder that holds `path`, entering the folders on the way from the one
    /// the walk was in; none for a path that does not lie below the root (asked the long way).
    const FolderFacts* folderOf(std::string_view path) const;
    /// The facts of a folder at or below the root, entered the same way.
    const FolderFacts* factsOf(std::string_view folder) const;
    void enterRoot() const;
    void enterFolder(std::string_view name) const;

    std::optional<StorageCategoryID> nearestRootOwner(std::string_view path) const;
    std::optional<StorageCategoryID> extensionCategory(std::string_view path) const;
    /// The hidden-item rule of a documents root: .Trash is system data, hidden folders of
    /// development roots development, any other hidden top-level item other.
    std::optional<StorageCategoryID> hiddenItemCategory(std::string_view path) const;
    std::optional<StorageCategoryID> hiddenNameCategory(std::string_view name) const;

    const PartitionClassificationContext& context_;
    std::string rootPath_;
    StorageCategoryID defaultCategory_;
    bool gapAllowed_;
    std::unordered_set<std::string_view, TransparentStringHash> contributionRoots_;  ///< views of the context's paths
    StringSet claimedRootParents_;
    StringSet contributionRootParents_;
    StringSet communicationRootParents_;
    mutable std::vector<FolderFacts> folders_;  ///< [0, depth_) are the folders the walk is in; the rest keep capacity
    mutable std::size_t depth_ = 0;
};

/// A root's share of the pass's remaining entry budget: its even share of what remains, but at
/// least 100,000 entries, and never more than remains.
std::int64_t partitionRootVisitBudget(std::int64_t remaining, std::int64_t rootsLeft);
/// A root's deadline: its even share of the time left, but at least one second, never past the
/// pass's deadline.
FileSizeCalculator::Deadline partitionRootDeadline(FileSizeCalculator::Deadline now, FileSizeCalculator::Deadline deadline,
                                                   std::int64_t rootsLeft);

/// The nearest of the roots at or above the path ("/" last), climbing one component at a time.
std::optional<std::string_view> nearestEnclosingPath(std::string_view path, const StringSet& roots);

/// Per contribution root with bytes or a gap: everything measured there, its system-data part,
/// and whether an access denial left it incomplete.
std::map<std::string, StoragePartitionRootContribution> systemDataRootContributions(
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>>& bucketCategorySizes,
    const std::vector<std::string>& contributionRootPaths, const std::set<std::string>& incompleteBucketIDs);

/// The communication bytes of every communication bucket, clone duplicates inside it taken out.
std::map<std::string, SizeInfo> communicationPhysicalSizes(
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>>& bucketCategorySizes,
    const StringSet& communicationRootPaths, const APFSSharedBlockAttribution& attribution);

}  // namespace pelko
