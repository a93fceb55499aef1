/*
 * Maps each storage category to its fixed text and back through one table indexed by the enum's
 * value.
 */
#include "models/StorageCategoryID.hpp"

#include <array>

namespace pelko {

namespace {
// Follows the enum's declaration order, from apps at 0 to free at 8, and the count 9 must match
// allCasesOf.
constexpr std::array<std::string_view, 9> categoryNames{
    "apps", "documents", "photos", "communication", "games", "development", "systemData", "other", "free",
};
}  // namespace

// The value must be one of the nine cases.
const char* toString(StorageCategoryID value) { return categoryNames[static_cast<std::size_t>(value)].data(); }
template <>
std::optional<StorageCategoryID> fromString<StorageCategoryID>(std::string_view text) {
    return caseNamed<StorageCategoryID>(categoryNames, text);
}

}  // namespace pelko
