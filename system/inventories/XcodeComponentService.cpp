/*
 * Locates a usable Xcode and its command-line tools, decides which folders count as trusted for
 * components, and runs the tools' component commands through an injected, time-bounded process
 * runner. The service holds only injected functions (tool resolver, Xcode resolver, running check,
 * runner) and an asset scanner, so every query goes back to them instead of caching an answer. A
 * command first becomes a tool invocation, then the Xcode app is required, the tool is resolved,
 * the process runs with a pinned environment, and its result is mapped either to an error or to
 * decoded output. Errors carry a case, an optional tool and exit code, a text and a description
 * built once.
 */
#include "system/inventories/XcodeComponentService.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ProcessEnvironment.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/UTF8.hpp"
#include "platform/workspace/RunningApplication.hpp"
#include "platform/workspace/Workspace.hpp"

#include <cstdlib>

namespace pelko {

using platform::ApplicationProcesses;
using platform::Bundle;
using platform::processEnvironment;
using platform::Workspace;

namespace {

constexpr const char* xcodeBundleIdentifier = "com.apple.dt.Xcode";
// Cut point for turning a developer folder path back into its application bundle.
constexpr const char* developerMarker = ".app/Contents/Developer";

// Fixed system paths; any tool other than xcrun maps to xcodebuild.
std::string toolPath(XcodeDeveloperTool tool) {
    return tool == XcodeDeveloperTool::xcrun ? "/usr/bin/xcrun" : "/usr/bin/xcodebuild";
}

// Symlinks are resolved before standardizing so comparisons and trust checks see real locations.
URL normalized(const URL& url) { return url.resolvingSymlinksInPath().standardized(); }

bool isDirectoryURL(const URL& url) { return fs::isDirectory(url.path()); }

// Built once and kept for the life of the process.
const std::vector<URL>& metalAssetRoots() {
    static const platform::Everlasting roots(
        std::vector<URL>{URL::folder("/System/Library/AssetsV2"), URL::folder("/private/var/MobileAsset/AssetsV2")});
    return *roots;
}

/// "/private/var" and what lies below it are the same folders as "/var".
std::string withoutPrivateVar(const std::string& path) {
    if (path == "/private/var") return "/var";
    if (path.rfind("/private/var/", 0) == 0) return "/var/" + path.substr(13);
    return path;
}

// Lossy decoding, so tool output with invalid UTF-8 still yields text instead of failing.
std::string decodedText(const std::string& bytes) { return text::decodeUTF8Lossy(bytes); }

}  // namespace

const char* toString(XcodeComponentServiceError::Case errorCase) {
    using C = XcodeComponentServiceError::Case;
    switch (errorCase) {
        case C::toolUnavailable: return "toolUnavailable";
        case C::componentNotFound: return "componentNotFound";
        case C::removalUnsupported: return "removalUnsupported";
        case C::unsafeComponentLocation: return "unsafeComponentLocation";
        case C::launchFailed: return "launchFailed";
        case C::timedOut: return "timedOut";
        case C::cancelled: return "cancelled";
        case C::commandFailed: return "commandFailed";
        case C::invalidResponse: return "invalidResponse";
        case C::xcodeUnavailable: return "xcodeUnavailable";
        case C::xcodeRunning: return "xcodeRunning";
        case C::invalidRuntimeIdentifier: return "invalidRuntimeIdentifier";
    }
    // Reached only for a value outside the named cases.
    return "unknown";
}

// Builds the description once: the case name, then tool, exit code and the text under a label
// chosen by case, e.g. "commandFailed(tool: …, exitCode: 1, message: boom)"; with nothing to add
// only the case name remains.
XcodeComponentServiceError::XcodeComponentServiceError(Case errorCase, std::optional<XcodeDeveloperTool> tool, std::string text,
                                                       std::optional<std::int32_t> exitCode)
    : case_(errorCase), tool_(tool), text_(std::move(text)), exitCode_(exitCode) {
    std::string payload;
    auto add = [&](const std::string& label, const std::string& value) {
        if (!payload.empty()) payload += ", ";
        payload += label + ": " + value;
    };
    if (tool_) add("tool", toString(*tool_));
    if (exitCode_) add("exitCode", std::to_string(*exitCode_));
    switch (case_) {
        case Case::componentNotFound:
        case Case::removalUnsupported: add("identifier", text_); break;
        case Case::unsafeComponentLocation: add("path", text_); break;
        case Case::launchFailed:
        case Case::commandFailed:
        case Case::invalidResponse: add("message", text_); break;
        default: break;
    }
    description_ = std::string(toString(case_)) + (payload.empty() ? "" : "(" + payload + ")");
}

// Wires the live resolvers, running check and runner, and a scanner over the live catalog
// locations.
XcodeComponentService::XcodeComponentService()
    : XcodeComponentService(boundedProcessRunFunction(), &liveExecutableURL, &liveXcodeApplicationURL, &liveIsXcodeRunning,
                            std::make_shared<XcodeComponentAssetScanner>(
                                XcodeComponentAssetScanner::liveMetalAssetCatalogURLs(),
                                XcodeComponentAssetScanner::livePredictiveModelAssetCatalogURLs())) {}

// A null scanner is replaced by one that finds nothing, so assetScanner_ is never null.
XcodeComponentService::XcodeComponentService(BoundedProcessRunFunction runner, ExecutableResolver executableResolver,
                                             XcodeApplicationResolver xcodeApplicationResolver,
                                             XcodeRunningChecker xcodeRunningChecker,
                                             std::shared_ptr<const XcodeComponentAssetScanning> assetScanner)
    : runner_(std::move(runner)),
      executableResolver_(std::move(executableResolver)),
      xcodeApplicationResolver_(std::move(xcodeApplicationResolver)),
      xcodeRunningChecker_(std::move(xcodeRunningChecker)),
      assetScanner_(assetScanner ? std::move(assetScanner) : std::make_shared<EmptyXcodeComponentAssetScanner>()) {}

std::optional<URL> XcodeComponentService::liveExecutableURL(XcodeDeveloperTool tool) {
    const std::string path = toolPath(tool);
    // Found only when the fixed path is an executable file.
    if (!fs::isExecutableFile(path)) return std::nullopt;
    return URL::fileURLWithPath(path);
}

// Cuts at the first occurrence of the marker: "/Applications/Xcode.app/Contents/Developer" gives
// "/Applications/Xcode.app"; a path without the marker gives none.
std::optional<URL> XcodeComponentService::xcodeCandidate(std::string_view developerDirectory) {
    const auto at = developerDirectory.find(developerMarker);
    if (at == std::string_view::npos) return std::nullopt;
    return URL::folder(std::string(developerDirectory.substr(0, at)) + ".app");
}

// Candidates in order: the DEVELOPER_DIR setting, applications registered under Xcode's bundle
// identifier, then two standard paths; the first that passes validation wins.
std::optional<URL> XcodeComponentService::liveXcodeApplicationURL() {
    std::vector<URL> candidates;
    if (const char* developerDirectory = std::getenv("DEVELOPER_DIR")) {
        if (auto candidate = xcodeCandidate(developerDirectory)) candidates.push_back(*candidate);
    }
    for (const URL& url : Workspace::shared().urlsForApplications(xcodeBundleIdentifier)) candidates.push_back(url);
    candidates.push_back(URL::folder("/Applications/Xcode.app"));
    candidates.push_back(URL::folder("/Applications/Xcode-beta.app"));
    for (const URL& candidate : candidates) {
        if (auto accepted = validatedXcodeApplicationURL(candidate)) return accepted;
    }
    return std::nullopt;
}

bool XcodeComponentService::liveIsXcodeRunning() {
    return !ApplicationProcesses::shared().runningApplications(xcodeBundleIdentifier).empty();
}

// Accepts only an existing .app directory (extension compared case-insensitively) outside any
// trash, with Xcode's bundle identifier, an executable main file and a Contents/Developer folder;
// returns the symlink-resolved URL.
std::optional<URL> XcodeComponentService::validatedXcodeApplicationURL(const URL& candidate) {
    const URL standardized = candidate.standardized();
    if (text::lowercased(standardized.pathExtension()) != "app") return std::nullopt;
    if (isInsideTrash(standardized)) return std::nullopt;
    if (!isDirectoryURL(standardized)) return std::nullopt;
    const URL resolved = normalized(standardized);
    // Checked again after resolving, so a link outside the trash that points into it is refused.
    if (isInsideTrash(resolved)) return std::nullopt;
    auto bundle = Bundle::open(resolved);
    if (!bundle || bundle->bundleIdentifier() != std::optional<std::string>(xcodeBundleIdentifier)) return std::nullopt;
    auto executable = bundle->executableURL();
    if (!executable || !fs::isExecutableFile(executable->path())) return std::nullopt;
    if (!isDirectoryURL(resolved.appendingPathComponent("Contents").appendingPathComponent("Developer", true)))
        return std::nullopt;
    return resolved;
}

// Asks the resolver on every call, so a moved or removed Xcode is noticed; the answer is
// normalized like every other compared path.
std::optional<URL> XcodeComponentService::resolvedXcodeApplicationURL() const {
    auto url = xcodeApplicationResolver_();
    if (!url) return std::nullopt;
    return normalized(*url);
}

URL XcodeComponentService::requireXcodeApplicationURL() const {
    auto url = resolvedXcodeApplicationURL();
    if (!url) throw XcodeComponentServiceError::xcodeUnavailable();
    return *url;
}

// Any component named .Trash or .Trashes counts, at any depth.
bool XcodeComponentService::isInsideTrash(const URL& url) {
    for (const std::string& component : url.pathComponents()) {
        if (component == ".Trash" || component == ".Trashes") return true;
    }
    return false;
}

// Both sides are normalized; a path counts when it equals a root or starts with the root plus "/",
// so "/System/Library/AssetsV2x" is not inside "/System/Library/AssetsV2". A root of "/" gets no
// second slash.
bool XcodeComponentService::isContained(const URL& candidate, const std::vector<URL>& roots) {
    const std::string path = normalized(candidate).path();
    for (const URL& root : roots) {
        const std::string rootPath = normalized(root).path();
        if (path == rootPath) return true;
        const std::string prefix = rootPath == "/" ? rootPath : rootPath + "/";
        if (path.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Shared simulator folders, the user's own, the two asset stores and, when one resolves, the
// Developer folder of the current Xcode.
bool XcodeComponentService::isTrustedSimulatorRuntimeLocation(const URL& url) const {
    std::vector<URL> roots{URL::folder("/Library/Developer/CoreSimulator"),
                           URL::folder(fs::homeDirectory())
                               .appendingPathComponent("Library", true)
                               .appendingPathComponent("Developer", true)
                               .appendingPathComponent("CoreSimulator", true),
                           URL::folder("/System/Library/AssetsV2"),
                           URL::folder("/private/var/MobileAsset/AssetsV2")};
    if (auto xcode = xcodeApplicationResolver_()) {
        roots.push_back(normalized(*xcode).appendingPathComponent("Contents", true).appendingPathComponent("Developer", true));
    }
    return isContained(url, roots);
}

bool XcodeComponentService::isTrustedMetalToolchainAssetLocation(const URL& url) { return isContained(url, metalAssetRoots()); }

// Only a direct child of the cryptex mount folder passes, with "/private/var" folded to "/var" on
// both sides so either spelling matches, and only when named MetalToolchain or starting with
// com.apple.MobileAsset.MetalToolchain-.
bool XcodeComponentService::isTrustedMetalToolchainSearchLocation(const URL& url) {
    const URL candidate = normalized(url);
    const URL mount = normalized(URL::folder("/private/var/run/com.apple.security.cryptexd/mnt"));
    if (withoutPrivateVar(candidate.deletingLastPathComponent().path()) != withoutPrivateVar(mount.path())) return false;
    const std::string name = candidate.lastPathComponent();
    return name == "MetalToolchain" || name.rfind("com.apple.MobileAsset.MetalToolchain-", 0) == 0;
}

// Accepts the trimmed identifier only if it is non-empty, valid UTF-8, does not begin with '-',
// and holds no whitespace, no control character and nothing outside alphanumerics and "-._:";
// otherwise throws invalidRuntimeIdentifier. A leading '-' is refused because the value is passed
// as a command-line argument.
std::string XcodeComponentService::validatedRuntimeIdentifier(std::string_view identifier) {
    const std::string trimmed = text::trimmed(identifier);
    static const platform::Everlasting allowed(text::CharacterSet::alphanumerics().united(text::CharacterSet("-._:")));
    const bool acceptable = !trimmed.empty() && trimmed.front() != '-' && text::isValidUTF8(trimmed) &&
                            !text::CharacterSet::whitespacesAndNewlines().containsAny(trimmed) &&
                            !text::CharacterSet::controlCharacters().containsAny(trimmed) && allowed->containsAll(trimmed);
    if (!acceptable) throw XcodeComponentServiceError::invalidRuntimeIdentifier();
    return trimmed;
}

// Maps each command to its tool, arguments, execution kind and whether a process starts; only the
// Metal dry run starts none.
XcodeComponentService::ToolInvocation XcodeComponentService::toolInvocation(const XcodeComponentCommand& command) {
    using Execution = XcodeComponentCommandExecution;
    struct Visitor {
        ToolInvocation operator()(const XcodeComponentCommand::ListSimulatorRuntimes&) const {
            return {XcodeDeveloperTool::xcrun, {"simctl", "runtime", "list", "--json"}, Execution::executed, true};
        }
        ToolInvocation operator()(const XcodeComponentCommand::ShowMetalToolchain&) const {
            return {XcodeDeveloperTool::xcodebuild, {"-showComponent", "MetalToolchain", "-json"}, Execution::executed, true};
        }
        ToolInvocation operator()(const XcodeComponentCommand::DeleteSimulatorRuntime& c) const {
            // Validated again here, so a command built elsewhere cannot hand an unchecked
            // identifier to the tool.
            std::vector<std::string> arguments{"simctl", "runtime", "delete", validatedRuntimeIdentifier(c.identifier)};
            if (c.dryRun) arguments.push_back("--dry-run");
            return {XcodeDeveloperTool::xcrun, arguments, c.dryRun ? Execution::nativeDryRun : Execution::executed, true};
        }
        ToolInvocation operator()(const XcodeComponentCommand::DeleteMetalToolchain& c) const {
            // The tool has no dry-run option of its own: a dry run only says what would run.
            return {XcodeDeveloperTool::xcodebuild, {"-deleteComponent", "MetalToolchain"},
                    c.dryRun ? Execution::previewOnly : Execution::executed, !c.dryRun};
        }
    };
    return std::visit(Visitor{}, command.value);
}

// Starts from the current environment, sets LC_ALL to C so output does not depend on the user's
// locale, and points DEVELOPER_DIR at the resolved Xcode's Developer folder so the tools in
// /usr/bin act on that Xcode.
std::map<std::string, std::string> XcodeComponentService::commandEnvironment() const {
    std::map<std::string, std::string> environment = processEnvironment();
    environment["LC_ALL"] = "C";
    if (auto xcode = xcodeApplicationResolver_()) {
        environment["DEVELOPER_DIR"] = normalized(*xcode).path() + "/Contents/Developer";
    }
    return environment;
}

// The invocation is built first, so an invalid identifier fails before the Xcode check; a preview
// returns no exit code and empty output without starting anything.
XcodeComponentCommandResult XcodeComponentService::runCommand(const XcodeComponentCommand& command, double timeout) const {
    const ToolInvocation invocation = toolInvocation(command);
    requireXcodeApplicationURL();
    if (!invocation.startsProcess) {
        return {.command = command, .execution = invocation.execution, .exitCode = std::nullopt, .standardOutput = "", .standardError = ""};
    }
    auto executable = executableResolver_(invocation.tool);
    if (!executable) throw XcodeComponentServiceError::toolUnavailable(invocation.tool);
    // Output is decoded only after the result is checked, so every failure throws before any
    // decoding.
    const BoundedProcessResult result = runner_(*executable, invocation.arguments, commandEnvironment(), timeout);
    checkProcessResult(result, invocation.tool);
    return {.command = command,
            .execution = invocation.execution,
            .exitCode = result.exitCode,
            .standardOutput = decodedText(result.stdout),
            .standardError = decodedText(result.stderr)};
}

// Checks launch failure, timeout, cancellation, then exit code, in that order, so a timed-out
// process is reported as timedOut whatever its exit code. A nonzero exit carries trimmed standard
// error, or trimmed standard output when standard error is blank.
void XcodeComponentService::checkProcessResult(const BoundedProcessResult& result, XcodeDeveloperTool tool) {
    if (result.launchErrorDescription) throw XcodeComponentServiceError::launchFailed(tool, *result.launchErrorDescription);
    if (result.didTimeOut) throw XcodeComponentServiceError::timedOut(tool);
    if (result.wasCancelled) throw XcodeComponentServiceError::cancelled(tool);
    if (result.exitCode == 0) return;
    std::string message = text::trimmed(decodedText(result.stderr));
    if (message.empty()) message = text::trimmed(decodedText(result.stdout));
    throw XcodeComponentServiceError::commandFailed(tool, result.exitCode, message);
}

}  // namespace pelko
