/*
 * Tests Xcode component discovery and removal in `XcodeComponentService`, along with the asset
 * scanner it can use. `Fixture` builds the service from five injected pieces: a process runner, an
 * executable lookup, the current Xcode location, a running flag and an optional scanner. The
 * runner answers from a table keyed by the tool's file name and arguments, and records each run's
 * timeout and environment. Tests cover Xcode bundle validation, location rules, runtime identifier
 * checks, command error mapping, decoding of the runtime list, toolchain merging, inventories with
 * retries and issues, re-checks before removal, and the scanner reading asset folders built in a
 * `MacRoot`.
 */
#include "system/inventories/XcodeComponentService.hpp"
#include "system/inventories/XcodeComponentAssetScannerError.hpp"

#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelko::xcodeComponentServiceTest {
namespace {

using Error = XcodeComponentServiceError;
using Reason = XcodeComponentDiscoveryFailureReason;
using Source = XcodeComponentDiscoverySource;
using State = XcodeComponentDiscoveryState;
using Status = XcodeComponentInstallationStatus;
using Execution = XcodeComponentCommandExecution;

// An app the validator accepts needs the Xcode bundle identifier, a named executable and a
// Contents/Developer folder. The helper creates all three and returns the path.
std::string makeXcode(const testing::MacRoot& root, const std::string& path = "/Applications/Xcode.app") {
    testing::makeApp(root, {.path = path, .bundleIdentifier = "com.apple.dt.Xcode", .executable = "Xcode"});
    root.createDirectory(path + "/Contents/Developer");
    return path;
}

// A finished run with the given exit code and captured streams; the other fields keep their
// defaults.
BoundedProcessResult exited(int code, std::string out = {}, std::string err = {}) {
    BoundedProcessResult r;
    r.exitCode = code;
    r.stdout = std::move(out);
    r.stderr = std::move(err);
    return r;
}
// A run cut off by its limit; tests expect the service to report this as a timeout rather than as
// an exit code.
BoundedProcessResult timedOutRun() {
    BoundedProcessResult r;
    r.exitCode = 15;
    r.didTimeOut = true;
    return r;
}

/// Scripted tools, Xcode and running state; records every run.
struct Fixture {
    struct Run {
        std::string line;
        double timeout;
        std::map<std::string, std::string> environment;
    };
    // Keyed by the tool's file name plus arguments, e.g. "xcrun simctl runtime list --json". A
    // list scripts successive answers for retries.
    std::map<std::string, std::vector<BoundedProcessResult>> answers;
    std::vector<Run> runs;
    // Tests set this to nullopt to run the service as if no Xcode were installed.
    std::optional<URL> xcode = URL::folder("/Applications/Xcode.app");
    bool running = false;
    // Counts executable lookups, so `MetalToolchainRemoval` can check that a preview resolves the
    // tool exactly once.
    int executableLookups = 0;
    // Null unless a test installs a `ScriptedScanner`.
    std::shared_ptr<const XcodeComponentAssetScanning> scanner;

    XcodeComponentService service() {
        return XcodeComponentService(
            [this](const URL& url, const std::vector<std::string>& args,
                   const std::optional<std::map<std::string, std::string>>& environment, double timeout) {
                // Only the last path component is kept, so "/usr/bin/xcrun" is keyed as "xcrun".
                std::string line = url.lastPathComponent();
                for (const auto& a : args) line += " " + a;
                // A run without an environment is recorded with an empty map, so lookups with
                // `at()` fail loudly.
                runs.push_back({line, timeout, environment.value_or(std::map<std::string, std::string>{})});
                auto& list = answers[line];
                // `answers[line]` inserts an empty list for unscripted lines, which then fail with
                // exit 1 and "unexpected" on standard error.
                if (list.empty()) return exited(1, "", "unexpected");
                auto next = list.front();
                // The last answer is kept and repeats for every later identical run.
                if (list.size() > 1) list.erase(list.begin());
                return next;
            },
            [this](XcodeDeveloperTool tool) {
                ++executableLookups;
                // xcrun resolves to /usr/bin/xcrun and any other tool to /usr/bin/xcodebuild; both
                // key names in `answers` depend on this.
                return std::optional(URL::fileURLWithPath(tool == XcodeDeveloperTool::xcrun ? "/usr/bin/xcrun" : "/usr/bin/xcodebuild"));
            },
            [this] { return xcode; }, [this] { return running; }, scanner);
    }
};

// Runs `f` and returns the `XcodeComponentServiceError` it throws, or nullopt if it returns
// normally. Any other exception type escapes and fails the test.
template <class F>
std::optional<Error> errorOf(F f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

TEST(XcodeComponentServiceTest, XcodeCandidatesAreValidatedStepByStep) {
    testing::MacRoot root;
    const std::string good = makeXcode(root);
    EXPECT_EQ(XcodeComponentService::validatedXcodeApplicationURL(URL::folder(good))->path(), good);
    // The ".APP" extension is accepted regardless of case.
    makeXcode(root, "/Applications/Caps.APP");
    EXPECT_TRUE(XcodeComponentService::validatedXcodeApplicationURL(URL::folder("/Applications/Caps.APP")));

    makeXcode(root, "/Users/tester/.Trash/Xcode.app");
    makeXcode(root, "/Volumes/X/.Trashes/501/Xcode.app");
    root.createSymlink("/Applications/Linked.app", "/Volumes/X/.Trashes/501/Xcode.app");
    testing::makeApp(root, {.path = "/Applications/Other.app", .bundleIdentifier = "com.example.other", .executable = "Other"});
    root.createDirectory("/Applications/Other.app/Contents/Developer");
    testing::makeApp(root, {.path = "/Applications/NoExec.app", .bundleIdentifier = "com.apple.dt.Xcode", .executable = ""});
    root.createDirectory("/Applications/NoExec.app/Contents/Developer");
    testing::makeApp(root, {.path = "/Applications/NoDev.app", .bundleIdentifier = "com.apple.dt.Xcode", .executable = "Xcode"});
    root.createDirectory("/Applications/NotApp");
    // Rejected in turn: an app in the user's Trash, a symlink whose target lies in a volume's
    // .Trashes, a wrong bundle identifier, an empty executable name, no Developer folder, a folder
    // without .app, and a path that does not exist.
    for (const char* rejected : {"/Users/tester/.Trash/Xcode.app", "/Applications/Linked.app", "/Applications/Other.app",
                                 "/Applications/NoExec.app", "/Applications/NoDev.app", "/Applications/NotApp",
                                 "/Applications/Missing.app"}) {
        SCOPED_TRACE(rejected);
        EXPECT_EQ(XcodeComponentService::validatedXcodeApplicationURL(URL::folder(rejected)), std::nullopt);
    }
}

TEST(XcodeComponentServiceTest, DeveloperDirectoryNamesTheXcodeOnlyThroughItsDeveloperFolder) {
    // Derived from the path alone: stripping Contents/Developer names the app. A CommandLineTools
    // folder has no app, so it gives none; no root is needed yet.
    EXPECT_EQ(XcodeComponentService::xcodeCandidate("/Applications/Xcode.app/Contents/Developer")->path(), "/Applications/Xcode.app");
    EXPECT_EQ(XcodeComponentService::xcodeCandidate("/Library/Developer/CommandLineTools"), std::nullopt);
    testing::MacRoot root;
    makeXcode(root, "/Applications/Xcode-beta.app");
    makeXcode(root, "/Tools/Mine.app");
    ::setenv("DEVELOPER_DIR", "/Tools/Mine.app/Contents/Developer", 1);
    // A `DEVELOPER_DIR` inside an Xcode names that Xcode directly.
    EXPECT_EQ(XcodeComponentService::liveXcodeApplicationURL()->path(), "/Tools/Mine.app");
    ::setenv("DEVELOPER_DIR", "/Library/Developer/CommandLineTools", 1);
    // With `DEVELOPER_DIR` pointing at CommandLineTools, the answer is the only Xcode under
    // /Applications in this root.
    EXPECT_EQ(XcodeComponentService::liveXcodeApplicationURL()->path(), "/Applications/Xcode-beta.app");
    ::unsetenv("DEVELOPER_DIR");
}

TEST(XcodeComponentServiceTest, TrustRules) {
    testing::MacRoot root;
    Fixture f;
    f.xcode = std::nullopt;
    const auto service = f.service();
    auto url = [](const char* p) { return URL::folder(p); };
    // Containment is checked by whole path components: the root itself and anything below it
    // count, "AssetsV2x" does not, and an empty root list contains nothing.
    EXPECT_TRUE(XcodeComponentService::isContained(url("/System/Library/AssetsV2"), {url("/System/Library/AssetsV2")}));
    EXPECT_TRUE(XcodeComponentService::isContained(url("/System/Library/AssetsV2/a/b"), {url("/System/Library/AssetsV2")}));
    EXPECT_FALSE(XcodeComponentService::isContained(url("/System/Library/AssetsV2x"), {url("/System/Library/AssetsV2")}));
    EXPECT_FALSE(XcodeComponentService::isContained(url("/x"), {}));
    // A volume's ".Trashes" counts as trash, while a lower-case "/.trash" folder does not.
    EXPECT_TRUE(XcodeComponentService::isInsideTrash(url("/Volumes/X/.Trashes/501/a")));
    EXPECT_FALSE(XcodeComponentService::isInsideTrash(url("/Users/tester/.trash/a")));
    // Simulator runtimes are trusted under the user's CoreSimulator Volumes folder, not in
    // Downloads.
    EXPECT_TRUE(service.isTrustedSimulatorRuntimeLocation(url("/Users/tester/Library/Developer/CoreSimulator/Volumes/iOS")));
    EXPECT_FALSE(service.isTrustedSimulatorRuntimeLocation(url("/Users/tester/Downloads/iOS.simruntime")));

    const std::string mount = "/private/var/run/com.apple.security.cryptexd/mnt";
    root.createDirectory(mount + "/com.apple.MobileAsset.MetalToolchain-v17");
    // /var is made a link to /private/var, so the next check passes only if links are resolved
    // before comparing against the cryptexd mount.
    root.createSymlink("/var", "/private/var");
    EXPECT_TRUE(XcodeComponentService::isTrustedMetalToolchainSearchLocation(url("/var/run/com.apple.security.cryptexd/mnt/com.apple.MobileAsset.MetalToolchain-v17")));
    // Under the mount, a direct child named MetalToolchain or a MobileAsset MetalToolchain folder
    // is trusted. Other names, and anything one level deeper, are not.
    EXPECT_TRUE(XcodeComponentService::isTrustedMetalToolchainSearchLocation(url((mount + "/MetalToolchain").c_str())));
    EXPECT_FALSE(XcodeComponentService::isTrustedMetalToolchainSearchLocation(url((mount + "/Other").c_str())));
    EXPECT_FALSE(XcodeComponentService::isTrustedMetalToolchainSearchLocation(url((mount + "/x/MetalToolchain").c_str())));
}

TEST(XcodeComponentServiceTest, RuntimeIdentifierRule) {
    // Surrounding whitespace and newlines are trimmed before checking, and a UUID-form identifier
    // is accepted as-is.
    EXPECT_EQ(XcodeComponentService::validatedRuntimeIdentifier("  com.apple.CoreSimulator.SimRuntime.iOS-17-0 \n"),
              "com.apple.CoreSimulator.SimRuntime.iOS-17-0");
    EXPECT_EQ(XcodeComponentService::validatedRuntimeIdentifier("0D2F3A1C-1111-4B3E-9C55-8E1F2A3B4C5D"),
              "0D2F3A1C-1111-4B3E-9C55-8E1F2A3B4C5D");
    // Rejected: empty, blank, a leading dash, spaces, slashes, semicolons, control characters and
    // shell substitution. The literal is split after "\x01" because "\x01b" would read as one hex
    // escape.
    for (const char* bad : {"", "   ", "-rf", "a b", "a/b", "a;b", "a\x01" "b", "$(x)"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(errorOf([&] { XcodeComponentService::validatedRuntimeIdentifier(bad); }), Error::invalidRuntimeIdentifier());
    }
}

TEST(XcodeComponentServiceTest, CommandsRunWithTheirArgumentsEnvironmentAndChecks) {
    testing::MacRoot root;
    makeXcode(root);
    Fixture f;
    f.answers["xcodebuild -showComponent MetalToolchain -json"] = {exited(0, "{}", " warn\n")};
    f.answers["xcrun simctl runtime delete X --dry-run"] = {exited(1, "  the message \n", "  \n")};
    const auto service = f.service();
    // The limit of 7 reaches the runner unchanged; the run gets `LC_ALL=C` and the validated
    // Xcode's Developer folder as `DEVELOPER_DIR`.
    const auto shown = service.runCommand(XcodeComponentCommand::showMetalToolchain(), 7);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.standardError, " warn\n");  // success keeps standard error untrimmed
    EXPECT_EQ(f.runs.at(0).timeout, 7);
    EXPECT_EQ(f.runs.at(0).environment.at("LC_ALL"), "C");
    EXPECT_EQ(f.runs.at(0).environment.at("DEVELOPER_DIR"), "/Applications/Xcode.app/Contents/Developer");
    // A non-zero exit becomes `commandFailed` with the tool, the code and a trimmed message.
    // Standard error is blank here, so standard output's text is used.
    EXPECT_EQ(errorOf([&] { service.runCommand(XcodeComponentCommand::deleteSimulatorRuntime("X", true), 5); }),
              Error::commandFailed(XcodeDeveloperTool::xcrun, 1, "the message"));

    BoundedProcessResult launch;
    launch.launchErrorDescription = "no such file";
    BoundedProcessResult cancelled;
    cancelled.wasCancelled = true;
    // `checkProcessResult` maps a launch error, a timeout and a cancellation to their own error
    // cases, each naming the tool.
    EXPECT_EQ(errorOf([&] { XcodeComponentService::checkProcessResult(launch, XcodeDeveloperTool::xcrun); }),
              Error::launchFailed(XcodeDeveloperTool::xcrun, "no such file"));
    EXPECT_EQ(errorOf([&] { XcodeComponentService::checkProcessResult(timedOutRun(), XcodeDeveloperTool::xcrun); }),
              Error::timedOut(XcodeDeveloperTool::xcrun));
    EXPECT_EQ(errorOf([&] { XcodeComponentService::checkProcessResult(cancelled, XcodeDeveloperTool::xcodebuild); }),
              Error::cancelled(XcodeDeveloperTool::xcodebuild));

    Fixture none;
    none.xcode = std::nullopt;
    // Without a validated Xcode, `runCommand` throws `xcodeUnavailable`.
    EXPECT_EQ(errorOf([&] { none.service().runCommand(XcodeComponentCommand::deleteMetalToolchain(true), 5); }),
              Error::xcodeUnavailable());
}

// B has a blank identifier, a negative size and a path under /Library. A lives in Downloads and
// has a last-used time. The empty-keyed entry has only a state, and C has a null version.
constexpr const char* runtimeListing = R"({
  "B": {"identifier": "  ", "platformIdentifier": "com.apple.platform.iphonesimulator", "version": "17.0",
        "sizeBytes": -5, "deletable": true, "runtimeBundlePath": "/Library/Developer/CoreSimulator/Volumes/iOS_17"},
  "A": {"identifier": "a-9", "platformIdentifier": "com.apple.platform.iphonesimulator", "version": "9.0",
        "lastUsedAt": "2025-01-31T09:30:00Z", "deletable": true, "runtimeBundlePath": "/Users/tester/Downloads/iOS_9"},
  "": {"state": "Ready"},
  "C": {"identifier": "c", "platformIdentifier": "com.apple.platform.appletvsimulator", "version": null}
})";

TEST(XcodeComponentServiceTest, RuntimeListingDecodesAndOrders) {
    testing::MacRoot root;
    makeXcode(root);
    Fixture f;
    f.answers["xcrun simctl runtime list --json"] = {exited(0, runtimeListing)};
    const auto runtimes = f.service().discoverSimulatorRuntimes(5);
    // Three of the four entries decode. The expected order puts the appletvsimulator runtime
    // first, then the iOS ones by numeric version.
    ASSERT_EQ(runtimes.size(), 3u);
    EXPECT_EQ(runtimes[0].identifier, "c");
    EXPECT_EQ(runtimes[1].identifier, "a-9");  // 9.0 before 17.0
    EXPECT_EQ(runtimes[2].identifier, "B");    // blank identifier: the member name
    // The negative size is reported as 0.
    EXPECT_EQ(runtimes[2].sizeBytes, 0);
    EXPECT_TRUE(runtimes[2].hasTrustedLocation);
    EXPECT_FALSE(runtimes[1].hasTrustedLocation);
    EXPECT_TRUE(runtimes[1].lastUsedAt.has_value());

    Fixture fractional;
    // A timestamp with fractional seconds is rejected as an invalid response, not ignored.
    fractional.answers["xcrun simctl runtime list --json"] = {exited(0, R"({"A": {"lastUsedAt": "2025-01-31T09:30:00.5Z"}})")};
    auto error = errorOf([&] { fractional.service().discoverSimulatorRuntimes(5); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Error::Case::invalidResponse);
    Fixture wrongType;
    // A string where `deletable` expects a boolean also makes the whole listing invalid.
    wrongType.answers["xcrun simctl runtime list --json"] = {exited(0, R"({"A": {"deletable": "yes"}})")};
    EXPECT_EQ(errorOf([&] { wrongType.service().discoverSimulatorRuntimes(5); })->errorCase(), Error::Case::invalidResponse);
}

TEST(XcodeComponentServiceTest, StatusWordsAndToolchainMerge) {
    // Status words match regardless of case but must match exactly: a leading space, like a
    // missing value, gives unknown.
    EXPECT_EQ(XcodeComponentService::installationStatus("Installed"), Status::installed);
    EXPECT_EQ(XcodeComponentService::installationStatus("not installed"), Status::notInstalled);
    EXPECT_EQ(XcodeComponentService::installationStatus(" installed"), Status::unknown);
    EXPECT_EQ(XcodeComponentService::installationStatus(std::nullopt), Status::unknown);

    XcodeMetalToolchain primary{.status = Status::installed, .buildVersion = "17A10"};
    XcodeMetalToolchain sameBuild{.status = Status::installed, .buildVersion = "17A10",
                                  .assetURL = URL::folder("/System/Library/AssetsV2/x.asset"), .sizeBytes = 700'000'000};
    XcodeMetalToolchain other{.status = Status::installed, .buildVersion = "16B1"};
    XcodeMetalToolchain absent{.status = Status::notInstalled, .buildVersion = "1"};
    // The primary takes the asset URL and size of the scanner entry with the same build. A
    // different build is appended, and not-installed entries are dropped.
    const auto merged = XcodeComponentService::mergedMetalToolchains(primary, {other, sameBuild, absent});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].sizeBytes, 700'000'000);
    EXPECT_EQ(merged[0].assetURL, sameBuild.assetURL);
    EXPECT_EQ(merged[1].buildVersion, "16B1");
    // A not-installed primary is dropped as well, leaving only the other build.
    EXPECT_EQ(XcodeComponentService::mergedMetalToolchains(absent, {other}).size(), 1u);
}

// Its toolchain scan can be made to throw; its model scan always reports not installed with one
// incomplete asset path.
struct ScriptedScanner : XcodeComponentAssetScanning {
    std::vector<XcodeMetalToolchain> toolchains;
    bool throwsToolchains = false;
    XcodeComponentAssetScanResult<std::vector<XcodeMetalToolchain>> discoverMetalToolchains() const override {
        if (throwsToolchains) throw std::runtime_error("scan broke");
        return {.value = toolchains, .incompletePaths = {}};
    }
    XcodeComponentAssetScanResult<XcodePredictiveCodeCompletionModel> discoverPredictiveCodeCompletionModel() const override {
        return {.value = {.status = Status::notInstalled}, .incompletePaths = {"/p/x.asset"}};
    }
};

TEST(XcodeComponentServiceTest, InventoryWithoutXcodeRunsNothing) {
    Fixture f;
    f.xcode = std::nullopt;
    // With no Xcode, the inventory reports not installed and the unavailable states, with one
    // issue and not a single run.
    const auto inventory = f.service().discoverInventory(5);
    EXPECT_EQ(inventory.schemaVersion, 3);
    EXPECT_EQ(inventory.xcodeInstallationStatus, Status::notInstalled);
    EXPECT_EQ(inventory.simulatorRuntimeDiscoveryState, State::unavailable);
    EXPECT_EQ(inventory.predictiveCodeCompletionModelDiscoveryState, State::unavailable);
    EXPECT_EQ(inventory.discoveryIssues,
              (std::vector<XcodeComponentDiscoveryIssue>{{.source = Source::xcode, .reason = Reason::xcodeNotInstalled}}));
    EXPECT_TRUE(f.runs.empty());
}

TEST(XcodeComponentServiceTest, InventoryRetriesATimeoutOnceAndTurnsFailuresIntoIssues) {
    testing::MacRoot root;
    makeXcode(root);
    Fixture f;
    auto scanner = std::make_shared<ScriptedScanner>();
    scanner->throwsToolchains = true;
    f.scanner = scanner;
    f.answers["xcrun simctl runtime list --json"] = {timedOutRun(), exited(0, runtimeListing)};
    f.answers["xcodebuild -showComponent MetalToolchain -json"] = {timedOutRun(), timedOutRun()};
    const auto inventory = f.service().discoverInventory(2);
    std::vector<double> timeouts;
    for (const auto& run : f.runs) timeouts.push_back(run.timeout);
    // With a limit of 2, each command's retry runs at 60. The runtime list succeeds on retry; the
    // toolchain command times out twice.
    EXPECT_EQ(timeouts, (std::vector<double>{2, 60, 2, 60}));
    EXPECT_EQ(inventory.simulatorRuntimeDiscoveryState, State::available);
    EXPECT_EQ(inventory.metalToolchainDiscoveryState, State::failed);
    EXPECT_EQ(inventory.predictiveCodeCompletionModelDiscoveryState, State::failed);
    // Expected issues: the runtime in Downloads is an unsafe location, the toolchain timed out
    // with its scan throwing, and the model's incomplete asset path is an invalid response.
    const std::vector<XcodeComponentDiscoveryIssue> expected{
        {.source = Source::simulatorRuntimes, .reason = Reason::unsafeLocation, .detail = "/Users/tester/Downloads/iOS_9"},
        {.source = Source::metalToolchain, .reason = Reason::timedOut},
        {.source = Source::predictiveCodeCompletionModel, .reason = Reason::invalidResponse, .detail = "/p/x.asset"},
    };
    EXPECT_EQ(inventory.discoveryIssues, expected);
}

TEST(XcodeComponentServiceTest, InventoryToolFailureWithAWorkingScanIsAvailableWithoutIssue) {
    testing::MacRoot root;
    makeXcode(root);
    Fixture f;
    f.scanner = std::make_shared<ScriptedScanner>();
    // "[1]" is not an object keyed by runtime, so runtime discovery fails. The failing xcodebuild
    // run adds no issue because the scanner's toolchain scan succeeds.
    f.answers["xcrun simctl runtime list --json"] = {exited(0, "[1]")};
    f.answers["xcodebuild -showComponent MetalToolchain -json"] = {exited(1, "", "boom")};
    const auto inventory = f.service().discoverInventory(2);
    EXPECT_EQ(inventory.metalToolchainDiscoveryState, State::available);
    EXPECT_EQ(inventory.simulatorRuntimeDiscoveryState, State::failed);
    ASSERT_EQ(inventory.discoveryIssues.size(), 2u);
    // Two issues are expected; the first is the runtime listing's invalid response.
    EXPECT_EQ(inventory.discoveryIssues[0].reason, Reason::invalidResponse);
}

TEST(XcodeComponentServiceTest, RemovalChecksTheComponentAgain) {
    testing::MacRoot root;
    makeXcode(root);
    root.createDirectory("/Library/Developer/CoreSimulator/Volumes/iOS_17");
    const std::string listing = R"({"X": {"identifier": "good", "deletable": true,
        "runtimeBundlePath": "/Library/Developer/CoreSimulator/Volumes/iOS_17"},
      "Y": {"identifier": "downloaded", "deletable": true, "runtimeBundlePath": "/Users/tester/Downloads/r"},
      "Z": {"identifier": "fixed", "deletable": false, "runtimeBundlePath": "/Library/Developer/CoreSimulator/Volumes/iOS_17"},
      "W": {"identifier": "nopath", "deletable": true}})";
    Fixture f;
    f.answers["xcrun simctl runtime list --json"] = {exited(0, listing)};
    f.answers["xcrun simctl runtime delete good --dry-run"] = {exited(0, "would delete")};
    f.answers["xcrun simctl runtime delete good"] = {exited(0, "deleted")};
    f.running = true;
    const auto service = f.service();
    // A dry run first re-lists runtimes with an 8-second limit, then runs the delete with
    // `--dry-run` at the caller's 60. It proceeds even while Xcode runs, and the identifier is
    // trimmed.
    const auto dry = service.removeSimulatorRuntime("  good ", true, 60);
    EXPECT_EQ(dry.execution, Execution::nativeDryRun);
    EXPECT_EQ(dry.standardOutput, "would delete");
    EXPECT_EQ(f.runs.at(0).timeout, 8);
    EXPECT_EQ(f.runs.at(1).timeout, 60);
    // A real removal is refused while Xcode is running.
    EXPECT_EQ(errorOf([&] { service.removeSimulatorRuntime("good", false, 3); }), Error::xcodeRunning());
    f.running = false;
    EXPECT_EQ(service.removeSimulatorRuntime("good", false, 3).execution, Execution::executed);
    EXPECT_EQ(f.runs.back().timeout, 3);
    // Identifiers are matched exactly, so "GOOD" is not found. A Downloads path is unsafe,
    // `deletable: false` is unsupported, and a missing path counts as unsafe under the identifier.
    EXPECT_EQ(errorOf([&] { service.removeSimulatorRuntime("GOOD", false, 3); }), Error::componentNotFound("GOOD"));
    EXPECT_EQ(errorOf([&] { service.removeSimulatorRuntime("downloaded", false, 3); }),
              Error::unsafeComponentLocation("/Users/tester/Downloads/r"));
    EXPECT_EQ(errorOf([&] { service.removeSimulatorRuntime("fixed", false, 3); }), Error::removalUnsupported("fixed"));
    EXPECT_EQ(errorOf([&] { service.removeSimulatorRuntime("nopath", false, 3); }), Error::unsafeComponentLocation("nopath"));
    const auto before = f.runs.size();
    // An invalid identifier is rejected before any run, so the run count stays the same.
    EXPECT_EQ(errorOf([&] { service.removeSimulatorRuntime("-x", false, 3); }), Error::invalidRuntimeIdentifier());
    EXPECT_EQ(f.runs.size(), before);
}

TEST(XcodeComponentServiceTest, MetalToolchainRemoval) {
    testing::MacRoot root;
    makeXcode(root);
    const std::string mount = "/private/var/run/com.apple.security.cryptexd/mnt";
    root.createDirectory(mount + "/MetalToolchain");
    root.createDirectory("/System/Library/AssetsV2/com_apple_MobileAsset_MetalToolchain/a.asset");
    Fixture f;
    f.answers["xcodebuild -showComponent MetalToolchain -json"] = {exited(
        0, R"({"status": "installed", "assetPath": "/System/Library/AssetsV2/com_apple_MobileAsset_MetalToolchain/a.asset",
              "toolchainSearchPath": ")" + mount + R"(/MetalToolchain", "sizeBytes": 0})")};
    const auto service = f.service();
    const int lookupsBefore = f.executableLookups;
    // A preview only reads the component through xcodebuild: one run, one tool lookup, and no exit
    // code because no delete ran.
    const auto preview = service.removeMetalToolchain(true, 30);
    EXPECT_EQ(preview.execution, Execution::previewOnly);
    EXPECT_EQ(preview.exitCode, std::nullopt);
    EXPECT_EQ(f.runs.size(), 1u);  // only the reading run
    EXPECT_EQ(f.executableLookups, lookupsBefore + 1);

    Fixture notInstalled;
    notInstalled.answers["xcodebuild -showComponent MetalToolchain -json"] = {exited(0, R"({"status": "notInstalled"})")};
    // A toolchain reported as not installed cannot be removed.
    EXPECT_EQ(errorOf([&] { notInstalled.service().removeMetalToolchain(false, 30); }), Error::removalUnsupported("MetalToolchain"));
}

TEST(XcodeComponentAssetScannerTest, CatalogsGiveToolchainsAndTheModel) {
    testing::MacRoot root;
    const std::string metalA = "/System/Library/AssetsV2/com_apple_MobileAsset_MetalToolchain";
    const std::string metalB = "/private/var/MobileAsset/AssetsV2/com_apple_MobileAsset_MetalToolchain";
    // Each asset gets an Info.plist whose `MobileAssetProperties` hold the given keys, plus a
    // 5000-byte payload so size totals are non-zero.
    auto info = [&](const std::string& folder, plist::Value::Dictionary properties) {
        root.createFile(folder + "/Info.plist",
                        *plist::writeXML(plist::Value(plist::Value::Dictionary{{"MobileAssetProperties", plist::Value(properties)}})));
        root.createFileOfSize(folder + "/payload", 5000);
    };
    // a9 has Build. a10's blank Build falls through to BuildVersion. n has only a numeric _Build.
    // link.asset is a symlink, CAPS.ASSET an empty folder and plain.asset a file.
    info(metalA + "/a9.asset", {{"Build", "17A9"}});
    info(metalA + "/a10.asset", {{"Build", "  "}, {"BuildVersion", "17A10"}});
    info(metalB + "/n.asset", {{"_Build", 17}});
    root.createSymlink(metalB + "/link.asset", metalA + "/a9.asset");
    root.createDirectory(metalA + "/CAPS.ASSET");
    root.createFile(metalA + "/plain.asset", "x");
    const XcodeComponentAssetScanner scanner({URL::folder(metalA), URL::folder(metalB)},
                                             {URL::folder("/models")});
    const auto toolchains = scanner.discoverMetalToolchains();
    std::vector<std::string> builds;
    for (const auto& t : toolchains.value) builds.push_back(t.buildVersion.value_or("-"));
    // Newest build first; the plain file sorts by its identifier "asset:plain.asset".
    EXPECT_EQ(builds, (std::vector<std::string>{"-", "17A10", "17A9", "17"}));
    // The plain file is reported as an incomplete path. Only four entries appear, so link.asset is
    // not listed separately.
    EXPECT_EQ(toolchains.incompletePaths, std::vector<std::string>{metalA + "/plain.asset"});
    EXPECT_FALSE(toolchains.value[1].hasTrustedLocation);
    EXPECT_GT(toolchains.value[1].sizeBytes.value_or(0), 0);
    // The entry without a build, the empty folder, has no size, while a10's payload gives it one.
    EXPECT_EQ(toolchains.value[0].sizeBytes, std::nullopt);

    // No model assets exist yet, so the model is not installed.
    EXPECT_EQ(scanner.discoverPredictiveCodeCompletionModel().value.status, Status::notInstalled);
    // ContentVersion and Version are both read as version keys; "10" beats "9" by numeric value,
    // not text order.
    info("/models/v9.asset", {{"ContentVersion", "9"}});
    info("/models/v10.asset", {{"Version", "10"}});
    const auto model = scanner.discoverPredictiveCodeCompletionModel();
    EXPECT_EQ(model.value.status, Status::installed);
    EXPECT_EQ(model.value.version, "10");  // digit runs compare by value
    EXPECT_TRUE(model.incompletePaths.empty());
    // After an asset folder holding only an empty subfolder is added, the reported model has no
    // size.
    root.createDirectory("/models/empty.asset/sub");
    EXPECT_EQ(scanner.discoverPredictiveCodeCompletionModel().value.sizeBytes, std::nullopt);
}

TEST(XcodeComponentAssetScannerTest, NumbersReadAsDecimalText) {
    // Integers and whole-valued doubles print without a fraction, 17.5 keeps its fraction, and
    // 1e20 is written out in full rather than in exponent form.
    const struct {
        plist::Value value;
        const char* text;
    } cases[] = {
        {plist::Value(17), "17"},
        {plist::Value(1000000.0), "1000000"},
        {plist::Value(17.5), "17.5"},
        {plist::Value(-3.0), "-3"},
        {plist::Value(1e20), "100000000000000000000"},
    };
    for (const auto& c : cases) {
        const plist::Value properties(plist::Value::Dictionary{{"Build", c.value}});
        EXPECT_EQ(XcodeComponentAssetScanner::firstStringValue(properties, {"Build"}), c.text);
    }
}

TEST(XcodeComponentAssetScannerTest, UnreadableCatalogErrorNamesItsPath) {
    // Errors compare equal only with the same path, and `what()` names both the case and the path.
    const auto error = XcodeComponentAssetScannerError::unreadableCatalog("/System/Library/AssetsV2/x");
    EXPECT_EQ(error, XcodeComponentAssetScannerError::unreadableCatalog("/System/Library/AssetsV2/x"));
    EXPECT_FALSE(error == XcodeComponentAssetScannerError::unreadableCatalog("/y"));
    EXPECT_EQ(error.errorCase(), XcodeComponentAssetScannerError::Case::unreadableCatalog);
    EXPECT_STREQ(error.what(), "unreadableCatalog(path: /System/Library/AssetsV2/x)");
}

}  // namespace
}  // namespace pelko::xcodeComponentServiceTest
