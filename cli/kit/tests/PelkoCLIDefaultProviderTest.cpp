/*
 * Exercises PelkoCLIDefaultProvider against a temporary macOS-style root: which paths count as an
 * app bundle, how a partly unreadable bundle is reported, the phases and artifacts of an app
 * inspection, the internal maintenance call, status and doctor output with and without scripted
 * service registrations, runtime diagnostics and the quarantine list. ProviderFixture holds the
 * root and recorded service registrations for its whole lifetime, and builds providers whose
 * agent-running flag, process arguments and helper reply each test sets.
 */
#include "cli/kit/PelkoCLIDefaultProvider.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/kit/PelkoCLIInspectionQuery.hpp"
#include "cli/kit/PelkoCLIInternalMaintenance.hpp"
#include "cli/kit/PelkoCLIUserError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/services/ServiceRegistry.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko {
namespace {

using Strings = std::vector<std::string>;

// Only an existing directory whose name ends in lowercase ".app" is accepted; an upper-case
// extension, a plain folder, a file and a missing path each throw a usage error naming the path as
// given.
TEST(PelkoCLIDefaultProviderTest, OnlyAnExistingFolderNamedDotAppIsInspected) {
    testing::MacRoot root;
    testing::makeApp(root, {.path = "/Applications/Foo.app"});
    root.createDirectory("/Applications/Upper.APP");
    root.createDirectory("/Applications/Folder");
    root.createFile("/Applications/File.app", "not a bundle");
    // The link points at a valid bundle, so the final check shows that links to bundles are
    // followed.
    root.createSymlink("/Applications/Link.app", "/Applications/Foo.app");
    PelkoCLIDefaultProvider provider;

    for (const char* path : {"/Applications/Upper.APP", "/Applications/Folder", "/Applications/File.app",
                             "/Applications/Missing.app"}) {
        SCOPED_TRACE(path);
        try {
            provider.inspectApp(URL::folder(path), {});
            // Reached only when inspectApp returns instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const PelkoCLIUserError& error) {
            EXPECT_EQ(error.message(), std::string("Expected an existing .app bundle: ") + path);
            EXPECT_EQ(error.exitCode(), PelkoCLIExitCode::usage);
        }
    }
    // A link to a bundle is a bundle: the link's own path is what is reported.
    EXPECT_EQ(provider.inspectApp(URL::folder("/Applications/Link.app"), {}).app.path,
              "/Applications/Link.app");
}

// Each case closes a different level of a bundle and gives the expected failure: the path inside
// the bundle that failed, the system error text and whether the app had to be named from its path.
// Sizes outside the bundle must still be measured.
TEST(PelkoCLIDefaultProviderTest, AnAppTheUserCannotReadWholeIsShownUnsizedSayingWhatWasRead) {
    testing::MacRoot root({.traversable = true});
    using Failure = PelkoCLIBundleReadFailure;
    const std::string denied = "Permission denied";
    const struct {
        const char* path;
        const char* identifier;
        std::uint32_t mode;           // of the bundle
        std::uint32_t contentsMode;   // 0: as made
        std::uint32_t resourcesMode;  // 0: as made
        const char* contentsLink;     // Contents is this link instead of a folder
        std::optional<Failure> failure;
    } cases[] = {
        {"/Applications/Closed.app", "com.example.closed", 0700, 0, 0, nullptr, Failure{"", denied, true}},
        // Entered, not listed (0711 alike): its Info.plist is read all the same.
        {"/Applications/Unlisted.app", "com.example.unlisted", 0311, 0, 0, nullptr, Failure{"", denied, false}},
        {"/Applications/Unentered.app", "com.example.unentered", 0744, 0, 0, nullptr, Failure{"Contents", denied, true}},
        {"/Applications/ClosedContents.app", "com.example.closedcontents", 0755, 0700, 0, nullptr,
         Failure{"Contents", denied, true}},
        {"/Applications/UnlistedContents.app", "com.example.unlistedcontents", 0755, 0711, 0, nullptr,
         Failure{"Contents", denied, false}},
        {"/Applications/ClosedResources.app", "com.example.closedresources", 0755, 0, 0700, nullptr,
         Failure{"Contents/Resources", denied, false}},
        {"/Applications/Dangling.app", "com.example.dangling", 0755, 0, 0, "/Library/Nowhere/Contents",
         Failure{"Contents", "No such file or directory", true}},
        {"/Applications/Loop.app", "com.example.loop", 0755, 0, 0, "/Applications/Loop.app/Contents",
         Failure{"Contents", "Too many levels of symbolic links", true}},
        {"/Applications/Behind.app", "com.example.behind", 0755, 0, 0, "/Library/Closed/Real.app/Contents",
         Failure{"Contents", denied, true}},
        {"/Applications/Open.app", "com.example.open", 0755, 0, 0, nullptr, std::nullopt},
    };
    // Every bundle gets a 64 KiB file in Contents/Resources, so a fully read bundle measures at
    // least 64 KiB.
    const auto makeBundle = [&](const std::string& path, const char* identifier) {
        testing::makeApp(root, {.path = path, .bundleIdentifier = identifier, .name = "Named", .version = "2.0"});
        root.createFileOfSize(path + "/Contents/Resources/blob", 64 * 1024);
    };
    // The real bundle lies in a folder open only to its owner, so the Behind case's Contents link
    // resolves to it but cannot be entered.
    makeBundle("/Library/Closed/Real.app", "com.example.behind");
    root.setMode("/Library/Closed", 0700);
    for (const auto& c : cases) {
        const std::string path = c.path;
        if (c.contentsLink) {
            root.createDirectory(path);
            root.createSymlink(path + "/Contents", c.contentsLink);
        } else {
            makeBundle(path, c.identifier);
        }
        // What lies outside the bundle is measured as ever.
        root.createFileOfSize(std::string("/Users/tester/Library/Caches/") + c.identifier + "/blob", 64 * 1024);
        // Modes are applied from the innermost folder outwards, the bundle itself last.
        if (c.resourcesMode) root.setMode(path + "/Contents/Resources", c.resourcesMode);
        if (c.contentsMode) root.setMode(path + "/Contents", c.contentsMode);
        root.setMode(path, c.mode);
    }
    // /Applications itself is left open to all, so every bundle in it can be reached.
    root.setMode("/Applications", 0755);
    // Everything inside runs without privileges, so the modes set above take effect.
    testing::runUnprivileged([&] {
        PelkoCLIDefaultProvider provider;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            const auto payload = provider.inspectApp(URL::folder(c.path), {});
            // When the Info.plist could not be read, the app is named after its file name without
            // the extension, "Closed" for Closed.app, with no identifier or version; otherwise the
            // plist values are expected.
            const bool namedFromPath = c.failure && c.failure->namedFromPath;
            const PelkoCLIAppInfo app =
                namedFromPath ? PelkoCLIAppInfo{fs::deletingPathExtension(fs::lastPathComponent(c.path)), std::nullopt,
                                                std::nullopt, std::nullopt, c.path}
                              : PelkoCLIAppInfo{"Named", c.identifier, "2.0", std::nullopt, c.path};
            EXPECT_EQ(payload.app, app);
            EXPECT_EQ(payload.bundleReadFailure, c.failure);
            // The bundle's own row is the artifact whose only path is the bundle.
            const auto own = std::find_if(payload.artifacts.begin(), payload.artifacts.end(),
                                          [&](const auto& a) { return a.paths == Strings{c.path}; });
            ASSERT_NE(own, payload.artifacts.end()) << "the bundle's own row";
            // Any failure leaves both sizes of that row unknown rather than holding a partial
            // count.
            if (c.failure) {
                EXPECT_EQ(own->allocatedBytes, std::nullopt) << "what it holds could not all be measured";
                EXPECT_EQ(own->logicalBytes, std::nullopt);
            } else {
                EXPECT_GE(own->allocatedBytes.value_or(0), 64 * 1024);
            }
            // The total adds only known sizes; an unknown size counts as zero.
            std::int64_t sized = 0;
            for (const auto& a : payload.artifacts) sized += a.allocatedBytes.value_or(0);
            EXPECT_EQ(payload.totalAllocatedBytes, sized);
            // The cache outside the bundle can only be found once the identifier was read, and it
            // is then measured even if the bundle could not be.
            if (app.bundleIdentifier) {
                const std::string cache = "/Users/tester/Library/Caches/" + *app.bundleIdentifier;
                const auto outside = std::find_if(payload.artifacts.begin(), payload.artifacts.end(),
                                                  [&](const auto& a) { return a.paths == Strings{cache}; });
                ASSERT_NE(outside, payload.artifacts.end()) << cache;
                EXPECT_GE(outside->allocatedBytes.value_or(0), 64 * 1024);
            }
        }
    });
}

// A readable app with a home folder set: phases must arrive in order and artifacts must be matched
// by the bundle identifier.
TEST(PelkoCLIDefaultProviderTest, InspectsAnAppInAHomeAndReportsEveryPhase) {
    testing::MacRoot root({.home = "/Users/ann"});
    testing::makeApp(root, {.path = "/Applications/Foo.app", .bundleIdentifier = "com.example.foo", .name = "Foo",
                            .version = "1.2"});
    root.createFileOfSize("/Users/ann/Library/Caches/com.example.foo/blob", 64 * 1024);
    root.createFile("/Users/ann/Library/Preferences/com.example.foo.plist", "<plist/>");
    root.createFile("/Users/ann/Library/Preferences/com.example.bar.plist", "<plist/>");

    PelkoCLIDefaultProvider provider;
    std::vector<AppInspectionPhase> phases;
    const auto payload =
        provider.inspectApp(URL::folder("/Applications/Foo.app"), [&](AppInspectionPhase p) { phases.push_back(p); });

    // The phases must match, in order, the sequence the inspection service gives for the CLI's
    // query options.
    EXPECT_EQ(phases, AppInspectionService::phaseSequence(PelkoCLIInspectionQuery::options));
    EXPECT_EQ(payload.app, (PelkoCLIAppInfo{"Foo", "com.example.foo", "1.2", std::nullopt, "/Applications/Foo.app"}));
    Strings paths;
    for (const auto& a : payload.artifacts) paths.insert(paths.end(), a.paths.begin(), a.paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/Users/ann/Library/Caches/com.example.foo"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/Users/ann/Library/Preferences/com.example.foo.plist"), paths.end());
    // A preferences file of another identifier must not be picked up.
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "/Users/ann/Library/Preferences/com.example.bar.plist"), paths.end());
    ASSERT_FALSE(payload.artifacts.empty());
    EXPECT_GE(payload.artifacts.front().allocatedBytes.value_or(0), 64 * 1024);
    // artifactCount must equal the number of rows returned.
    EXPECT_EQ(payload.artifactCount, static_cast<std::int64_t>(payload.artifacts.size()));
}

// runIfRequested acts only on an argument list that is exactly the program name and the flag; it
// then runs both steps even if the first fails.
TEST(PelkoCLIDefaultProviderTest, MaintenanceRunsBothStepsOnlyForTheExactInternalCall) {
    using Outcome = HelperClient::BoolResult;
    const std::string flag = "--internal-prepare-complete-removal";
    const struct Case {
        const char* name;
        Outcome agent, helper;
        PelkoCLIResult expected;
    } cases[] = {
        {"both succeed", {true, std::nullopt}, {true, std::nullopt},
         {"Pelko background services were removed.\n", "", PelkoCLIExitCode::success}},
        {"the agent fails", {false, "Operation not permitted"}, {true, std::nullopt},
         {"", "PelkoAgent could not be disabled: Operation not permitted\n", PelkoCLIExitCode::software}},
        {"both fail without a message", {false, std::nullopt}, {false, std::nullopt},
         {"",
          "PelkoAgent could not be disabled: unknown error\nPelkoHelper could not be unregistered: unknown error\n",
          PelkoCLIExitCode::software}},
    };
    // A full success prints one line on standard output; each failed step adds its own line on
    // standard error, with its message or "unknown error" when none is given, and any failure
    // makes the exit code software.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Strings steps;
        const auto result = PelkoCLIInternalMaintenance::runIfRequested(
            {"pelkoctl", flag}, [&] { steps.push_back("agent"); return c.agent; },
            [&] { steps.push_back("helper"); return c.helper; });
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(steps, (Strings{"agent", "helper"}));  // a failed first step still lets the second run
    }

    // Any other list, with an extra option on either side, the flag without a program name, or a
    // longer flag, returns nullopt and calls neither step.
    for (const Strings& other : {Strings{}, Strings{"pelkoctl"}, Strings{"pelkoctl", flag, "--json"},
                                 Strings{"pelkoctl", "--json", flag}, Strings{flag}, Strings{"pelkoctl", flag + "x"}}) {
        int calls = 0;
        const auto step = [&] { ++calls; return Outcome{true, std::nullopt}; };
        EXPECT_EQ(PelkoCLIInternalMaintenance::runIfRequested(other, step, step), std::nullopt);
        EXPECT_EQ(calls, 0);
    }
}

/// A provider over scripted service registrations in a temp root without the app.
struct ProviderFixture {
    testing::MacRoot root{{.home = "/Users/ann"}};
    platform::RecordingServiceManagement services;
    // The recorded registrations stay in effect while the fixture lives, so providers it builds
    // see the scripted services.
    platform::ScopedServiceManagement scoped{services};
    std::vector<std::string> arguments{"/usr/bin/pelkoctl"};
    bool agentRunning = false;

    // The agent flag and the arguments are read through lambdas capturing this, so changes made
    // after the provider is built still take effect; the fixture must outlive the provider.
    PelkoCLIDefaultProvider provider(std::function<HelperClient::HelperInfoResult(double)> askHelper = nullptr) {
        PelkoCLIDefaultProviderOptions options;
        options.helper.askHelper = std::move(askHelper);
        options.agentRunning = [this] { return agentRunning; };
        options.processArguments = [this] { return arguments; };
        options.journalLockWait = std::chrono::milliseconds(100);
        return PelkoCLIDefaultProvider(std::move(options));
    }
};

// With no app and nothing registered, status reports the default app info, and doctor gives six
// checks in a fixed order: only binary-name passes, app-installed is an error and the rest warn.
TEST(PelkoCLIDefaultProviderTest, StatusAndDoctorWithoutTheAppOrAnyService) {
    ProviderFixture f;
    auto provider = f.provider();
    const auto status = provider.status();
    EXPECT_EQ(status.app, (PelkoCLIAppInfo{.name = "Pelko", .bundleIdentifier = "io.munvo.pelko"}));
    EXPECT_EQ(status.helperStatus, "notInstalled");
    EXPECT_EQ(status.agentStatus, "notEnabled");
    EXPECT_FALSE(status.agentRunning);
    // The invocation path is the first process argument set in the fixture.
    EXPECT_EQ(status.invocationPath, "/usr/bin/pelkoctl");
    EXPECT_EQ(status.homebrewContext, std::nullopt);
    EXPECT_FALSE(status.macOSVersion.empty());

    const auto doctor = provider.doctor();
    Strings ids, severities;
    for (const auto& check : doctor.checks) {
        ids.push_back(check.id);
        severities.emplace_back(toString(check.severity));
    }
    EXPECT_EQ(ids, (Strings{"app-installed", "applications-folder", "helper", "agent", "homebrew", "binary-name"}));
    EXPECT_EQ(severities, (Strings{"error", "warning", "warning", "warning", "warning", "ok"}));
    // The agent check's detail joins the registration state and whether the agent runs.
    EXPECT_EQ(doctor.checks[3].detail, "notEnabled, not running");
}

// Status reads only the registrations, while doctor also asks the helper, with a 0.5 second
// timeout; an empty reply is reported as notResponding.
TEST(PelkoCLIDefaultProviderTest, DoctorProbesARegisteredHelperThatDoesNotAnswer) {
    ProviderFixture f;
    f.services.scriptDaemon("io.munvo.pelko.helper.plist", {.status = platform::AppServiceStatus::enabled});
    f.services.scriptLoginItem("io.munvo.pelko.agent", {.status = platform::AppServiceStatus::requiresApproval});
    f.agentRunning = true;
    double askedWith = -1;
    auto provider = f.provider([&](double timeout) {
        askedWith = timeout;
        return HelperClient::HelperInfoResult{};
    });
    const auto status = provider.status();
    EXPECT_EQ(status.helperStatus, "installed");  // status reads the registration only
    EXPECT_EQ(status.agentStatus, "needsAppApproval");
    // Still -1, so status never asked the helper.
    EXPECT_EQ(askedWith, -1);

    const auto doctor = provider.doctor();
    EXPECT_EQ(askedWith, 0.5);
    EXPECT_EQ(doctor.checks[2].detail, "notResponding");
    EXPECT_EQ(doctor.checks[3].detail, "needsAppApproval, running");
    // An agent that needs approval stays a warning even while it runs.
    EXPECT_EQ(doctor.checks[3].severity, PelkoCLIDoctorCheck::Severity::warning);
}

// Without a running agent the watcher line warns and the cache line is unavailable, naming the
// snapshot file it would read.
TEST(PelkoCLIDefaultProviderTest, RuntimeDiagnosticsReadTheJournalOnlyForARunningAgent) {
    ProviderFixture f;
    auto provider = f.provider();
    const auto idle = provider.runtimeDiagnostics();
    EXPECT_EQ(idle.watcher, (PelkoCLIRuntimeDiagnostic{PelkoCLIRuntimeDiagnostic::State::warning, "agent not running",
                                                        std::nullopt}));
    // Reading diagnostics must not create the application support folder.
    EXPECT_FALSE(fs::exists("/Users/ann/Library/Application Support/Pelko"));
    const std::string snapshot = "/Users/ann/Library/Application Support/Pelko/Cache/store-snapshot.json";
    EXPECT_EQ(idle.cache, (PelkoCLIRuntimeDiagnostic{PelkoCLIRuntimeDiagnostic::State::unavailable, "not initialized",
                                                      snapshot}));

    // Set after the provider was built and still seen through the fixture's lambda; the watcher
    // then names the dirty-state file it would read.
    f.agentRunning = true;
    EXPECT_EQ(provider.runtimeDiagnostics().watcher,
              (PelkoCLIRuntimeDiagnostic{PelkoCLIRuntimeDiagnostic::State::unavailable, "not initialized",
                                         "/Users/ann/Library/Application Support/Pelko/Cache/storage-dirty-state.json"}));
}

// Sessions come from manifest.json files in per-mode folders under the quarantine tree; a manifest
// with an unknown source is left out and the rest are ordered by createdAt, newest first.
TEST(PelkoCLIDefaultProviderTest, QuarantineListsReadableSessionsNewestFirst) {
    ProviderFixture f;
    auto provider = f.provider();
    EXPECT_TRUE(provider.quarantineList().sessions.empty());  // no tree at all

    const std::string base = "/Users/ann/Library/Application Support/Pelko/Quarantine/";
    // Builds a manifest's JSON text; a null source leaves the source key out entirely.
    const auto manifest = [](const char* id, const char* app, const char* mode, const char* source, double created,
                             const std::string& entries) {
        return std::string(R"({"id":")") + id + R"(","appName":")" + app + R"(","mode":")" + mode + "\"" +
               (source ? std::string(R"(,"source":")") + source + "\"" : std::string()) +
               R"(,"createdAt":)" + std::to_string(created) + R"(,"entries":[)" + entries + "]}";
    };
    // One entry with a size block of 4096 allocated bytes, and one with no size at all.
    const std::string sized = R"({"originalPath":"/a","quarantinePath":"/q/a","isDirectory":false,)"
                              R"("size":{"allocatedBytes":4096,"logicalBytes":100}})";
    const std::string unsized = R"({"originalPath":"/b","quarantinePath":"/q/b","isDirectory":false})";
    f.root.createFile(base + "cacheOnly/11111111-1111-1111-1111-111111111111/manifest.json",
                      manifest("11111111-1111-1111-1111-111111111111", "Old", "cacheOnly", "manual", 100, sized));
    f.root.createFile(base + "aggressive/22222222-2222-2222-2222-222222222222/manifest.json",
                      manifest("22222222-2222-2222-2222-222222222222", "New", "aggressive", nullptr, 200,
                               sized + "," + sized + "," + unsized));
    f.root.createFile(base + "removeApp/33333333-3333-3333-3333-333333333333/manifest.json",
                      manifest("33333333-3333-3333-3333-333333333333", "Bogus", "removeApp", "bogus", 300, sized));

    const auto sessions = provider.quarantineList().sessions;
    // The session with the "bogus" source is dropped, leaving two.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].appName, "New");
    EXPECT_EQ(sessions[0].mode, "aggressive");
    EXPECT_EQ(sessions[0].source, std::nullopt);
    // entryCount counts all three entries, sized or not.
    EXPECT_EQ(sessions[0].entryCount, 3);
    EXPECT_EQ(sessions[0].totalAllocatedBytes, 8192);  // the entry without a size adds nothing
    EXPECT_EQ(sessions[1].appName, "Old");
    EXPECT_EQ(sessions[1].source, "manual");
    EXPECT_EQ(sessions[1].id, "11111111-1111-1111-1111-111111111111");
}

}  // namespace
}  // namespace pelko
