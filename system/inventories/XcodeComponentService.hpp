// XcodeComponentService: finds Xcode and its developer tools, lists the components Xcode installs
// outside its bundle, and removes simulator runtimes and the Metal toolchain through Xcode's own
// tools, only from trusted locations.
#pragma once

#include "models/XcodeComponentCommand.hpp"
#include "models/XcodeComponentInventory.hpp"
#include "system/inventories/XcodeComponentAssetScanner.hpp"
#include "system/inventories/XcodeComponentServiceError.hpp"
#include "system/process/BoundedProcessRunner.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// Value type holding its collaborators; every operation is synchronous and reads the file system
/// and the process list afresh. Operations that fail throw XcodeComponentServiceError.
class XcodeComponentService {
public:
    using ExecutableResolver = std::function<std::optional<URL>(XcodeDeveloperTool)>;
    using XcodeApplicationResolver = std::function<std::optional<URL>()>;
    using XcodeRunningChecker = std::function<bool()>;

    /// The live collaborators: the bounded runner, the tools at their fixed paths, the installed
    /// Xcode, the running-applications check and the asset scanner over the system catalogs.
    XcodeComponentService();
    /// `assetScanner` absent installs the empty scanner.
    XcodeComponentService(BoundedProcessRunFunction runner, ExecutableResolver executableResolver,
                          XcodeApplicationResolver xcodeApplicationResolver, XcodeRunningChecker xcodeRunningChecker,
                          std::shared_ptr<const XcodeComponentAssetScanning> assetScanner);

    // Finding Xcode and the tools.
    /// "/usr/bin/xcrun" or "/usr/bin/xcodebuild" when executable.
    static std::optional<URL> liveExecutableURL(XcodeDeveloperTool tool);
    /// DEVELOPER_DIR's Xcode, the workspace's, then /Applications/Xcode.app and Xcode-beta.app.
    static std::optional<URL> liveXcodeApplicationURL();
    /// The Xcode candidate named by a DEVELOPER_DIR value; none unless it holds ".app/Contents/Developer".
    static std::optional<URL> xcodeCandidate(std::string_view developerDirectory);
    /// Whether an application with Xcode's bundle identifier runs.
    static bool liveIsXcodeRunning();
    /// The resolved URL when the candidate is a real Xcode outside any Trash; none otherwise.
    static std::optional<URL> validatedXcodeApplicationURL(const URL& candidate);

    std::optional<URL> resolvedXcodeApplicationURL() const;
    bool isXcodeRunning() const { return xcodeRunningChecker_(); }

    // Trust rules.
    static bool isInsideTrash(const URL& url);
    /// Equal to a root or below it ("/" boundary), both sides with links resolved.
    static bool isContained(const URL& candidate, const std::vector<URL>& roots);
    bool isTrustedSimulatorRuntimeLocation(const URL& url) const;
    static bool isTrustedMetalToolchainAssetLocation(const URL& url);
    static bool isTrustedMetalToolchainSearchLocation(const URL& url);
    /// The trimmed identifier when it is a plain runtime identifier (letters, marks, digits, "-",
    /// ".", "_", ":", not starting with "-"); throws invalidRuntimeIdentifier otherwise.
    static std::string validatedRuntimeIdentifier(std::string_view identifier);

    // Running the tools.
    struct ToolInvocation {
        XcodeDeveloperTool tool = XcodeDeveloperTool::xcrun;
        std::vector<std::string> arguments{};
        XcodeComponentCommandExecution execution = XcodeComponentCommandExecution::executed;
        bool startsProcess = true;
    };
    static ToolInvocation toolInvocation(const XcodeComponentCommand& command);
    std::map<std::string, std::string> commandEnvironment() const;
    XcodeComponentCommandResult runCommand(const XcodeComponentCommand& command, double timeout) const;
    /// Throws the failure a tool run stands for; returns when it exited 0.
    static void checkProcessResult(const BoundedProcessResult& result, XcodeDeveloperTool tool);

    // Discovery.
    std::vector<XcodeSimulatorRuntime> discoverSimulatorRuntimes(double timeout) const;
    XcodeMetalToolchain discoverMetalToolchain(double timeout) const;
    /// Never throws: each family's failure becomes its state and issues.
    XcodeComponentInventory discoverInventory(double timeoutPerCommand) const;

    /// The runtimes of a "simctl runtime list --json" document, in the runtime order.
    std::vector<XcodeSimulatorRuntime> decodeSimulatorRuntimes(std::string_view json) const;
    static XcodeMetalToolchain decodeMetalToolchain(std::string_view json);
    /// Trimmed absolute paths only, as directory URLs with links resolved.
    static std::optional<URL> normalizedAbsoluteURL(const std::optional<std::string>& path);
    static XcodeComponentInstallationStatus installationStatus(const std::optional<std::string>& rawStatus);
    static std::vector<XcodeMetalToolchain> mergedMetalToolchains(const std::optional<XcodeMetalToolchain>& primary,
                                                                  std::vector<XcodeMetalToolchain> scanned);
    static XcodeComponentDiscoveryIssue discoveryIssue(const std::exception& error, XcodeComponentDiscoverySource source);

    // Removal.
    XcodeComponentCommandResult removeSimulatorRuntime(std::string_view identifier, bool dryRun, double timeout) const;
    /// Uses only the runtime's identifier; the runtime is looked up again.
    XcodeComponentCommandResult removeSimulatorRuntime(const XcodeSimulatorRuntime& runtime, bool dryRun,
                                                       double timeout) const;
    XcodeComponentCommandResult removeMetalToolchain(bool dryRun, double timeout) const;

private:
    URL requireXcodeApplicationURL() const;
    void ensureRuntimeRemovable(const XcodeSimulatorRuntime& runtime) const;
    static void ensureMetalToolchainRemovable(const XcodeMetalToolchain& toolchain);
    std::vector<XcodeSimulatorRuntime> discoverSimulatorRuntimesRetryingTimeout(double timeout) const;
    XcodeMetalToolchain discoverMetalToolchainRetryingTimeout(double timeout) const;

    BoundedProcessRunFunction runner_;
    ExecutableResolver executableResolver_;
    XcodeApplicationResolver xcodeApplicationResolver_;
    XcodeRunningChecker xcodeRunningChecker_;
    std::shared_ptr<const XcodeComponentAssetScanning> assetScanner_;
};

}  // namespace pelko
