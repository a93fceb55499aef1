// The path rules the storage accounting measures with: canonical paths, root pruning, the
// accounting plan's roots, coverage and order, the system-data contribution roots and the document
// file-type buckets. Written once here for every storage operation that needs them.
#pragma once

#include "core/storage/StorageCategoryOwnership.hpp"
#include "core/storage/StorageCategoryRootContribution.hpp"
#include "core/storage/StorageFileTypeStatistic.hpp"
#include "models/SizeInfo.hpp"
#include "models/StorageCategoryID.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/url/URL.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pelko {

struct APFSSharedBlockAttribution;

// Paths.

/// The path of the URL standardized (no links resolved).
std::string standardizedPath(const URL& url);
/// The path of the URL with links resolved, then standardized: the key roots are compared by.
std::string canonicalPath(const URL& url);
/// The standardized path of each URL, in order.
std::vector<std::string> standardizedPaths(const std::vector<URL>& urls);
/// The canonical path of each URL, in order.
std::vector<std::string> canonicalPaths(const std::vector<URL>& urls);
/// Whether the path equals one of the roots or lies below one ("/" boundary); plain string
/// comparison, roots tried in order.
bool isPathInsideAny(std::string_view path, const std::vector<std::string>& roots);
/// Length in characters (grapheme clusters), the measure every path ordering uses.
std::size_t pathLength(std::string_view path);

// Root lists.

/// Duplicates (by canonical path) and existing roots inside an earlier kept existing root are
/// dropped; roots where nothing exists stay once but hide nothing. Shorter canonical path first,
/// equal lengths in string order; the surviving URLs are unresolved. A list of fewer than two is
/// returned unchanged. `fileExists` is asked of the standardized path, then of the canonical one.
std::vector<URL> pruneOverlappingRoots(const std::vector<URL>& roots,
                                       const std::function<bool(const std::string&)>& fileExists);
/// The same with the file system's existence test.
std::vector<URL> pruneOverlappingRoots(const std::vector<URL>& roots);
/// The same, where an existing root for which `hidesOthers` is false (one listed but not
/// measured) may be hidden by another but hides none itself.
std::vector<URL> pruneOverlappingRoots(const std::vector<URL>& roots, const std::function<bool(const URL&)>& hidesOthers);

/// Keeps a URL only when its canonical path was not seen before; kept URLs stay unresolved.
std::vector<URL> droppingDuplicatesByCanonicalPath(const std::vector<URL>& urls);

/// Each category's root list, in category order.
using CategoryRootLists = std::vector<std::pair<StorageCategoryID, std::vector<URL>>>;

/// Every folder a category root is compared with: each category's roots, the folders a category
/// excludes and the system folders (system data's roots), each keyed once by its own and its
/// canonical path. Both measurements decide by it which roots reached through a link they measure.
class StoragePlaces {
public:
    /// `owner`: the category that lists the folder as a root; none for a folder only excluded
    /// (skipped when some category lists that very path).
    void add(const URL& folder, std::optional<StorageCategoryID> owner);

    /// Whether a root of `category` whose own entry is a link leads elsewhere: around a place the
    /// category does not own (one below the link's target but not below the link), or to or into
    /// one (the nearest place holding the target is another category's, or only excluded). Such a
    /// root is listed but not measured: what it reaches is counted through those places.
    bool leadsElsewhere(const URL& root, StorageCategoryID category) const;
    /// The same, decided on the folder the root led to when it was opened for its walk (its
    /// canonical path), rather than on where the root's path leads when asked again.
    bool leadsElsewhere(const URL& root, std::string_view openedPath, StorageCategoryID category) const;
    /// Whether the folder is listed as a root only by categories for which it leads elsewhere: as
    /// an exclusion it then keeps nothing out, since no category counts its target through it.
    bool isUnmeasuredRoot(const URL& folder) const;

private:
    /// leadsElsewhere for a link at `path` (standardized) whose target is `key` (canonical).
    bool linkLeadsElsewhere(std::string_view path, std::string_view key, StorageCategoryID category) const;

    struct Place {
        std::string path;  ///< standardized
        std::string key;   ///< canonical
        std::optional<StorageCategoryID> owner;
    };
    std::vector<Place> places_;
};

/// A folder a walk counts, and the folders it leaves out, by canonical path.
struct WalkedPlace {
    std::string path{};
    std::vector<std::string> exclusions{};

    bool operator==(const WalkedPlace&) const = default;
};

/// Whether a walk of the place counts something a walk of the other counts: it lies inside the
/// other outside its exclusions, or the other lies inside it outside its own.
bool overlaps(const WalkedPlace& place, const WalkedPlace& other);

/// Decides which roots of a request are walked, once all of them are open. The links of the
/// request's roots were resolved when it was planned and may lead elsewhere by the time the roots
/// are opened, so a root reached through a link (the folder opened is not at the root's own path)
/// is walked only where that folder overlaps nothing another walked root counts: a root at its own
/// path, or a linked root let in before it. A link swapped meanwhile can so change which folder is
/// measured, never count one twice.
class OpenedRootCheck {
public:
    struct Root {
        std::string ownPath{};  ///< the root's standardized path
        WalkedPlace opened{};   ///< the folder opened at it, and what its walk leaves out
    };
    /// Every open root of the request, in walk order.
    explicit OpenedRootCheck(std::vector<Root> roots) : roots_(std::move(roots)) {}

    /// Whether roots[index] is walked; asked in walk order.
    bool admits(std::size_t index);

private:
    std::vector<Root> roots_;
    std::vector<std::size_t> linkedAndAdmitted_;
};

/// home/Library, /Library, /System, /private/var, /usr, /Users/Shared, /tmp, /Volumes, /opt,
/// /cores, /System/Volumes/Data: the roots whose system-data contribution is reported apart.
std::vector<URL> systemDataContributionRootList(const URL& home);
/// By the root's standardized path: eleven children of "/System/Volumes/Data", the local
/// snapshots of "/Volumes", nothing for any other root.
std::vector<URL> systemDataContributionExclusionList(const URL& root);

/// The places outside the home and system folders that the partitioned walk starts from.
std::vector<StorageAccountingRoot> defaultAccountingRoots();

// The accounting plan.

/// One root of the partitioned walk's working list.
struct AccountingPlanRoot {
    URL url{};
    StorageCategoryID defaultCategory = StorageCategoryID::systemData;
    std::vector<URL> exclusions{};

    bool operator==(const AccountingPlanRoot&) const = default;
};

/// The path lies inside the root's canonical path and inside none of its exclusions' canonical paths.
bool planRootCovers(const AccountingPlanRoot& root, std::string_view path);
/// Some root, tried in order, covers the path.
bool planCovers(const std::vector<AccountingPlanRoot>& plan, std::string_view path);
/// Stable: system-wide roots first, then other "/Users/" folders, then the home, then its Library;
/// within a rank shorter canonical paths first, then string order.
void sortAccountingPlan(std::vector<AccountingPlanRoot>& plan, const URL& home);

/// Path to category, the first pair of a path winning.
TextMap<StorageCategoryID> prefixCategoryTable(
    const std::vector<std::pair<std::string, StorageCategoryID>>& pairs);

/// One prefix of the fast snapshot's table: a category root's standardized path and its category.
struct PrefixRule {
    std::string prefix{};
    StorageCategoryID category = StorageCategoryID::other;

    bool operator==(const PrefixRule&) const = default;
};

/// One rule per URL, its standardized path (links not resolved), in list order.
void appendPrefixRules(const std::vector<URL>& urls, StorageCategoryID category, std::vector<PrefixRule>& rules);
/// The table of ordered rules: longer prefixes first, equal lengths in string order, the first rule
/// of a prefix winning, so a folder listed by two categories goes to the one listed first.
TextMap<StorageCategoryID> prefixRuleTable(std::vector<PrefixRule> rules);
/// The fast snapshot's table: the roots of photos, communication, development, games, documents
/// and apps, in that order, given by the caller in the pairs; then the home-relative development
/// paths under `home`.
TextMap<StorageCategoryID> fastSnapshotPrefixTable(
    const std::vector<std::pair<StorageCategoryID, std::vector<URL>>>& categoryRoots, const URL& home,
    const std::set<std::string>& developmentRelativePaths);
/// The category of the path itself or of its nearest ancestor in the table, up to "/".
std::optional<StorageCategoryID> prefixCategory(std::string_view path,
                                                const TextMap<StorageCategoryID>& table);
/// A scan root's exclusions as the fast snapshot tests them: standardized, one trailing "/"
/// dropped, so "/" becomes "" and excludes every absolute path.
std::vector<std::string> snapshotExclusionPaths(const std::vector<URL>& exclusions);
/// Whether an enumerated item's standardized path lies inside one of those exclusions.
bool isSnapshotExcluded(std::string_view standardizedItemPath, const std::vector<std::string>& exclusionPaths);

/// Larger allocated size first (an absent size counts as -1), equal sizes by root path.
bool rootContributionPrecedes(const StorageCategoryRootContribution& a, const StorageCategoryRootContribution& b);
void sortRootContributions(std::vector<StorageCategoryRootContribution>& contributions);

// Document file types.

/// "pelko.documents.file-type/": the bucket of a document file is this plus its file type.
inline constexpr std::string_view documentFileTypeBucketPrefix = "pelko.documents.file-type/";

/// The file-type identifier of a path: "tar.gz" and the other compound archive suffixes, else the
/// lower-cased extension with aliases folded ("jpg" gives "jpeg"); "__none__" without one,
/// "__other__" for one that is long or holds other characters than [0-9a-z+_-].
std::string documentFileTypeIdentifier(std::string_view path);
/// Whether some byte is not an ASCII digit, lower-case ASCII letter, "+", "-" or "_".
bool containsNonFileTypeCharacter(std::string_view text);
/// The document bucket of a path.
std::string documentBucketID(std::string_view path);
/// The same, appended to `out` (a reused string then allocates nothing).
void appendDocumentBucketID(std::string_view path, std::string& out);

/// The statistic of one bucket: none unless it is a document bucket with a non-empty type and a
/// documents size; allocated bytes less the bucket's clone-duplicate bytes, never below 0.
std::optional<StorageFileTypeStatistic> fileTypeStatistic(std::string_view bucketID,
                                                          const std::map<StorageCategoryID, SizeInfo>& sizes,
                                                          std::int64_t duplicateAllocatedBytes, std::int64_t fileCount);
/// Allocated bytes less a duplicate figure clamped to [0, allocated]; never below 0. A negative
/// figure deducts nothing.
std::int64_t physicalAllocatedBytes(std::int64_t allocated, std::int64_t duplicate);
/// The statistics of every document bucket, larger allocated size first, then more files, then
/// identifier.
std::vector<StorageFileTypeStatistic> fileTypeStatistics(
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>>& bucketCategorySizes,
    const APFSSharedBlockAttribution& attribution, const std::map<std::string, std::int64_t>& bucketFileCounts);

}  // namespace pelko
