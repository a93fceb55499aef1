// Removal of a simulator runtime or the Metal toolchain through Xcode's own tools, after the
// component has been looked up afresh and found deletable in a trusted location.
#include "system/inventories/XcodeComponentService.hpp"

#include <algorithm>

namespace pelko {

namespace {

using Error = XcodeComponentServiceError;
// Caps the lookup before a removal at 8 seconds: with a 30-second timeout the listing gets 8 and
// the deletion 30; with 5 both get 5.
constexpr double listingTimeoutCap = 8;

}  // namespace

// Re-checks the location now instead of relying on the flag alone: the runtime must be deletable
// (else removalUnsupported), flagged trusted and inside a trusted root (else
// unsafeComponentLocation naming the bundle path or identifier).
void XcodeComponentService::ensureRuntimeRemovable(const XcodeSimulatorRuntime& runtime) const {
    if (!runtime.isDeletable) throw Error::removalUnsupported(runtime.identifier);
    if (runtime.hasTrustedLocation && runtime.runtimeBundleURL && isTrustedSimulatorRuntimeLocation(*runtime.runtimeBundleURL))
        return;
    throw Error::unsafeComponentLocation(runtime.runtimeBundleURL ? runtime.runtimeBundleURL->path() : runtime.identifier);
}

// Only an installed toolchain may be removed, and only when its asset and search folders both pass
// their checks again here.
void XcodeComponentService::ensureMetalToolchainRemovable(const XcodeMetalToolchain& toolchain) {
    if (toolchain.status != XcodeComponentInstallationStatus::installed)
        throw Error::removalUnsupported(toolchain.toolchainIdentifier.value_or("MetalToolchain"));
    if (toolchain.hasTrustedLocation && toolchain.assetURL && isTrustedMetalToolchainAssetLocation(*toolchain.assetURL) &&
        toolchain.toolchainSearchURL && isTrustedMetalToolchainSearchLocation(*toolchain.toolchainSearchURL))
        return;
    // The error names the most specific location known: asset path, then search path, then
    // identifier, then the word MetalToolchain.
    std::string offending = "MetalToolchain";
    if (toolchain.assetURL) offending = toolchain.assetURL->path();
    else if (toolchain.toolchainSearchURL) offending = toolchain.toolchainSearchURL->path();
    else if (toolchain.toolchainIdentifier) offending = *toolchain.toolchainIdentifier;
    throw Error::unsafeComponentLocation(offending);
}

// Steps run in a fixed order: the identifier is checked first, then Xcode must exist, then a real
// removal (not a dry run) is refused while Xcode runs, then the runtime is looked up afresh and
// checked before the delete command runs.
XcodeComponentCommandResult XcodeComponentService::removeSimulatorRuntime(std::string_view identifier, bool dryRun,
                                                                          double timeout) const {
    const std::string accepted = validatedRuntimeIdentifier(identifier);
    requireXcodeApplicationURL();
    if (!dryRun && isXcodeRunning()) throw Error::xcodeRunning();
    const std::vector<XcodeSimulatorRuntime> runtimes = discoverSimulatorRuntimes(std::min(timeout, listingTimeoutCap));
    auto runtime = std::find_if(runtimes.begin(), runtimes.end(), [&](const auto& r) { return r.identifier == accepted; });
    if (runtime == runtimes.end()) throw Error::componentNotFound(accepted);
    ensureRuntimeRemovable(*runtime);
    return runCommand(XcodeComponentCommand::deleteSimulatorRuntime(accepted, dryRun), timeout);
}

// Uses only the identifier, so a runtime from an older listing is looked up again and its stored
// flags are not relied on.
XcodeComponentCommandResult XcodeComponentService::removeSimulatorRuntime(const XcodeSimulatorRuntime& runtime, bool dryRun,
                                                                          double timeout) const {
    return removeSimulatorRuntime(runtime.identifier, dryRun, timeout);
}

XcodeComponentCommandResult XcodeComponentService::removeMetalToolchain(bool dryRun, double timeout) const {
    requireXcodeApplicationURL();
    if (!dryRun && isXcodeRunning()) throw Error::xcodeRunning();
    // Only what the tool itself reports can be removed; scanned asset copies never are.
    ensureMetalToolchainRemovable(discoverMetalToolchain(std::min(timeout, listingTimeoutCap)));
    return runCommand(XcodeComponentCommand::deleteMetalToolchain(dryRun), timeout);
}

}  // namespace pelko
