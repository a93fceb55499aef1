#include "cli/kit/PelkoCLIDefaultProvider.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/kit/PelkoCLIInspectionQuery.hpp"
#include "cli/kit/PelkoCLIInternalMaintenance.hpp"
#include "cli/kit/PelkoCLIUserError.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

namespace pelko {
namespace {

using Strings = std::vector<std::string>;

TEST(PelkoCLIDefaultProviderTest, OnlyAnExistingFolderNamedDotAppIsInspected) {
    testing::MacRoot root;
    testing::makeApp(root, {.path = "/Applications/Foo.app"});
    root.createDirectory("/Applications/Upper.APP");
    root.createDirectory("/Applications/Folder");
    root.createFile("/Applications/File.app", "not a bundle");
    root.createSymlink("/Applications/Link.app", "/Applications/Foo.app");
    PelkoCLIDefaultProvider provider;

    for (const char* path : {"/Applications/Upper.APP", "/Applications/Folder", "/Applications/File.app",
                             "/Applications/Missing.app"}) {
        SCOPED_TRACE(path);
        try {
            provider.inspectApp(URL(path, true), {});
            ADD_FAILURE() << "no error";
        } catch (const PelkoCLIUserError& error) {
            EXPECT_EQ(error.message(), std::string("Expected an existing .app bundle: ") + path);
            EXPECT_EQ(error.exitCode(), PelkoCLIExitCode::usage);
        }
    }
    // A link to a bundle is a bundle: the link's own path is what is reported.
    EXPECT_EQ(provider.inspectApp(URL("/Applications/Link.app", true), {}).app.path,
              "/Applications/Link.app");
}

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
        provider.inspectApp(URL("/Applications/Foo.app", true), [&](AppInspectionPhase p) { phases.push_back(p); });

    EXPECT_EQ(phases, AppInspectionService::phaseSequence(PelkoCLIInspectionQuery::options));
    EXPECT_EQ(payload.app, (PelkoCLIAppInfo{"Foo", "com.example.foo", "1.2", std::nullopt, "/Applications/Foo.app"}));
    Strings paths;
    for (const auto& a : payload.artifacts) paths.insert(paths.end(), a.paths.begin(), a.paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/Users/ann/Library/Caches/com.example.foo"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/Users/ann/Library/Preferences/com.example.foo.plist"), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "/Users/ann/Library/Preferences/com.example.bar.plist"), paths.end());
    ASSERT_FALSE(payload.artifacts.empty());
    EXPECT_GE(payload.artifacts.front().allocatedBytes.value_or(0), 64 * 1024);
    EXPECT_EQ(payload.artifactCount, static_cast<std::int64_t>(payload.artifacts.size()));
}

TEST(PelkoCLIDefaultProviderTest, RequestsOfLaterCommandsAreNotBuiltYet) {
    PelkoCLIDefaultProvider provider;
    const std::vector<std::pair<const char*, std::function<void()>>> requests = {
        {"status", [&] { provider.status(); }},
        {"runtimeDiagnostics", [&] { provider.runtimeDiagnostics(); }},
        {"doctor", [&] { provider.doctor(); }},
        {"openApp", [&] { provider.openApp(); }},
        {"storageSummary", [&] { provider.storageSummary(true, {}); }},
        {"quarantineList", [&] { provider.quarantineList(); }},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        try {
            request();
            ADD_FAILURE() << "answered";
        } catch (const PelkoCLIUserError& error) {
            EXPECT_EQ(error.message(), "This command is not built yet.");
            EXPECT_EQ(error.exitCode(), PelkoCLIExitCode::software);
        }
    }
}

TEST(PelkoCLIDefaultProviderTest, MaintenanceGateTakesOnlyTheExactInternalCall) {
    const std::string flag = "--internal-prepare-complete-removal";
    const auto requested = PelkoCLIInternalMaintenance::runIfRequested({"pelkoctl", flag});
    ASSERT_TRUE(requested);
    EXPECT_EQ(*requested, (PelkoCLIResult{"", "This command is not built yet.\n", PelkoCLIExitCode::software}));
    for (const Strings& other : {Strings{}, Strings{"pelkoctl"}, Strings{"pelkoctl", flag, "--json"},
                                 Strings{"pelkoctl", "--json", flag}, Strings{flag}, Strings{"pelkoctl", flag + "x"}}) {
        EXPECT_EQ(PelkoCLIInternalMaintenance::runIfRequested(other), std::nullopt);
    }
}

}  // namespace
}  // namespace pelko
