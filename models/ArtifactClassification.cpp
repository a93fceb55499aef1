/*
 * Text names for the four artifact classifications. Each table lists the names in the enum's
 * declaration order. toString indexes a table by the case's underlying value, and fromString looks
 * the text up in the same table through caseNamed, so a single entry governs both directions.
 */
#include "models/ArtifactClassification.hpp"

namespace pelko {

namespace {

// Position must equal the enum value: kindNames[2] is "cache" because ArtifactKind::cache is the
// third case. Reordering either the enum or the table changes the text written for stored cases.
constexpr std::array<std::string_view, 14> kindNames{
    "appBundle",      "uninstaller",  "cache",        "logs",    "preferences",     "applicationSupport", "container",
    "groupContainer", "savedState",   "launchAgent",  "launchDaemon", "receipt", "kernelExtension", "unknown"};
constexpr std::array<std::string_view, 7> dataClassNames{"app",           "rebuildable", "syncRestorable", "configuration",
                                                         "userData",      "shared",      "unknown"};
constexpr std::array<std::string_view, 2> scopeNames{"user", "system"};
constexpr std::array<std::string_view, 3> riskNames{"safe", "caution", "danger"};

}  // namespace

// `value` must be a declared case, since it is used directly as an index. The returned pointer
// refers to a string literal, so it is null-terminated and lasts for the whole program.
const char* toString(ArtifactKind value) { return kindNames[static_cast<std::size_t>(value)].data(); }
const char* toString(ArtifactDataClass value) { return dataClassNames[static_cast<std::size_t>(value)].data(); }
const char* toString(ArtifactScope value) { return scopeNames[static_cast<std::size_t>(value)].data(); }
const char* toString(RiskLevel value) { return riskNames[static_cast<std::size_t>(value)].data(); }

template <>
std::optional<ArtifactKind> fromString<ArtifactKind>(std::string_view text) {
    return caseNamed<ArtifactKind>(kindNames, text);
}
template <>
std::optional<ArtifactDataClass> fromString<ArtifactDataClass>(std::string_view text) {
    return caseNamed<ArtifactDataClass>(dataClassNames, text);
}
template <>
std::optional<ArtifactScope> fromString<ArtifactScope>(std::string_view text) {
    return caseNamed<ArtifactScope>(scopeNames, text);
}
template <>
std::optional<RiskLevel> fromString<RiskLevel>(std::string_view text) {
    return caseNamed<RiskLevel>(riskNames, text);
}

}  // namespace pelko
