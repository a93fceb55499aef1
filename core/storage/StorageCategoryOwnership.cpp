/*
 * Gives each StorageCategoryRootScope its text name and maps text back to a scope, both directions
 * reading one name table.
 */
#include "core/storage/StorageCategoryOwnership.hpp"

#include <array>

namespace pelko {

namespace {
// Indexed by the enum's value, so the names must stay in the enum's declaration order.
constexpr std::array<std::string_view, 6> scopeNames{
    "size", "partition", "topItems", "sourcePaths", "watcher", "systemContribution",
};
}  // namespace

const char* toString(StorageCategoryRootScope value) { return scopeNames[static_cast<std::size_t>(value)].data(); }
template <>
std::optional<StorageCategoryRootScope> fromString<StorageCategoryRootScope>(std::string_view text) {
    return caseNamed<StorageCategoryRootScope>(scopeNames, text);
}

}  // namespace pelko
