// AppCleanupMode: the cleanup level of a removal plan; its text also names the quarantine folder of
// that level ("Library/Application Support/Pelko/Quarantine/<mode>/<session>").
#pragma once

#include "platform/base/EnumText.hpp"

#include <string_view>

namespace pelko {

enum class AppCleanupMode { cacheOnly, associatedDataOnly, removeApp, aggressive };

const char* toString(AppCleanupMode value);
template <>
std::optional<AppCleanupMode> fromString<AppCleanupMode>(std::string_view text);
template <>
constexpr auto allCases<AppCleanupMode>() {
    return allCasesOf<AppCleanupMode, 4>();
}

}  // namespace pelko
