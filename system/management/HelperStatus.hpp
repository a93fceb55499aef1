// HelperStatus: what the helper registration reports about the privileged helper.
#pragma once

#include <optional>
#include <string_view>

#include "platform/base/EnumText.hpp"

namespace pelko {

enum class HelperStatus { installed, notResponding, notInstalled, needsApproval, error };

std::string_view toString(HelperStatus status) noexcept;
/// Exactly the five case names; none for any other text.
template <>
std::optional<HelperStatus> fromString<HelperStatus>(std::string_view text);

}  // namespace pelko
