/*
 * Converts the root-contribution limitation enum to and from text through one name table indexed
 * by the enum's value, so the table must follow the enum's declaration order.
 */
#include "core/storage/StoragePartitionCalculationResult.hpp"

#include <array>

namespace pelko {

namespace {
constexpr std::array<std::string_view, 1> limitationNames{"accessDenied"};
}  // namespace

const char* toString(StoragePartitionRootContributionLimitation value) {
    return limitationNames[static_cast<std::size_t>(value)].data();
}
template <>
std::optional<StoragePartitionRootContributionLimitation> fromString<StoragePartitionRootContributionLimitation>(
    std::string_view text) {
    return caseNamed<StoragePartitionRootContributionLimitation>(limitationNames, text);
}

}  // namespace pelko
