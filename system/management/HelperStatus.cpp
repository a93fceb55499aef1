#include "system/management/HelperStatus.hpp"

#include <array>

namespace pelko {

namespace {
constexpr std::array<std::string_view, 5> names{"installed", "notResponding", "notInstalled", "needsApproval", "error"};
}  // namespace

std::string_view toString(HelperStatus status) noexcept { return names[static_cast<std::size_t>(status)]; }

template <>
std::optional<HelperStatus> fromString<HelperStatus>(std::string_view text) {
    return caseNamed<HelperStatus>(names, text);
}

}  // namespace pelko
