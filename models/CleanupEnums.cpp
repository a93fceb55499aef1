/*
 * Maps the cleanup mode and quarantine source enums to and from their names.
 */
#include "models/AppCleanupMode.hpp"
#include "models/QuarantineSource.hpp"

namespace pelko {

namespace {
constexpr std::array<std::string_view, 4> modeNames{"cacheOnly", "associatedDataOnly", "removeApp", "aggressive"};
constexpr std::array<std::string_view, 3> sourceNames{"manual", "appInspector", "gameInspector"};
}  // namespace

// The enum's underlying value indexes the table directly, so value 2 gives "removeApp"; each table
// must list its names in the enum's case order.
const char* toString(AppCleanupMode value) { return modeNames[static_cast<std::size_t>(value)].data(); }
template <>
std::optional<AppCleanupMode> fromString<AppCleanupMode>(std::string_view text) {
    return caseNamed<AppCleanupMode>(modeNames, text);
}

const char* toString(QuarantineSource value) { return sourceNames[static_cast<std::size_t>(value)].data(); }
template <>
std::optional<QuarantineSource> fromString<QuarantineSource>(std::string_view text) {
    return caseNamed<QuarantineSource>(sourceNames, text);
}

}  // namespace pelko
