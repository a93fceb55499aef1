#include "cli/kit/PelkoCLIStatusQuery.hpp"

#include <gtest/gtest.h>

#include "cli/kit/PelkoCLIDoctorChecks.hpp"
#include "cli/kit/PelkoCLIUserError.hpp"
#include "platform/base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

namespace pelko {
namespace {

using Strings = std::vector<std::string>;
using Severity = PelkoCLIDoctorCheck::Severity;

// Both enums spell their needsApproval case as "needsAppApproval", while other cases keep their
// own names.
TEST(PelkoCLIStatusQueryTest, StatusWordsSpellBothApprovalCasesAlike) {
    EXPECT_EQ(PelkoCLIStatusQuery::helperStatusWord(HelperStatus::needsApproval), "needsAppApproval");
    EXPECT_EQ(PelkoCLIStatusQuery::agentStatusWord(PelkoAgentStatus::needsApproval), "needsAppApproval");
    EXPECT_EQ(PelkoCLIStatusQuery::helperStatusWord(HelperStatus::notResponding), "notResponding");
    EXPECT_EQ(PelkoCLIStatusQuery::agentStatusWord(PelkoAgentStatus::notEnabled), "notEnabled");
}

// Only /Applications/Pelko.app is read. An app elsewhere, even one with a different name, still
// yields the default name and bundle identifier with no path, version or build.
TEST(PelkoCLIStatusQueryTest, InstalledAppIsReadOnlyAtItsOnePlace) {
    testing::MacRoot root;
    testing::makeApp(root, {.path = "/Users/tester/Applications/Pelko.app", .bundleIdentifier = "io.munvo.pelko",
                            .name = "Elsewhere"});
    EXPECT_EQ(PelkoCLIStatusQuery::installedApp(),
              (PelkoCLIAppInfo{.name = "Pelko", .bundleIdentifier = "io.munvo.pelko"}));

    // Something that is no readable bundle: named from its path, nothing else known.
    root.createFile("/Applications/Pelko.app", "not a bundle");
    // A plain file in the bundle's place gives the name and path but loses the bundle identifier,
    // so the fallback identifier applies only when nothing exists at that path.
    EXPECT_EQ(PelkoCLIStatusQuery::installedApp(),
              (PelkoCLIAppInfo{.name = "Pelko", .path = "/Applications/Pelko.app"}));

    // The plain file from the previous step must go before a real bundle can be built at the same
    // path.
    ASSERT_TRUE(fs::removeAll("/Applications/Pelko.app").ok());
    testing::makeApp(root, {.path = "/Applications/Pelko.app", .bundleIdentifier = "io.munvo.pelko", .name = "Pelko",
                            .version = "2.1", .extra = {{"CFBundleVersion", plist::Value("210")}}});
    // A readable bundle fills all five fields in order: name, identifier, version, the
    // CFBundleVersion build ("210") and path.
    EXPECT_EQ(PelkoCLIStatusQuery::installedApp(),
              (PelkoCLIAppInfo{"Pelko", "io.munvo.pelko", "2.1", "210", "/Applications/Pelko.app"}));
}

// An invocation path starting with "/usr/local/" or "/opt/homebrew/" wins even before any brew
// tool exists. Otherwise the answer depends on which brew tool is present, and a bare name or no
// path with no tool gives nullopt.
TEST(PelkoCLIStatusQueryTest, HomebrewContext) {
    testing::MacRoot root;
    const std::optional<std::string> bare = "pelkoctl";
    EXPECT_EQ(PelkoCLIStatusQuery::homebrewContext(bare), std::nullopt);
    EXPECT_EQ(PelkoCLIStatusQuery::homebrewContext(std::nullopt), std::nullopt);
    EXPECT_EQ(PelkoCLIStatusQuery::homebrewContext("/usr/local/bin/pelkoctl"), "invoked from Homebrew path");

    root.createTool("/usr/local/bin/brew", "exit 0");
    EXPECT_EQ(PelkoCLIStatusQuery::homebrewContext(bare), "Homebrew available at /usr/local");
    root.createTool("/opt/homebrew/bin/brew", "exit 0");
    // With brew at both prefixes, /opt/homebrew is the one reported.
    EXPECT_EQ(PelkoCLIStatusQuery::homebrewContext(bare), "Homebrew available at /opt/homebrew");
    EXPECT_EQ(PelkoCLIStatusQuery::homebrewContext("/opt/homebrew/bin/pelkoctl"), "invoked from Homebrew path");
    // A plain text test: "/opt/homebrewx/" is not the prefix.
    EXPECT_EQ(PelkoCLIStatusQuery::homebrewContext("/opt/homebrewx/pelkoctl"), "Homebrew available at /opt/homebrew");
}

// invocationPath is argument zero exactly as given. The ".." is not resolved, yet the text still
// begins with "/opt/homebrew/", so it counts as a Homebrew path.
TEST(PelkoCLIStatusQueryTest, StatusTakesTheFirstArgumentUnchanged) {
    testing::MacRoot root;
    auto payload = PelkoCLIStatusQuery::status({.helperStatus = HelperStatus::installed,
                                                .agentStatus = PelkoAgentStatus::enabled,
                                                .agentRunning = true,
                                                .macOSVersion = "Version 15.1",
                                                .processArguments = {"/opt/homebrew/bin/../bin/pelkoctl", "status"}});
    EXPECT_EQ(payload.invocationPath, "/opt/homebrew/bin/../bin/pelkoctl");
    EXPECT_EQ(payload.homebrewContext, "invoked from Homebrew path");
    EXPECT_EQ(payload.helperStatus, "installed");
    EXPECT_EQ(payload.agentStatus, "enabled");
    EXPECT_TRUE(payload.agentRunning);

    // Without process arguments both invocationPath and homebrewContext stay empty, even inside a
    // fresh root.
    payload = PelkoCLIStatusQuery::status({});
    EXPECT_EQ(payload.invocationPath, std::nullopt);
    EXPECT_EQ(payload.homebrewContext, std::nullopt);
}

// The fake open tool writes into root.hostPath paths, while fs:: calls with the same absolute
// paths see those files, which lets the test check whether and how the tool ran.
TEST(PelkoCLIStatusQueryTest, OpenRunsTheToolOnTheAppAndChecksItsStatus) {
    testing::MacRoot root;
    const auto expectUserError = [](const std::string& message) {
        try {
            PelkoCLIStatusQuery::openApp();
            ADD_FAILURE() << "opened";
        } catch (const PelkoCLIUserError& error) {
            EXPECT_EQ(error.message(), message);
            EXPECT_EQ(error.exitCode(), PelkoCLIExitCode::unavailable);
        }
    };
    root.createTool("/usr/bin/open", "echo ran > \"" + root.hostPath("/tmp/ran") + "\"");
    // A missing bundle is reported as a user error before the tool runs, which the absent /tmp/ran
    // file proves.
    expectUserError("Pelko.app is not installed at /Applications/Pelko.app.");
    EXPECT_FALSE(fs::exists("/tmp/ran"));

    testing::makeApp(root, {.path = "/Applications/Pelko.app", .bundleIdentifier = "io.munvo.pelko"});
    // No tool at all: the start failure as the system reports it.
    ASSERT_TRUE(fs::removeAll("/usr/bin/open").ok());
    // When the tool cannot start, the platform error is thrown rather than a PelkoCLIUserError, so
    // callers see a different exception type.
    EXPECT_THROW(PelkoCLIStatusQuery::openApp(), platform::ErrorException);

    root.createTool("/usr/bin/open", "printf '%s\\n' \"$@\" > \"" + root.hostPath("/tmp/arguments") + "\"");
    // The tool gets the host path of the app as its only argument, while the payload reports the
    // path inside the root.
    EXPECT_EQ(PelkoCLIStatusQuery::openApp(), (PelkoCLIOpenPayload{true, "/Applications/Pelko.app"}));
    EXPECT_EQ(root.readFile("/tmp/arguments"), root.hostPath("/Applications/Pelko.app") + "\n");

    // A non-zero exit from the tool becomes the "Could not open" user error with the unavailable
    // exit code.
    root.createTool("/usr/bin/open", "exit 3");
    expectUserError("Could not open Pelko.app.");
}

// Each case pairs a status payload with Facts and expects six checks in a fixed id and title
// order. The agent detail joins status and running state, and appends an optional fourth fact
// after a colon. Only the first five details are compared exactly, and the CLI-name check need
// only mention "pelkoctl".
TEST(PelkoCLIDoctorChecksTest, SixChecksJudgedFromTheFacts) {
    PelkoCLIStatusPayload installed;
    installed.app.path = "/Applications/Pelko.app";
    installed.homebrewContext = "invoked from Homebrew path";
    PelkoCLIStatusPayload missing;

    const struct Case {
        const char* name;
        // This is a reference member, bound to installed or missing, both of which outlive the
        // cases array.
        const PelkoCLIStatusPayload& status;
        PelkoCLIDoctorChecks::Facts facts;
        std::vector<Severity> severities;
        Strings details;
    } cases[] = {
        {"all well", installed, {HelperStatus::installed, PelkoAgentStatus::enabled, true},
         {Severity::ok, Severity::ok, Severity::ok, Severity::ok, Severity::ok, Severity::ok},
         {"/Applications/Pelko.app", "Installed in /Applications.", "installed", "enabled, running",
          "invoked from Homebrew path"}},
        {"nothing there", missing, {HelperStatus::notInstalled, PelkoAgentStatus::error, false},
         {Severity::error, Severity::warning, Severity::warning, Severity::warning, Severity::warning, Severity::ok},
         {"Pelko.app was not found.", "Install Pelko.app in /Applications for Helper and Agent registration.",
          "notInstalled", "error, not running", "Homebrew was not detected for this invocation."}},
        {"an agent that cannot be found, and why", installed,
         {HelperStatus::notInstalled, PelkoAgentStatus::error, false, "No login item “io.munvo.pelko.agent”."},
         {Severity::ok, Severity::ok, Severity::warning, Severity::warning, Severity::ok, Severity::ok},
         {"/Applications/Pelko.app", "Installed in /Applications.", "notInstalled",
          "error, not running: No login item “io.munvo.pelko.agent”.", "invoked from Homebrew path"}},
        {"enabled but not running", installed, {HelperStatus::notResponding, PelkoAgentStatus::enabled, false},
         {Severity::ok, Severity::ok, Severity::warning, Severity::warning, Severity::ok, Severity::ok},
         {"/Applications/Pelko.app", "Installed in /Applications.", "notResponding", "enabled, not running",
          "invoked from Homebrew path"}},
        {"running while awaiting approval", installed, {HelperStatus::needsApproval, PelkoAgentStatus::needsApproval, true},
         {Severity::ok, Severity::ok, Severity::warning, Severity::warning, Severity::ok, Severity::ok},
         {"/Applications/Pelko.app", "Installed in /Applications.", "needsAppApproval", "needsAppApproval, running",
          "invoked from Homebrew path"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto payload = PelkoCLIDoctorChecks::make(c.status, c.facts);
        ASSERT_EQ(payload.checks.size(), 6u);
        Strings ids, titles;
        for (std::size_t i = 0; i < 6; ++i) {
            const auto& check = payload.checks[i];
            ids.push_back(check.id);
            titles.push_back(check.title);
            EXPECT_EQ(check.severity, c.severities[i]) << check.id;
            if (i < 5) {
                EXPECT_EQ(check.detail, c.details[i]) << check.id;
            }
        }
        EXPECT_EQ(ids, (Strings{"app-installed", "applications-folder", "helper", "agent", "homebrew", "binary-name"}));
        EXPECT_EQ(titles, (Strings{"Pelko.app installation", "Applications folder", "PelkoHelper", "PelkoAgent",
                                   "Homebrew context", "CLI name"}));
        EXPECT_NE(payload.checks[5].detail.find("pelkoctl"), std::string::npos);
    }
}

}  // namespace
}  // namespace pelko
