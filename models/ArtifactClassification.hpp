// The classifications of an artifact: ArtifactKind, ArtifactDataClass, ArtifactScope and RiskLevel.
// Each case's text (toString, also its id and JSON form) is its name.
#pragma once

#include "platform/base/EnumText.hpp"

namespace pelko {

/// What a finding is.
enum class ArtifactKind {
    appBundle,
    uninstaller,
    cache,
    logs,
    preferences,
    applicationSupport,
    container,
    groupContainer,
    savedState,
    launchAgent,
    launchDaemon,
    receipt,
    kernelExtension,
    unknown,
};

/// What losing the data means.
enum class ArtifactDataClass { app, rebuildable, syncRestorable, configuration, userData, shared, unknown };

/// Whether an artifact lies in the user's own domain or in system-wide locations.
enum class ArtifactScope { user, system };

/// How risky removal is, rising.
enum class RiskLevel { safe, caution, danger };

const char* toString(ArtifactKind value);
const char* toString(ArtifactDataClass value);
const char* toString(ArtifactScope value);
const char* toString(RiskLevel value);

template <>
std::optional<ArtifactKind> fromString<ArtifactKind>(std::string_view text);
template <>
std::optional<ArtifactDataClass> fromString<ArtifactDataClass>(std::string_view text);
template <>
std::optional<ArtifactScope> fromString<ArtifactScope>(std::string_view text);
template <>
std::optional<RiskLevel> fromString<RiskLevel>(std::string_view text);

template <>
constexpr auto allCases<ArtifactKind>() {
    return allCasesOf<ArtifactKind, 14>();
}
template <>
constexpr auto allCases<ArtifactDataClass>() {
    return allCasesOf<ArtifactDataClass, 7>();
}
template <>
constexpr auto allCases<ArtifactScope>() {
    return allCasesOf<ArtifactScope, 2>();
}
template <>
constexpr auto allCases<RiskLevel>() {
    return allCasesOf<RiskLevel, 3>();
}

}  // namespace pelko
