// Category ownership: which root table answers a category for each purpose.
#include "core/storage/StorageDashboardService.hpp"

namespace pelko {

// Chooses roots and exclusions by the pair of category and scope, and the branches are tried in
// order. The special cases for development, system data and other therefore come before the
// generic root list. Any pair not matched, including the size scope used by categoryRoots and
// categoryExclusions, falls to categoryRootList, where only documents and system data get
// exclusions. For example, development with topItems keeps every development root, while with
// partition it drops the roots for which hiddenHomeTopLevelName returns a name.
StorageCategoryOwnership StorageDashboardService::ownership(StorageCategoryID category, StorageCategoryRootScope scope,
                                                            bool includeDiscovered) const {
    using enum StorageCategoryRootScope;
    const auto homeURL = home();
    StorageCategoryOwnership out{.categoryID = category, .scope = scope};
    const bool isDevelopment = category == StorageCategoryID::development;
    const bool isSystemData = category == StorageCategoryID::systemData;

    if (scope == partition && isDevelopment) {
        // The partitioned walk reaches the hidden home folders through the home itself.
        for (auto& root : developmentRoots(homeURL)) {
            // A root that hiddenHomeTopLevelName names is left out, and one it returns nothing for
            // is kept.
            if (!hiddenHomeTopLevelName(root, homeURL)) out.roots.push_back(std::move(root));
        }
    } else if ((scope == partition || scope == topItems) && isSystemData) {
        out.roots = systemDataScanRoots(homeURL);
        out.exclusions = systemDataExclusions(homeURL, includeDiscovered);
    } else if (scope == topItems && isDevelopment) {
        out.roots = developmentRoots(homeURL);
    } else if (scope == topItems && category == StorageCategoryID::other) {
        out.roots = otherRoots(homeURL);
    } else if (scope == sourcePaths && isSystemData) {
        out.roots = systemDataSourceRoots(homeURL);
        out.exclusions = systemDataExclusions(homeURL, includeDiscovered);
    } else if (scope == systemContribution && isSystemData) {
        out.roots = systemDataContributionRootList(homeURL);
        out.exclusions = systemDataExclusions(homeURL, includeDiscovered);
    } else {
        out.roots = categoryRootList(category, homeURL, includeDiscovered);
        if (category == StorageCategoryID::documents) {
            out.exclusions = documentsExclusions(homeURL, includeDiscovered);
        } else if (isSystemData) {
            out.exclusions = systemDataExclusions(homeURL, includeDiscovered);
        }
    }
    return out;
}

// Size scope reaches only the final branch, so the result is categoryRootList for the category.
// sourceRoots differs from it only for system data, and topItemRoots only for system data,
// development and other.
std::vector<URL> StorageDashboardService::categoryRoots(StorageCategoryID category, bool includeDiscovered) const {
    return ownership(category, StorageCategoryRootScope::size, includeDiscovered).roots;
}

std::vector<URL> StorageDashboardService::categoryExclusions(StorageCategoryID category, bool includeDiscovered) const {
    return ownership(category, StorageCategoryRootScope::size, includeDiscovered).exclusions;
}

std::vector<URL> StorageDashboardService::topItemRoots(StorageCategoryID category, bool includeDiscovered) const {
    return ownership(category, StorageCategoryRootScope::topItems, includeDiscovered).roots;
}

std::vector<URL> StorageDashboardService::sourceRoots(StorageCategoryID category, bool includeDiscovered) const {
    return ownership(category, StorageCategoryRootScope::sourcePaths, includeDiscovered).roots;
}

}  // namespace pelko
