// The Xcode component inventory: simulator runtimes, Metal toolchains and the predictive code
// completion model, with how far each discovery got and what went wrong.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

/// Of Xcode itself and of each toolchain and model.
enum class XcodeComponentInstallationStatus { installed, notInstalled, unavailable, unknown };
/// How a component can be removed; readOnly: not by Pelko.
enum class XcodeComponentRemovalSupport { simulatorRuntimeDelete, xcodebuildDeleteComponent, readOnly };
/// The outcome of discovering one component family.
enum class XcodeComponentDiscoveryState { notAttempted, available, unavailable, failed };
enum class XcodeComponentDiscoverySource { xcode, simulatorRuntimes, metalToolchain, predictiveCodeCompletionModel };
enum class XcodeComponentDiscoveryFailureReason {
    xcodeNotInstalled,
    toolUnavailable,
    launchFailed,
    timedOut,
    cancelled,
    commandFailed,
    invalidResponse,
    unsafeLocation,  ///< reported for single components; never a reason for a global warning
    unknown,
};
/// The developer tools the Xcode component service runs.
enum class XcodeDeveloperTool { xcrun, xcodebuild };

const char* toString(XcodeComponentInstallationStatus value);
const char* toString(XcodeComponentRemovalSupport value);
const char* toString(XcodeComponentDiscoveryState value);
const char* toString(XcodeComponentDiscoverySource value);
const char* toString(XcodeComponentDiscoveryFailureReason value);
const char* toString(XcodeDeveloperTool value);
template <>
std::optional<XcodeComponentInstallationStatus> fromString<XcodeComponentInstallationStatus>(std::string_view text);
template <>
std::optional<XcodeComponentRemovalSupport> fromString<XcodeComponentRemovalSupport>(std::string_view text);
template <>
std::optional<XcodeComponentDiscoveryState> fromString<XcodeComponentDiscoveryState>(std::string_view text);
template <>
std::optional<XcodeComponentDiscoverySource> fromString<XcodeComponentDiscoverySource>(std::string_view text);
template <>
std::optional<XcodeComponentDiscoveryFailureReason> fromString<XcodeComponentDiscoveryFailureReason>(
    std::string_view text);
template <>
std::optional<XcodeDeveloperTool> fromString<XcodeDeveloperTool>(std::string_view text);

// Decoders take a missing key and a JSON null alike; defaults fill only those, never wrong values.
// Encoders leave out absent optionals and never write the computed members. Dates take the
// document's date form; URLs are their absolute text.

struct XcodeComponentDiscoveryIssue {
    XcodeComponentDiscoverySource source = XcodeComponentDiscoverySource::xcode;
    XcodeComponentDiscoveryFailureReason reason = XcodeComponentDiscoveryFailureReason::unknown;
    std::optional<std::string> detail{};  ///< a tool name, an error message or a component's path

    bool operator==(const XcodeComponentDiscoveryIssue&) const = default;

    static XcodeComponentDiscoveryIssue decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// One simulator runtime as the developer tools list it. Only "identifier" is required.
struct XcodeSimulatorRuntime {
    std::string identifier{};
    std::optional<std::string> runtimeIdentifier{};
    std::optional<std::string> platformIdentifier{};
    std::optional<std::string> version{};
    std::optional<std::string> build{};
    std::optional<std::int64_t> sizeBytes{};
    std::optional<std::string> state{};  ///< the tools' own state text
    bool isDeletable = false;            ///< the tools report it as deletable
    std::optional<std::chrono::system_clock::time_point> lastUsedAt{};
    std::optional<URL> runtimeBundleURL{};
    std::vector<std::string> supportedArchitectures{};
    bool hasTrustedLocation = false;  ///< found where the Xcode component service trusts

    const std::string& id() const { return identifier; }
    /// simulatorRuntimeDelete when deletable in a trusted location, else readOnly.
    XcodeComponentRemovalSupport removalSupport() const;

    bool operator==(const XcodeSimulatorRuntime&) const = default;

    static XcodeSimulatorRuntime decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// One Metal toolchain component. Only "status" is required.
struct XcodeMetalToolchain {
    XcodeComponentInstallationStatus status = XcodeComponentInstallationStatus::unknown;
    std::optional<std::string> rawStatus{};  ///< the status as the tool reported it
    std::optional<std::string> buildVersion{};
    std::optional<std::string> toolchainIdentifier{};
    std::optional<URL> assetURL{};
    std::optional<URL> toolchainSearchURL{};
    std::optional<std::int64_t> sizeBytes{};
    bool hasTrustedLocation = false;

    /// toolchainIdentifier, or "MetalToolchain".
    std::string id() const;
    /// xcodebuildDeleteComponent when installed in a trusted location, else readOnly.
    XcodeComponentRemovalSupport removalSupport() const;

    bool operator==(const XcodeMetalToolchain&) const = default;

    static XcodeMetalToolchain decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// Never removable by Pelko.
struct XcodePredictiveCodeCompletionModel {
    XcodeComponentInstallationStatus status = XcodeComponentInstallationStatus::unknown;
    std::optional<std::string> version{};
    std::optional<std::int64_t> sizeBytes{};

    std::string id() const { return "PredictiveCodeCompletionModel"; }
    XcodeComponentRemovalSupport removalSupport() const { return XcodeComponentRemovalSupport::readOnly; }

    bool operator==(const XcodePredictiveCodeCompletionModel&) const = default;

    static XcodePredictiveCodeCompletionModel decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// The whole document. Every key may be missing when decoding; "schemaVersion" reads as 1 then
/// and is otherwise kept as found.
struct XcodeComponentInventory {
    static constexpr std::int64_t currentSchemaVersion = 3;

    std::int64_t schemaVersion = 1;
    XcodeComponentInstallationStatus xcodeInstallationStatus = XcodeComponentInstallationStatus::unknown;
    std::optional<URL> xcodeApplicationURL{};
    std::vector<XcodeSimulatorRuntime> simulatorRuntimes{};
    XcodeComponentDiscoveryState simulatorRuntimeDiscoveryState = XcodeComponentDiscoveryState::notAttempted;
    std::optional<XcodeMetalToolchain> metalToolchain{};  ///< the main toolchain
    std::vector<XcodeMetalToolchain> additionalMetalToolchains{};
    XcodeComponentDiscoveryState metalToolchainDiscoveryState = XcodeComponentDiscoveryState::notAttempted;
    XcodePredictiveCodeCompletionModel predictiveCodeCompletionModel{};
    XcodeComponentDiscoveryState predictiveCodeCompletionModelDiscoveryState =
        XcodeComponentDiscoveryState::notAttempted;
    std::vector<XcodeComponentDiscoveryIssue> discoveryIssues{};  ///< in the order reported

    /// Any runtime, or any installed toolchain or model.
    bool hasUsableComponentFamily() const;
    /// Whether discovery as a whole went wrong enough to warn. Never when Xcode is not installed;
    /// `substantialFailure` is the caller's own judgement of its discovery.
    bool shouldPresentGlobalDiscoveryWarning(bool substantialFailure) const;

    bool operator==(const XcodeComponentInventory&) const = default;

    static XcodeComponentInventory decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::XcodeComponentDiscoveryIssue> {
    std::size_t operator()(const pelko::XcodeComponentDiscoveryIssue& v) const noexcept;
};
template <>
struct std::hash<pelko::XcodeSimulatorRuntime> {
    std::size_t operator()(const pelko::XcodeSimulatorRuntime& v) const noexcept;
};
template <>
struct std::hash<pelko::XcodeMetalToolchain> {
    std::size_t operator()(const pelko::XcodeMetalToolchain& v) const noexcept;
};
template <>
struct std::hash<pelko::XcodePredictiveCodeCompletionModel> {
    std::size_t operator()(const pelko::XcodePredictiveCodeCompletionModel& v) const noexcept;
};
template <>
struct std::hash<pelko::XcodeComponentInventory> {
    std::size_t operator()(const pelko::XcodeComponentInventory& v) const noexcept;
};
