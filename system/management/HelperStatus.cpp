/*
 * Maps each HelperStatus to its case name and back through one name array.
 */
#include "system/management/HelperStatus.hpp"

#include <array>

namespace pelko {

namespace {
constexpr std::array<std::string_view, 5> helperStatusNames{"installed", "notResponding", "notInstalled", "needsApproval", "error"};
}  // namespace

// The array order matches the enum's declaration order, so needsApproval (index 3) reads
// "needsApproval".
std::string_view toString(HelperStatus status) noexcept { return helperStatusNames[static_cast<std::size_t>(status)]; }

template <>
std::optional<HelperStatus> fromString<HelperStatus>(std::string_view text) {
    return caseNamed<HelperStatus>(helperStatusNames, text);
}

}  // namespace pelko
