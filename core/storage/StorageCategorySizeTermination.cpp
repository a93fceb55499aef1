/*
 * Converts each StorageCategorySizeTermination case to its name by indexing the table with the
 * case's underlying value, and converts a name back to its case. The table's five names must stay
 * in declaration order.
 */
#include "core/storage/StorageCategorySizeTermination.hpp"

#include <array>

namespace pelko {

namespace {
constexpr std::array<std::string_view, 5> terminationNames{
    "complete", "partial", "budgetExceeded", "deadlineExceeded", "unavailable",
};
}  // namespace

const char* toString(StorageCategorySizeTermination value) {
    return terminationNames[static_cast<std::size_t>(value)].data();
}
template <>
std::optional<StorageCategorySizeTermination> fromString<StorageCategorySizeTermination>(std::string_view text) {
    return caseNamed<StorageCategorySizeTermination>(terminationNames, text);
}

}  // namespace pelko
