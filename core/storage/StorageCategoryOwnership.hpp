// StorageCategoryRootScope, StorageCategoryOwnership and StorageAccountingRoot: which folders belong
// to a storage category for a purpose, and the roots of the partitioned walk.
#pragma once

#include "models/StorageCategoryID.hpp"
#include "platform/base/EnumText.hpp"
#include "platform/url/URL.hpp"

#include <vector>

namespace pelko {

/// The purpose for which a category's roots are asked; each maps to a root table.
enum class StorageCategoryRootScope { size, partition, topItems, sourcePaths, watcher, systemContribution };

const char* toString(StorageCategoryRootScope value);
template <>
std::optional<StorageCategoryRootScope> fromString<StorageCategoryRootScope>(std::string_view text);
template <>
constexpr auto allCases<StorageCategoryRootScope>() {
    return allCasesOf<StorageCategoryRootScope, 6>();
}

/// What a category owns for one scope.
struct StorageCategoryOwnership {
    StorageCategoryID categoryID = StorageCategoryID::apps;
    StorageCategoryRootScope scope = StorageCategoryRootScope::size;
    std::vector<URL> roots{};       ///< folders whose contents belong to the category
    std::vector<URL> exclusions{};  ///< folders inside those roots that do not

    bool operator==(const StorageCategoryOwnership&) const = default;
};

/// One root of the partitioned walk.
struct StorageAccountingRoot {
    URL url{};
    /// What its entries count toward unless the walk's classification assigns another category.
    StorageCategoryID defaultCategory = StorageCategoryID::systemData;
    std::vector<URL> exclusions{};  ///< subtrees not walked from this root

    bool operator==(const StorageAccountingRoot&) const = default;
};

}  // namespace pelko
