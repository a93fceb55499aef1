// Discovery of the simulator runtimes and the Metal toolchain, and the component inventory.
#include "system/inventories/XcodeComponentService.hpp"

#include "platform/json/Coding.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"

#include <algorithm>

namespace pelko {

namespace {

using Error = XcodeComponentServiceError;
using Reason = XcodeComponentDiscoveryFailureReason;
using Source = XcodeComponentDiscoverySource;
using State = XcodeComponentDiscoveryState;
using Status = XcodeComponentInstallationStatus;

/// One member of the runtime listing; only these keys are read.
struct SimulatorRuntimePayload {
    // Every key is optional, so a member lacking any of them still decodes; only the identifier
    // gets a fallback later, the listing key it sits under.
    std::optional<std::string> identifier{};
    std::optional<std::string> runtimeIdentifier{};
    std::optional<std::string> platformIdentifier{};
    std::optional<std::string> version{};
    std::optional<std::string> build{};
    std::optional<std::int64_t> sizeBytes{};
    std::optional<std::string> state{};
    std::optional<bool> deletable{};
    std::optional<json::Date> lastUsedAt{};
    std::optional<std::string> runtimeBundlePath{};
    std::optional<std::vector<std::string>> supportedArchitectures{};

    static SimulatorRuntimePayload decode(const json::Object& r) {
        return {.identifier = r.optional<std::string>("identifier"),
                .runtimeIdentifier = r.optional<std::string>("runtimeIdentifier"),
                .platformIdentifier = r.optional<std::string>("platformIdentifier"),
                .version = r.optional<std::string>("version"),
                .build = r.optional<std::string>("build"),
                .sizeBytes = r.optional<std::int64_t>("sizeBytes"),
                .state = r.optional<std::string>("state"),
                .deletable = r.optional<bool>("deletable"),
                .lastUsedAt = r.optional<json::Date>("lastUsedAt"),
                .runtimeBundlePath = r.optional<std::string>("runtimeBundlePath"),
                .supportedArchitectures = r.optional<std::vector<std::string>>("supportedArchitectures")};
    }
    void encode(json::ObjectWriter&) const {}
};

struct MetalToolchainPayload {
    std::optional<std::string> assetPath{};
    std::optional<std::string> buildVersion{};
    std::optional<std::string> status{};
    std::optional<std::string> toolchainIdentifier{};
    std::optional<std::string> toolchainSearchPath{};
    std::optional<std::int64_t> sizeBytes{};

    static MetalToolchainPayload decode(const json::Object& r) {
        return {.assetPath = r.optional<std::string>("assetPath"),
                .buildVersion = r.optional<std::string>("buildVersion"),
                .status = r.optional<std::string>("status"),
                .toolchainIdentifier = r.optional<std::string>("toolchainIdentifier"),
                .toolchainSearchPath = r.optional<std::string>("toolchainSearchPath"),
                .sizeBytes = r.optional<std::int64_t>("sizeBytes")};
    }
    void encode(json::ObjectWriter&) const {}
};

// Compares two optional strings with a missing one treated as empty, stores -1, 1 or 0 in order,
// and returns true only when they differ, so the caller falls through to its next key on a tie.
bool precedesByLocalizedOrder(const std::optional<std::string>& a, const std::optional<std::string>& b, int& order) {
    const auto result = text::localizedStandardCompare(a.value_or(""), b.value_or(""));
    order = result == text::ComparisonResult::orderedAscending ? -1 : result == text::ComparisonResult::orderedDescending ? 1 : 0;
    return order != 0;
}

// Sorts by platform identifier, then version, both by localized standard comparison, and breaks
// remaining ties with a plain byte comparison of the identifiers.
bool runtimePrecedes(const XcodeSimulatorRuntime& a, const XcodeSimulatorRuntime& b) {
    int order = 0;
    if (precedesByLocalizedOrder(a.platformIdentifier, b.platformIdentifier, order)) return order < 0;
    if (precedesByLocalizedOrder(a.version, b.version, order)) return order < 0;
    return a.identifier < b.identifier;
}

// Runs a discovery once and, only when it fails with timedOut, a second time with a longer limit;
// every other error passes through unchanged.
template <class Discovery>
auto retryingTimeout(double timeout, Discovery discover) {
    try {
        return discover(timeout);
    } catch (const Error& error) {
        if (error.errorCase() != Error::Case::timedOut) throw;
        // A cancellation that arrived during the first attempt stops here instead of starting the
        // retry.
        platform::checkCancellation();
        // The retry gets four times the limit but never under sixty seconds: a 10-second limit
        // retries with 60, a 20-second one with 80. A second timeout propagates.
        return discover(std::max(4 * timeout, 60.0));
    }
}

// A missing tool or a missing Xcode means the section cannot be discovered at all (unavailable);
// every other error, a cancellation included, counts as failed.
State failureState(const std::exception& error) {
    if (const auto* e = dynamic_cast<const Error*>(&error)) {
        if (e->errorCase() == Error::Case::toolUnavailable || e->errorCase() == Error::Case::xcodeUnavailable) return State::unavailable;
    }
    return State::failed;
}

}  // namespace

// Keeps only absolute paths: " /x/y " is trimmed to "/x/y" and kept, while "x/y" or a blank string
// gives none. Symlinks are resolved before standardizing so trust checks see the real location.
std::optional<URL> XcodeComponentService::normalizedAbsoluteURL(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const std::string trimmed = text::trimmed(*path);
    if (trimmed.empty() || trimmed.front() != '/') return std::nullopt;
    return URL::folder(trimmed).resolvingSymlinksInPath().standardized();
}

// Matches the tool's word case-insensitively: "Installed" is installed; "NotInstalled",
// "not_installed" and "not installed" are not installed; a missing or any other word is unknown.
XcodeComponentInstallationStatus XcodeComponentService::installationStatus(const std::optional<std::string>& rawStatus) {
    if (!rawStatus) return Status::unknown;
    const std::string word = text::lowercased(*rawStatus);
    if (word == "installed") return Status::installed;
    if (word == "notinstalled" || word == "not_installed" || word == "not installed") return Status::notInstalled;
    if (word == "unavailable") return Status::unavailable;
    return Status::unknown;
}

// Expects a JSON object whose keys map to runtime members; a document that does not decode becomes
// invalidResponse attributed to xcrun, so callers see one error type.
std::vector<XcodeSimulatorRuntime> XcodeComponentService::decodeSimulatorRuntimes(std::string_view document) const {
    std::map<std::string, SimulatorRuntimePayload> payloads;
    try {
        payloads = json::decode<std::map<std::string, SimulatorRuntimePayload>>(
            document, json::Options{.dates = json::DateStrategy::iso8601});
    } catch (const json::DecodingError& error) {
        throw Error::invalidResponse(XcodeDeveloperTool::xcrun, error.what());
    }
    std::vector<XcodeSimulatorRuntime> runtimes;
    for (const auto& [key, payload] : payloads) {
        XcodeSimulatorRuntime runtime;
        // The identifier comes from the member's own trimmed field, else from the key it is listed
        // under; when both are empty the member is dropped.
        const std::string trimmedIdentifier = payload.identifier ? text::trimmed(*payload.identifier) : std::string();
        runtime.identifier = trimmedIdentifier.empty() ? key : trimmedIdentifier;
        if (runtime.identifier.empty()) continue;
        runtime.runtimeIdentifier = payload.runtimeIdentifier;
        runtime.platformIdentifier = payload.platformIdentifier;
        runtime.version = payload.version;
        runtime.build = payload.build;
        // A negative size is clamped to 0 (-5 becomes 0); an absent size stays absent.
        if (payload.sizeBytes) runtime.sizeBytes = std::max<std::int64_t>(0, *payload.sizeBytes);
        runtime.state = payload.state;
        // A member that does not say it is deletable is treated as not deletable, which later
        // blocks its removal.
        runtime.isDeletable = payload.deletable.value_or(false);
        runtime.lastUsedAt = payload.lastUsedAt;
        runtime.runtimeBundleURL = normalizedAbsoluteURL(payload.runtimeBundlePath);
        runtime.supportedArchitectures = payload.supportedArchitectures.value_or(std::vector<std::string>{});
        // Trusted only when a bundle path was given and lies under one of the trusted roots; a
        // runtime without a path is never trusted.
        runtime.hasTrustedLocation = runtime.runtimeBundleURL && isTrustedSimulatorRuntimeLocation(*runtime.runtimeBundleURL);
        runtimes.push_back(std::move(runtime));
    }
    // The map already yields members in key order; the stable sort keeps that order among runtimes
    // that compare equal.
    std::stable_sort(runtimes.begin(), runtimes.end(), runtimePrecedes);
    return runtimes;
}

XcodeMetalToolchain XcodeComponentService::decodeMetalToolchain(std::string_view document) {
    MetalToolchainPayload payload;
    try {
        payload = json::decode<MetalToolchainPayload>(document);
    } catch (const json::DecodingError& error) {
        throw Error::invalidResponse(XcodeDeveloperTool::xcodebuild, error.what());
    }
    XcodeMetalToolchain toolchain;
    toolchain.status = installationStatus(payload.status);
    toolchain.rawStatus = payload.status;
    toolchain.buildVersion = payload.buildVersion;
    toolchain.toolchainIdentifier = payload.toolchainIdentifier;
    toolchain.assetURL = normalizedAbsoluteURL(payload.assetPath);
    toolchain.toolchainSearchURL = normalizedAbsoluteURL(payload.toolchainSearchPath);
    // Sizes below 1 become 0, so 0 and -3 both read as 0; an absent size stays absent.
    if (payload.sizeBytes) toolchain.sizeBytes = *payload.sizeBytes < 1 ? 0 : *payload.sizeBytes;
    // Trust needs both the asset folder and the toolchain search folder, each present and in its
    // own trusted place; either one missing means untrusted.
    toolchain.hasTrustedLocation = toolchain.assetURL && isTrustedMetalToolchainAssetLocation(*toolchain.assetURL) &&
                                   toolchain.toolchainSearchURL &&
                                   isTrustedMetalToolchainSearchLocation(*toolchain.toolchainSearchURL);
    return toolchain;
}

std::vector<XcodeSimulatorRuntime> XcodeComponentService::discoverSimulatorRuntimes(double timeout) const {
    // Checked first so a missing Xcode gives xcodeUnavailable before any tool is looked up or run.
    requireXcodeApplicationURL();
    const XcodeComponentCommandResult result = runCommand(XcodeComponentCommand::listSimulatorRuntimes(), timeout);
    return decodeSimulatorRuntimes(result.standardOutput);
}

XcodeMetalToolchain XcodeComponentService::discoverMetalToolchain(double timeout) const {
    requireXcodeApplicationURL();
    const XcodeComponentCommandResult result = runCommand(XcodeComponentCommand::showMetalToolchain(), timeout);
    return decodeMetalToolchain(result.standardOutput);
}

std::vector<XcodeSimulatorRuntime> XcodeComponentService::discoverSimulatorRuntimesRetryingTimeout(double timeout) const {
    return retryingTimeout(timeout, [this](double t) { return discoverSimulatorRuntimes(t); });
}

XcodeMetalToolchain XcodeComponentService::discoverMetalToolchainRetryingTimeout(double timeout) const {
    return retryingTimeout(timeout, [this](double t) { return discoverMetalToolchain(t); });
}

// Combines the tool's answer with the scanned copies into one list, the tool's entry first when it
// is installed, each copy at most once.
std::vector<XcodeMetalToolchain> XcodeComponentService::mergedMetalToolchains(const std::optional<XcodeMetalToolchain>& primary,
                                                                              std::vector<XcodeMetalToolchain> scanned) {
    std::vector<XcodeMetalToolchain> merged;
    // A primary that is not installed is dropped, and no scanned copy is consumed for it.
    if (primary && primary->status == Status::installed) {
        XcodeMetalToolchain main = *primary;
        // A copy matches when both build versions are present and equal, or when the primary's
        // asset path equals the copy's or lies inside it: "/a/b.asset/x" matches a copy at
        // "/a/b.asset", "/a/b.assetx" does not.
        auto matches = [&](const XcodeMetalToolchain& candidate) {
            if (main.buildVersion && candidate.buildVersion && *main.buildVersion == *candidate.buildVersion) return true;
            if (main.assetURL && candidate.assetURL) {
                const std::string mine = main.assetURL->standardized().path();
                const std::string theirs = candidate.assetURL->standardized().path();
                return mine == theirs || mine.rfind(theirs + "/", 0) == 0;
            }
            return false;
        };
        // Only the first match is used; it fills in a size or asset URL the tool left out and is
        // then removed so it is not listed a second time.
        if (auto match = std::find_if(scanned.begin(), scanned.end(), matches); match != scanned.end()) {
            if (!main.sizeBytes) main.sizeBytes = match->sizeBytes;
            if (!main.assetURL) main.assetURL = match->assetURL;
            scanned.erase(match);
        }
        merged.push_back(std::move(main));
    }
    // The remaining copies follow in scanned order; copies not reported as installed are left out.
    for (XcodeMetalToolchain& toolchain : scanned) {
        if (toolchain.status == Status::installed) merged.push_back(std::move(toolchain));
    }
    return merged;
}

// Turns any error into an issue for the given source. Errors from other layers get reason unknown
// with their message, a cancellation a fixed sentence; service errors map case by case, a failed
// command combining exit code and text, e.g. "exit 1: boom".
XcodeComponentDiscoveryIssue XcodeComponentService::discoveryIssue(const std::exception& error, Source source) {
    const auto* e = dynamic_cast<const Error*>(&error);
    if (!e) {
        const char* description = dynamic_cast<const platform::CancellationError*>(&error) ? "The operation was cancelled." : error.what();
        return {.source = source, .reason = Reason::unknown, .detail = std::string(description)};
    }
    switch (e->errorCase()) {
        case Error::Case::toolUnavailable: return {.source = source, .reason = Reason::toolUnavailable, .detail = toString(*e->tool())};
        case Error::Case::unsafeComponentLocation: return {.source = source, .reason = Reason::unsafeLocation, .detail = e->text()};
        case Error::Case::launchFailed: return {.source = source, .reason = Reason::launchFailed, .detail = e->text()};
        case Error::Case::timedOut: return {.source = source, .reason = Reason::timedOut, .detail = std::nullopt};
        case Error::Case::cancelled: return {.source = source, .reason = Reason::cancelled, .detail = std::nullopt};
        case Error::Case::commandFailed:
            return {.source = source, .reason = Reason::commandFailed,
                    .detail = "exit " + std::to_string(e->exitCode()) + ": " + e->text()};
        case Error::Case::invalidResponse: return {.source = source, .reason = Reason::invalidResponse, .detail = e->text()};
        case Error::Case::xcodeUnavailable: return {.source = source, .reason = Reason::xcodeNotInstalled, .detail = std::nullopt};
        default: return {.source = source, .reason = Reason::unknown, .detail = e->description()};
    }
}

// Builds the inventory without throwing: each section catches its own errors and records a state
// and issues, so one failing section leaves the others intact. Sections run in turn: runtimes,
// Metal toolchain, then the predictive model.
XcodeComponentInventory XcodeComponentService::discoverInventory(double timeoutPerCommand) const {
    const double t = timeoutPerCommand;
    XcodeComponentInventory inventory;
    inventory.schemaVersion = XcodeComponentInventory::currentSchemaVersion;
    inventory.predictiveCodeCompletionModel = {.status = Status::unknown, .version = std::nullopt, .sizeBytes = std::nullopt};
    // With no Xcode resolved nothing is attempted: all three sections are unavailable and the only
    // issue says Xcode is not installed.
    if (!xcodeApplicationResolver_()) {
        inventory.xcodeInstallationStatus = Status::notInstalled;
        inventory.simulatorRuntimeDiscoveryState = State::unavailable;
        inventory.metalToolchainDiscoveryState = State::unavailable;
        inventory.predictiveCodeCompletionModelDiscoveryState = State::unavailable;
        inventory.discoveryIssues = {{.source = Source::xcode, .reason = Reason::xcodeNotInstalled, .detail = std::nullopt}};
        return inventory;
    }
    inventory.xcodeInstallationStatus = Status::installed;
    inventory.xcodeApplicationURL = resolvedXcodeApplicationURL();
    inventory.simulatorRuntimeDiscoveryState = State::notAttempted;
    inventory.metalToolchainDiscoveryState = State::notAttempted;
    inventory.predictiveCodeCompletionModelDiscoveryState = State::notAttempted;

    // Simulator runtimes.
    try {
        inventory.simulatorRuntimes = discoverSimulatorRuntimesRetryingTimeout(t);
        inventory.simulatorRuntimeDiscoveryState = State::available;
        for (const XcodeSimulatorRuntime& runtime : inventory.simulatorRuntimes) {
            // Only runtimes that claim to be deletable yet lie outside the trusted roots are
            // flagged; the detail is the bundle path, or the identifier when there is none.
            if (!runtime.isDeletable || runtime.hasTrustedLocation) continue;
            inventory.discoveryIssues.push_back(
                {.source = Source::simulatorRuntimes,
                 .reason = Reason::unsafeLocation,
                 .detail = runtime.runtimeBundleURL ? runtime.runtimeBundleURL->path() : runtime.identifier});
        }
    } catch (const platform::CancellationError& cancelled) {
        // The inventory never throws: a cancelled section is reported as any failed one is.
        inventory.simulatorRuntimeDiscoveryState = failureState(cancelled);
        inventory.discoveryIssues.push_back(discoveryIssue(cancelled, Source::simulatorRuntimes));
    } catch (const std::exception& error) {
        inventory.simulatorRuntimeDiscoveryState = failureState(error);
        inventory.discoveryIssues.push_back(discoveryIssue(error, Source::simulatorRuntimes));
    }

    // Metal toolchain: the tool's answer merged with the scanned assets.
    std::optional<XcodeMetalToolchain> primary;
    // The tool query and the asset scan run independently; each error is kept and judged only
    // after both were tried, so a failing tool does not stop the scan.
    std::exception_ptr toolError, scanError;
    try {
        primary = discoverMetalToolchainRetryingTimeout(t);
    } catch (const platform::CancellationError&) {
        toolError = std::current_exception();  // reported below, as any failure is
    } catch (const std::exception&) {
        toolError = std::current_exception();
    }
    std::vector<XcodeMetalToolchain> scanned;
    std::vector<std::string> incomplete;
    try {
        auto scan = assetScanner_->discoverMetalToolchains();
        scanned = std::move(scan.value);
        incomplete = std::move(scan.incompletePaths);
    } catch (const platform::CancellationError&) {
        scanError = std::current_exception();  // reported below, as any failure is
    } catch (const std::exception&) {
        scanError = std::current_exception();
    }
    // The first merged entry becomes the main toolchain and the rest the additional ones; with
    // nothing merged both keep their defaults.
    const std::vector<XcodeMetalToolchain> merged = mergedMetalToolchains(primary, scanned);
    if (!merged.empty()) {
        inventory.metalToolchain = merged.front();
        inventory.additionalMetalToolchains.assign(merged.begin() + 1, merged.end());
    }
    // Rethrows a stored error to reach it as a typed exception and hands it to body, which returns
    // the state or issue.
    auto withError = [](const std::exception_ptr& error, auto body) {
        try {
            std::rethrow_exception(error);
        } catch (const platform::CancellationError& cancelled) {
            return body(cancelled);  // a cancellation kept above, turned into its state and issue
        } catch (const std::exception& e) {
            return body(e);
        }
    };
    // Available when the tool answered, when the scan finished with no error and no unreadable
    // path, or when any toolchain was found. E.g. the tool times out twice but the scan finds one
    // installed copy: available, with that copy as main toolchain.
    if (primary || (!scanError && incomplete.empty()) || !merged.empty()) {
        inventory.metalToolchainDiscoveryState = State::available;
    } else if (toolError || scanError) {
        // Otherwise the stored error decides, the tool's when there is one, else the scan's;
        // failed when neither threw.
        inventory.metalToolchainDiscoveryState = withError(toolError ? toolError : scanError, failureState);
    } else {
        inventory.metalToolchainDiscoveryState = State::failed;
    }
    // An issue is added only when the scan threw; it describes the tool's error when both failed,
    // else the scan's.
    if (scanError) {
        inventory.discoveryIssues.push_back(withError(toolError ? toolError : scanError, [](const std::exception& e) {
            return discoveryIssue(e, Source::metalToolchain);
        }));
    }
    // Each catalog or asset folder the scan could not read fully becomes its own invalidResponse
    // issue.
    for (const std::string& path : incomplete) {
        inventory.discoveryIssues.push_back({.source = Source::metalToolchain, .reason = Reason::invalidResponse, .detail = path});
    }
    for (const XcodeMetalToolchain& toolchain : merged) {
        // Flags installed toolchains that name a search folder yet are untrusted; the detail
        // prefers the asset path over the search path.
        if (toolchain.status != Status::installed || !toolchain.toolchainSearchURL || toolchain.hasTrustedLocation) continue;
        inventory.discoveryIssues.push_back(
            {.source = Source::metalToolchain,
             .reason = Reason::unsafeLocation,
             .detail = toolchain.assetURL ? toolchain.assetURL->path() : toolchain.toolchainSearchURL->path()});
    }

    // Predictive code completion model.
    try {
        auto scan = assetScanner_->discoverPredictiveCodeCompletionModel();
        inventory.predictiveCodeCompletionModel = scan.value;
        inventory.predictiveCodeCompletionModelDiscoveryState =
            !scan.incompletePaths.empty() && scan.value.status != Status::installed ? State::failed : State::available;
        for (const std::string& path : scan.incompletePaths) {
            inventory.discoveryIssues.push_back(
                {.source = Source::predictiveCodeCompletionModel, .reason = Reason::invalidResponse, .detail = path});
        }
    } catch (const platform::CancellationError& cancelled) {
        // As above: a cancelled section is reported, not thrown.
        inventory.predictiveCodeCompletionModelDiscoveryState = State::failed;
        inventory.discoveryIssues.push_back(discoveryIssue(cancelled, Source::predictiveCodeCompletionModel));
    } catch (const std::exception& error) {
        inventory.predictiveCodeCompletionModelDiscoveryState = State::failed;
        inventory.discoveryIssues.push_back(discoveryIssue(error, Source::predictiveCodeCompletionModel));
    }
    return inventory;
}

}  // namespace pelko
