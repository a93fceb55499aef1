// StorageWatchConfiguration: which folders the storage watcher watches, which path prefixes belong
// to which storage category, and the classification of one event path into categories.
#pragma once

#include "models/StorageCategoryID.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

class StorageDashboardService;
namespace fs {
class CanonicalPaths;
}

/// One watcher root of a category.
struct StorageWatchCategoryRule {
    StorageCategoryID categoryID = StorageCategoryID::other;
    std::string path{};  ///< canonical path of the root

    bool operator==(const StorageWatchCategoryRule&) const = default;
};

/// Built afresh at every session start. All paths are canonical (standardized, links resolved,
/// standardized again); a path lies inside a folder when it equals it or continues it after "/".
struct StorageWatchConfiguration {
    /// Existing folders, none inside another, ascending, unique: what the event stream watches.
    std::vector<std::string> watchPaths{};
    /// Longer paths first, equal lengths in ascending order.
    std::vector<StorageWatchCategoryRule> categoryRules{};
    /// Application Support, Containers, Group Containers and /Users/Shared: changes there also
    /// count for games. Longest first.
    std::vector<std::string> gameMarkerBasePaths{};
    /// Used for systemData when categoryExclusionPaths has no entry for it. Longest first.
    std::vector<std::string> systemDataExclusionPaths{};
    /// Per category (every one but free), paths inside its roots that do not count for it.
    std::map<StorageCategoryID, std::vector<std::string>> categoryExclusionPaths{};
    /// The product's own folders: events inside them count for nothing. Longest first.
    std::vector<std::string> ignoredPaths{};
    std::string homePath{};
    std::string temporaryDirectoryPath{};

    bool operator==(const StorageWatchConfiguration&) const = default;

    /// From the dashboard's watcher roots of every category, the home folder and the temporary
    /// folder as they are now.
    static StorageWatchConfiguration make(const StorageDashboardService& dashboardService);
    /// The product's own folders: its Application Support folder and the quarantine tree.
    static std::vector<std::string> makeIgnoredPaths();
    /// Every category in declaration order but free.
    static const std::set<StorageCategoryID>& allCategoriesExceptFree();

    /// The categories whose size a change at the path may have changed; empty only for the
    /// product's own files, never holds free.
    std::set<StorageCategoryID> categories(std::string_view eventPath) const;
    /// The same for one event of a burst: the burst's events share `canonicalPaths`, so each
    /// folder is resolved once.
    std::set<StorageCategoryID> categories(std::string_view eventPath, fs::CanonicalPaths& canonicalPaths) const;

    // Steps of the classification; each takes a canonical path.
    bool isBoundedProcessTemporaryPath(std::string_view path) const;
    bool isOwnLibraryPath(std::string_view path) const;
    std::optional<StorageCategoryID> homeDocumentFallbackCategory(std::string_view path) const;
};

}  // namespace pelko
