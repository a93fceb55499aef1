/*
 * Gives every inventory enum its JSON name, codes each inventory type, and answers two questions
 * about a whole inventory. Decoders read optional fields through orDefault or optional, so older
 * or partial documents still load. Removal support is derived from a component's status and its
 * trusted-location flag and is never stored. The inventory's checks combine the per-family
 * discovery states, the issues list and Xcode's own status to decide whether anything is usable
 * and whether to warn. Each std::hash covers the same members that == compares.
 */
#include "models/XcodeComponentInventory.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

#include <algorithm>
#include <array>

namespace pelko {

namespace {

// Each table's size equals its enum's case count, and its order must follow the declaration: in
// reasonNames, unsafeLocation is index 7 and unknown is index 8.
constexpr std::array<std::string_view, 4> statusNames{"installed", "notInstalled", "unavailable", "unknown"};
constexpr std::array<std::string_view, 3> removalNames{"simulatorRuntimeDelete", "xcodebuildDeleteComponent",
                                                       "readOnly"};
constexpr std::array<std::string_view, 4> stateNames{"notAttempted", "available", "unavailable", "failed"};
constexpr std::array<std::string_view, 4> sourceNames{"xcode", "simulatorRuntimes", "metalToolchain",
                                                      "predictiveCodeCompletionModel"};
constexpr std::array<std::string_view, 9> reasonNames{
    "xcodeNotInstalled", "toolUnavailable", "launchFailed",   "timedOut", "cancelled",
    "commandFailed",     "invalidResponse", "unsafeLocation", "unknown",
};
constexpr std::array<std::string_view, 2> toolNames{"xcrun", "xcodebuild"};

// Shared by every toString; it casts the enum to its underlying index and returns the table
// entry's text.
template <class E, std::size_t N>
const char* nameOf(const std::array<std::string_view, N>& names, E value) {
    return names[static_cast<std::size_t>(value)].data();
}

/// A defaulted field: missing or null gives the default, a wrong value still fails.
template <class T>
T orDefault(const json::Object& r, std::string_view key, T fallback) {
    // The found value is moved out rather than copied, which matters for the vector fields of the
    // inventory and runtimes.
    auto value = r.optional<T>(key);
    return value ? std::move(*value) : std::move(fallback);
}

using Status = XcodeComponentInstallationStatus;
using State = XcodeComponentDiscoveryState;

}  // namespace

const char* toString(XcodeComponentInstallationStatus value) { return nameOf(statusNames, value); }
const char* toString(XcodeComponentRemovalSupport value) { return nameOf(removalNames, value); }
const char* toString(XcodeComponentDiscoveryState value) { return nameOf(stateNames, value); }
const char* toString(XcodeComponentDiscoverySource value) { return nameOf(sourceNames, value); }
const char* toString(XcodeComponentDiscoveryFailureReason value) { return nameOf(reasonNames, value); }
const char* toString(XcodeDeveloperTool value) { return nameOf(toolNames, value); }

template <>
std::optional<XcodeComponentInstallationStatus> fromString<XcodeComponentInstallationStatus>(std::string_view text) {
    return caseNamed<XcodeComponentInstallationStatus>(statusNames, text);
}
template <>
std::optional<XcodeComponentRemovalSupport> fromString<XcodeComponentRemovalSupport>(std::string_view text) {
    return caseNamed<XcodeComponentRemovalSupport>(removalNames, text);
}
template <>
std::optional<XcodeComponentDiscoveryState> fromString<XcodeComponentDiscoveryState>(std::string_view text) {
    return caseNamed<XcodeComponentDiscoveryState>(stateNames, text);
}
template <>
std::optional<XcodeComponentDiscoverySource> fromString<XcodeComponentDiscoverySource>(std::string_view text) {
    return caseNamed<XcodeComponentDiscoverySource>(sourceNames, text);
}
template <>
std::optional<XcodeComponentDiscoveryFailureReason> fromString<XcodeComponentDiscoveryFailureReason>(
    std::string_view text) {
    return caseNamed<XcodeComponentDiscoveryFailureReason>(reasonNames, text);
}
template <>
std::optional<XcodeDeveloperTool> fromString<XcodeDeveloperTool>(std::string_view text) {
    return caseNamed<XcodeDeveloperTool>(toolNames, text);
}


// Only detail may be absent. An unknown source or reason name fails the decode rather than falling
// back to unknown.
XcodeComponentDiscoveryIssue XcodeComponentDiscoveryIssue::decode(const json::Object& r) {
    return XcodeComponentDiscoveryIssue{
        .source = r.required<XcodeComponentDiscoverySource>("source"),
        .reason = r.required<XcodeComponentDiscoveryFailureReason>("reason"),
        .detail = r.optional<std::string>("detail"),
    };
}

void XcodeComponentDiscoveryIssue::encode(json::ObjectWriter& w) const {
    w.field("source", source);
    w.field("reason", reason);
    w.optional("detail", detail);
}


// Both flags are needed: a runtime that the tools call deletable but that lacks hasTrustedLocation
// is still readOnly.
XcodeComponentRemovalSupport XcodeSimulatorRuntime::removalSupport() const {
    return isDeletable && hasTrustedLocation ? XcodeComponentRemovalSupport::simulatorRuntimeDelete
                                             : XcodeComponentRemovalSupport::readOnly;
}

// Only identifier is required. Because isDeletable and hasTrustedLocation default to false, a
// document missing either one gives a runtime whose removalSupport is readOnly.
XcodeSimulatorRuntime XcodeSimulatorRuntime::decode(const json::Object& r) {
    return XcodeSimulatorRuntime{
        .identifier = r.required<std::string>("identifier"),
        .runtimeIdentifier = r.optional<std::string>("runtimeIdentifier"),
        .platformIdentifier = r.optional<std::string>("platformIdentifier"),
        .version = r.optional<std::string>("version"),
        .build = r.optional<std::string>("build"),
        .sizeBytes = r.optional<std::int64_t>("sizeBytes"),
        .state = r.optional<std::string>("state"),
        .isDeletable = orDefault(r, "isDeletable", false),
        .lastUsedAt = r.optional<json::Date>("lastUsedAt"),
        .runtimeBundleURL = r.optional<URL>("runtimeBundleURL"),
        .supportedArchitectures = orDefault(r, "supportedArchitectures", std::vector<std::string>{}),
        .hasTrustedLocation = orDefault(r, "hasTrustedLocation", false),
    };
}

// The booleans and the architecture list are always written, even at their defaults, so decoding
// this output never relies on orDefault for them.
void XcodeSimulatorRuntime::encode(json::ObjectWriter& w) const {
    w.field("identifier", identifier);
    w.optional("runtimeIdentifier", runtimeIdentifier);
    w.optional("platformIdentifier", platformIdentifier);
    w.optional("version", version);
    w.optional("build", build);
    w.optional("sizeBytes", sizeBytes);
    w.optional("state", state);
    w.field("isDeletable", isDeletable);
    w.optional("lastUsedAt", lastUsedAt);
    w.optional("runtimeBundleURL", runtimeBundleURL);
    w.field("supportedArchitectures", supportedArchitectures);
    w.field("hasTrustedLocation", hasTrustedLocation);
}


// Returns by value, unlike the runtime's id, because the fallback is a temporary; two toolchains
// without an identifier share the id "MetalToolchain".
std::string XcodeMetalToolchain::id() const { return toolchainIdentifier.value_or("MetalToolchain"); }

// Only installed counts: notInstalled, unavailable or unknown give readOnly even when
// hasTrustedLocation is true.
XcodeComponentRemovalSupport XcodeMetalToolchain::removalSupport() const {
    return status == Status::installed && hasTrustedLocation ? XcodeComponentRemovalSupport::xcodebuildDeleteComponent
                                                             : XcodeComponentRemovalSupport::readOnly;
}

XcodeMetalToolchain XcodeMetalToolchain::decode(const json::Object& r) {
    return XcodeMetalToolchain{
        .status = r.required<Status>("status"),
        .rawStatus = r.optional<std::string>("rawStatus"),
        .buildVersion = r.optional<std::string>("buildVersion"),
        .toolchainIdentifier = r.optional<std::string>("toolchainIdentifier"),
        .assetURL = r.optional<URL>("assetURL"),
        .toolchainSearchURL = r.optional<URL>("toolchainSearchURL"),
        .sizeBytes = r.optional<std::int64_t>("sizeBytes"),
        .hasTrustedLocation = orDefault(r, "hasTrustedLocation", false),
    };
}

void XcodeMetalToolchain::encode(json::ObjectWriter& w) const {
    w.field("status", status);
    w.optional("rawStatus", rawStatus);
    w.optional("buildVersion", buildVersion);
    w.optional("toolchainIdentifier", toolchainIdentifier);
    w.optional("assetURL", assetURL);
    w.optional("toolchainSearchURL", toolchainSearchURL);
    w.optional("sizeBytes", sizeBytes);
    w.field("hasTrustedLocation", hasTrustedLocation);
}


// A model with status alone decodes; version and sizeBytes stay absent.
XcodePredictiveCodeCompletionModel XcodePredictiveCodeCompletionModel::decode(const json::Object& r) {
    return XcodePredictiveCodeCompletionModel{
        .status = r.required<Status>("status"),
        .version = r.optional<std::string>("version"),
        .sizeBytes = r.optional<std::int64_t>("sizeBytes"),
    };
}

void XcodePredictiveCodeCompletionModel::encode(json::ObjectWriter& w) const {
    w.field("status", status);
    w.optional("version", version);
    w.optional("sizeBytes", sizeBytes);
}


// A runtime counts whatever its state, but a toolchain or model counts only when installed. For
// example, no runtimes, a notInstalled main toolchain and one installed additional toolchain still
// give true.
bool XcodeComponentInventory::hasUsableComponentFamily() const {
    const auto installed = [](const XcodeMetalToolchain& t) { return t.status == Status::installed; };
    return !simulatorRuntimes.empty() || (metalToolchain && installed(*metalToolchain)) ||
           std::any_of(additionalMetalToolchains.begin(), additionalMetalToolchains.end(), installed) ||
           predictiveCodeCompletionModel.status == Status::installed;
}

// The order of these tests decides the answer. Xcode being notInstalled overrides even
// substantialFailure = true, and an unavailable Xcode warns before the issues or states are looked
// at.
bool XcodeComponentInventory::shouldPresentGlobalDiscoveryWarning(bool substantialFailure) const {
    if (xcodeInstallationStatus == Status::notInstalled) return false;
    if (substantialFailure) return true;
    if (xcodeInstallationStatus == Status::unavailable) return true;
    // An unsafe location concerns one component, not the discovery as a whole.
    const bool realIssue = std::any_of(discoveryIssues.begin(), discoveryIssues.end(), [](const auto& issue) {
        return issue.reason != XcodeComponentDiscoveryFailureReason::unsafeLocation;
    });
    if (realIssue) return true;
    // notAttempted and available never warn. For example, with only an unsafeLocation issue and
    // all three states available, the answer is false.
    const auto wentWrong = [](State s) { return s == State::unavailable || s == State::failed; };
    return wentWrong(simulatorRuntimeDiscoveryState) || wentWrong(metalToolchainDiscoveryState) ||
           wentWrong(predictiveCodeCompletionModelDiscoveryState);
}

// Every key goes through optional or orDefault, and each fallback equals the member's default, so
// "{}" decodes to XcodeComponentInventory{}. A predictiveCodeCompletionModel that is present must
// still carry its own status.
XcodeComponentInventory XcodeComponentInventory::decode(const json::Object& r) {
    return XcodeComponentInventory{
        .schemaVersion = orDefault<std::int64_t>(r, "schemaVersion", 1),
        .xcodeInstallationStatus = orDefault(r, "xcodeInstallationStatus", Status::unknown),
        .xcodeApplicationURL = r.optional<URL>("xcodeApplicationURL"),
        .simulatorRuntimes = orDefault(r, "simulatorRuntimes", std::vector<XcodeSimulatorRuntime>{}),
        .simulatorRuntimeDiscoveryState = orDefault(r, "simulatorRuntimeDiscoveryState", State::notAttempted),
        .metalToolchain = r.optional<XcodeMetalToolchain>("metalToolchain"),
        .additionalMetalToolchains = orDefault(r, "additionalMetalToolchains", std::vector<XcodeMetalToolchain>{}),
        .metalToolchainDiscoveryState = orDefault(r, "metalToolchainDiscoveryState", State::notAttempted),
        .predictiveCodeCompletionModel =
            orDefault(r, "predictiveCodeCompletionModel", XcodePredictiveCodeCompletionModel{}),
        .predictiveCodeCompletionModelDiscoveryState =
            orDefault(r, "predictiveCodeCompletionModelDiscoveryState", State::notAttempted),
        .discoveryIssues = orDefault(r, "discoveryIssues", std::vector<XcodeComponentDiscoveryIssue>{}),
    };
}

// schemaVersion is written as stored, not replaced by currentSchemaVersion. Each key matches what
// decode reads, so an encoded inventory decodes back to an equal one.
void XcodeComponentInventory::encode(json::ObjectWriter& w) const {
    w.field("schemaVersion", schemaVersion);
    w.field("xcodeInstallationStatus", xcodeInstallationStatus);
    w.optional("xcodeApplicationURL", xcodeApplicationURL);
    w.field("simulatorRuntimes", simulatorRuntimes);
    w.field("simulatorRuntimeDiscoveryState", simulatorRuntimeDiscoveryState);
    w.optional("metalToolchain", metalToolchain);
    w.field("additionalMetalToolchains", additionalMetalToolchains);
    w.field("metalToolchainDiscoveryState", metalToolchainDiscoveryState);
    w.field("predictiveCodeCompletionModel", predictiveCodeCompletionModel);
    w.field("predictiveCodeCompletionModelDiscoveryState", predictiveCodeCompletionModelDiscoveryState);
    w.field("discoveryIssues", discoveryIssues);
}

}  // namespace pelko

// Adds every member in declaration order, the same members that == compares, so equal values
// always give equal hashes.
std::size_t std::hash<pelko::XcodeComponentDiscoveryIssue>::operator()(
    const pelko::XcodeComponentDiscoveryIssue& v) const noexcept {
    return pelko::Hasher().add(v.source).add(v.reason).add(v.detail).value();
}

std::size_t std::hash<pelko::XcodeSimulatorRuntime>::operator()(const pelko::XcodeSimulatorRuntime& v) const noexcept {
    return pelko::Hasher()
        .add(v.identifier)
        .add(v.runtimeIdentifier)
        .add(v.platformIdentifier)
        .add(v.version)
        .add(v.build)
        .add(v.sizeBytes)
        .add(v.state)
        .add(v.isDeletable)
        .add(v.lastUsedAt)
        .add(v.runtimeBundleURL)
        .add(v.supportedArchitectures)
        .add(v.hasTrustedLocation)
        .value();
}

std::size_t std::hash<pelko::XcodeMetalToolchain>::operator()(const pelko::XcodeMetalToolchain& v) const noexcept {
    return pelko::Hasher()
        .add(v.status)
        .add(v.rawStatus)
        .add(v.buildVersion)
        .add(v.toolchainIdentifier)
        .add(v.assetURL)
        .add(v.toolchainSearchURL)
        .add(v.sizeBytes)
        .add(v.hasTrustedLocation)
        .value();
}

std::size_t std::hash<pelko::XcodePredictiveCodeCompletionModel>::operator()(
    const pelko::XcodePredictiveCodeCompletionModel& v) const noexcept {
    return pelko::Hasher().add(v.status).add(v.version).add(v.sizeBytes).value();
}

// Nested components and vectors are hashed through their own std::hash specialisations via Hasher.
std::size_t std::hash<pelko::XcodeComponentInventory>::operator()(
    const pelko::XcodeComponentInventory& v) const noexcept {
    return pelko::Hasher()
        .add(v.schemaVersion)
        .add(v.xcodeInstallationStatus)
        .add(v.xcodeApplicationURL)
        .add(v.simulatorRuntimes)
        .add(v.simulatorRuntimeDiscoveryState)
        .add(v.metalToolchain)
        .add(v.additionalMetalToolchains)
        .add(v.metalToolchainDiscoveryState)
        .add(v.predictiveCodeCompletionModel)
        .add(v.predictiveCodeCompletionModelDiscoveryState)
        .add(v.discoveryIssues)
        .value();
}
