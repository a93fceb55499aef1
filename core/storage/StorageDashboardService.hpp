// StorageDashboardService: the one entry point of storage accounting: the volume's overview, which
// folders each category owns for a purpose, game library discovery, and the root rules the
// measurements walk with.
#pragma once

#include "core/storage/MarkerRootsDiscoveryCache.hpp"
#include "core/storage/StorageAccountingPlan.hpp"
#include "core/storage/StorageCategoryOwnership.hpp"
#include "core/storage/StorageCategoryRootContribution.hpp"
#include "core/storage/StorageCategorySizeTermination.hpp"
#include "core/storage/StorageDashboardPartitionScanMode.hpp"
#include "core/storage/StoragePartitionCalculationResult.hpp"
#include "core/storage/StorageScanLimits.hpp"
#include "core/storage/StorageSignatureRegistry.hpp"
#include "core/vendors/VendorPathHint.hpp"
#include "models/StorageCategoryID.hpp"
#include "models/StorageOverview.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/FileSizeCalculator.hpp"
#include "system/measurement/VolumeInfoClient.hpp"
#include "system/measurement/VolumeLocationChecker.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelko {

class VendorPathHintIndex;
struct PartitionClassificationContext;

/// A value without mutable state: every answer is recomputed from the disk at the call. The only
/// caches behind it are the process-wide vendor index and the marker discovery cache, which guard
/// themselves, so any thread may call any operation; calls that read the disk block.
class StorageDashboardService {
public:
    /// What the service is built from; every field has a default that production uses.
    struct Configuration {
        VolumeInfoClient volumeInfoClient{};
        FileSizeCalculator fileSizeCalculator{};
        StorageSignatureRegistry signatureRegistry = StorageSignatureRegistry::loadDefault();
        VolumeLocationChecker volumeLocationChecker{};
        /// None means VendorPathHintIndex::sharedDefault() at every use.
        std::shared_ptr<const VendorPathHintIndex> vendorHints{};
        /// None means the current user's home folder, read at every call.
        std::optional<URL> homeDirectory{};
        /// Replaces the default accounting roots of the partitioned measurement.
        std::optional<std::vector<StorageAccountingRoot>> accountingRoots{};
        /// Replaces the base folders of game marker discovery.
        std::optional<std::vector<URL>> gameMarkerDiscoveryBases{};
        /// None means MarkerRootsDiscoveryCache::shared(); tests give one on a test clock.
        std::shared_ptr<MarkerRootsDiscoveryCache> markerDiscoveryCache{};
        /// Threads that walk each root of the partitioned measurement; none means the machine's
        /// cores, at most four. 1 walks on the calling thread alone.
        std::optional<std::size_t> partitionWalkThreads{};
    };

    /// The production service: the shipped signatures, no overrides.
    StorageDashboardService();
    explicit StorageDashboardService(Configuration configuration);

    VolumeInfoClient volumeInfoClient;
    FileSizeCalculator fileSizeCalculator;
    StorageSignatureRegistry signatureRegistry;
    VolumeLocationChecker volumeLocationChecker;

    /// Called (from the walking thread) before each game marker discovery walk that actually runs.
    void setGameMarkerDiscoveryObserver(std::function<void()> observer) { gameMarkerDiscoveryObserver_ = std::move(observer); }

    // Overview and vendors.

    /// The start-up volume's facts and the eight categories other than free, none measured yet;
    /// throws what the volume query throws.
    StorageOverview initialOverview() const;
    /// The vendor hint of the first indexed item of the category at or above the URL.
    std::optional<VendorPathHint> vendorHint(const URL& url, StorageCategoryID category) const;
    std::vector<URL> vendorRoots(StorageCategoryID category) const;

    // Ownership: which folders a category owns for a purpose.

    StorageCategoryOwnership ownership(StorageCategoryID category, StorageCategoryRootScope scope,
                                       bool includeDiscovered) const;
    std::vector<URL> categoryRoots(StorageCategoryID category, bool includeDiscovered) const;
    std::vector<URL> categoryExclusions(StorageCategoryID category, bool includeDiscovered) const;
    std::vector<URL> topItemRoots(StorageCategoryID category, bool includeDiscovered) const;
    std::vector<URL> sourceRoots(StorageCategoryID category, bool includeDiscovered) const;

    /// The top-level names of the home folder that never count as documents: "Applications",
    /// "Games", "Library", "Movies", "Music", "Pictures".
    static const std::set<std::string>& homeDocumentFallbackExcludedTopLevelNames();

    // Precise measurement of one category.

    /// The category's size-scope roots walked one after another with one budget, deadline and
    /// hard-link set; stops at the first limit. Throws CancellationError when the task is cancelled.
    StorageCategorySizeCalculationResult calculatePreciseSizeResult(StorageCategoryID category,
                                                                    const StorageCategorySizeScanLimits& limits) const;
    std::optional<SizeInfo> calculatePreciseSize(StorageCategoryID category) const;
    /// Every existing root with its own size (none when it could not be walked in the limits, or
    /// when its link leads elsewhere), largest first; never throws.
    StorageCategoryRootContributionsResult rootContributionsResult(StorageCategoryID category,
                                                                   StorageCategoryRootScope scope, bool includeDiscovered,
                                                                   const StorageCategorySizeScanLimits& limits) const;
    std::vector<StorageCategoryRootContribution> rootContributions(StorageCategoryID category,
                                                                   StorageCategoryRootScope scope,
                                                                   bool includeDiscovered) const;

    // The partitioned pass over all categories.

    /// Receives the sizes measured so far, on the measuring thread, after each walked root.
    using PartitionUpdateHandler = std::function<void(const std::map<StorageCategoryID, SizeInfo>&)>;

    /// Sizes every category in one walk over the accounting plan (the home, the system folders,
    /// other users' folders and the category roots outside them), with one hard-link set and the
    /// entry budget and deadline shared out root by root. Throws CancellationError when the task
    /// is cancelled before a root, and rethrows what a root's walk throws.
    StoragePartitionCalculationResult calculatePartitionedCategorySizesResult(
        StorageDashboardPartitionScanMode mode, const std::optional<StoragePartitionScanLimits>& limits,
        bool fullDiskAccessConfirmed, const PartitionUpdateHandler& onUpdate = {}) const;
    std::map<StorageCategoryID, SizeInfo> calculatePartitionedCategorySizes(
        StorageDashboardPartitionScanMode mode, const std::optional<StoragePartitionScanLimits>& limits,
        bool fullDiskAccessConfirmed, const PartitionUpdateHandler& onUpdate = {}) const;
    /// One category's size from a full precise pass; nothing when the pass gave it none.
    std::optional<SizeInfo> calculateSizeForCategory(StorageCategoryID category) const;

    /// The application bundles in the application folders (subfolders searched, bundles not
    /// entered), links resolved, each once, none on an external volume; in discovery order. Stops
    /// early, with what it found, when the task is cancelled.
    std::vector<URL> discoverAppBundles() const;

    // Games.

    /// The games roots with the completeness and error counts of the (cached) marker discovery.
    StorageCategoryRootsDiscoveryResult preciseGameRootsResult() const;

    // Root rules.

    static std::vector<URL> systemDataContributionRoots(const URL& home) { return systemDataContributionRootList(home); }
    static std::vector<URL> systemDataContributionExclusions(const URL& root) {
        return systemDataContributionExclusionList(root);
    }
    /// Duplicates and existing roots nested in another existing root are dropped; missing roots
    /// stay once and hide nothing (see pruneOverlappingRoots).
    static std::vector<URL> pruneOverlappingExistingRoots(const std::vector<URL>& roots,
                                                          const std::function<bool(const std::string&)>& fileExists) {
        return pruneOverlappingRoots(roots, fileExists);
    }
    static std::string documentFileTypeIdentifier(std::string_view path) { return pelko::documentFileTypeIdentifier(path); }

private:
    // The call's home folder and vendor index.
    URL home() const;
    const VendorPathHintIndex& vendorIndex() const;

    // Category root tables (StorageCategoryRoots.cpp).
    std::vector<URL> categoryRootList(StorageCategoryID category, const URL& home, bool includeDiscovered) const;
    std::vector<URL> developmentRoots(const URL& home) const;
    std::vector<URL> documentsRoots(const URL& home) const;
    std::vector<URL> cloudStorageRoots(const URL& home) const;
    std::vector<URL> homeDocumentFallbackRoots(const URL& home) const;
    std::vector<URL> photosRoots(const URL& home) const;
    std::vector<URL> communicationRoots(const URL& home) const;
    std::vector<URL> otherRoots(const URL& home) const;
    std::vector<URL> systemDataScanRoots(const URL& home) const;
    std::vector<URL> systemDataSourceRoots(const URL& home) const;
    std::vector<URL> gamesRoots(const URL& home, bool includeDiscovered) const;
    std::vector<URL> systemDataExclusions(const URL& home, bool includeDiscovered) const;
    std::vector<URL> documentsExclusions(const URL& home, bool includeDiscovered) const;
    /// The two exclusion lists from root lists already made (documents' not yet pruned).
    static std::vector<URL> systemDataExclusionsOf(const URL& home, const CategoryRootLists& lists);
    static std::vector<URL> documentsExclusionsOf(const URL& home, const CategoryRootLists& lists);
    /// Every category's root list but free's, in category order, with these games roots.
    CategoryRootLists categoryRootLists(const URL& home, const std::vector<URL>& gameRoots) const;
    /// Every category's roots, the exclusions and the system folders, to decide which roots
    /// reached through a link are measured.
    static StoragePlaces storagePlaces(const URL& home, const CategoryRootLists& lists);

    // Precise measurement (PreciseCategoryMeasurement.cpp).
    /// The category's exclusions under the root, and for documents the root's links to the
    /// category's other roots, pruned.
    std::vector<URL> rootExclusions(StorageCategoryID category, const URL& root, const std::vector<URL>& categoryRoots,
                                    const std::vector<URL>& categoryExclusions) const;
    /// The same before pruning: the walk leaves each out by its path and by where it leads, resolved
    /// once, so that a link swapped meanwhile cannot stand in for the folder a pruning dropped.
    std::vector<URL> unprunedRootExclusions(StorageCategoryID category, const URL& root,
                                            const std::vector<URL>& categoryRoots,
                                            const std::vector<URL>& categoryExclusions) const;
    /// `excluding`: the paths the walk leaves out.
    FileSizeCalculationResult walkCategoryRoot(const fs::WalkRoot& root, const std::vector<std::string>& excluding,
                                               std::optional<std::int64_t> remainingBudget,
                                               std::optional<FileSizeCalculator::Deadline> deadline,
                                               FileSizeCalculator::FileIdentitySet& seenHardlinks) const;

    // The partitioned pass (PartitionedCategoryMeasurement.cpp).
    PartitionClassificationContext partitionClassificationContext(const URL& home) const;
    std::vector<AccountingPlanRoot> accountingPlan(const URL& home, const PartitionClassificationContext& context) const;

    // Marker discovery (MarkerRootDiscovery.cpp).
    StorageCategoryRootsDiscoveryResult discoverGameMarkerRoots(const URL& home, bool bypassCache) const;
    void seedGameMarkerDiscovery(const StorageCategoryRootsDiscoveryResult& result, const URL& home) const;
    std::vector<StorageSignatureRegistry::Signature> discoveryMarkerSignatures() const;
    std::vector<URL> discoveryBases(const URL& home) const;
    std::string discoveryKey(const URL& home, const std::vector<URL>& bases,
                             const std::vector<StorageSignatureRegistry::Signature>& signatures) const;
    StorageCategoryRootsDiscoveryResult runMarkerDiscoveryWalk(
        const URL& home, const std::vector<URL>& bases,
        const std::vector<StorageSignatureRegistry::Signature>& signatures) const;
    MarkerRootsDiscoveryCache& discoveryCache() const;

    // Game library roots (GameLibraryRoots.cpp).
    std::vector<URL> gameRoots(const URL& home, const std::vector<URL>& discoveredRoots) const;
    std::vector<URL> steamLibraryRoots(const URL& home) const;

    // Root utilities (StorageRootUtilities.cpp).
    std::vector<URL> otherUserHomeFolders(const URL& home) const;
    std::vector<URL> cloudLinkedChildren(const URL& root, const std::vector<URL>& linkedRoots) const;
    bool isCloudStorageLocation(const URL& url) const;
    static bool isUbiquitousItem(const URL& url);
    static std::optional<std::string> hiddenHomeTopLevelName(const URL& url, const URL& home);
    static std::vector<URL> mergingRoots(const std::vector<URL>& base, const std::vector<URL>& extra);

    std::shared_ptr<const VendorPathHintIndex> vendorHints_;
    std::optional<URL> homeDirectoryOverride_;
    std::optional<std::vector<StorageAccountingRoot>> accountingRootOverride_;
    std::optional<std::vector<URL>> gameMarkerDiscoveryBasesOverride_;
    std::function<void()> gameMarkerDiscoveryObserver_;
    std::shared_ptr<MarkerRootsDiscoveryCache> markerDiscoveryCache_;
    std::size_t partitionWalkThreads_;
};

}  // namespace pelko
