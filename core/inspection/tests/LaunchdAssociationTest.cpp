/*
 * Tests the static helpers of LaunchdAssociation. They split text into lowercase dotted identifier
 * tokens and path candidates, and gather a job's identifier signals, path signals and helper paths
 * from its label, program, arguments and job file. Jobs that match an app, directly by bundle
 * identifier or through a vendor profile, become launchd artifacts, with helper artifacts after
 * each job. Receipt artifacts are checked as well, and a death test reads jobs on threads while
 * the process exits. Each MacRoot gives a fake root with home /Users/u, against which user and
 * system scope are told apart.
 */
#include "core/inspection/LaunchdAssociation.hpp"

#include "core/vendors/VendorProfileRegistry.hpp"
#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "testing/MacRoot.hpp"
#include "testing/ThreadsAtExit.hpp"

#include <gtest/gtest.h>

namespace pelko::launchdAssociationTest {
namespace {

using Strings = std::vector<std::string>;

// Builds a job from plain values; the job file defaults to a path under /Library/LaunchDaemons.
LaunchdEntry job(std::string label, std::optional<std::string> program, Strings arguments,
                 std::string source = "/Library/LaunchDaemons/job.plist") {
    return LaunchdEntry{.label = std::move(label),
                        .program = std::move(program),
                        .programArguments = std::move(arguments),
                        .sourceURL = URL::file(source)};
}

TEST(LaunchdAssociationTest, IdentifierTokens) {
    struct Case {
        const char* text;
        Strings tokens;
    } cases[] = {
        {"com.example.Agent.plist", {"com.example.agent"}},
        {"a.b.c", {}},
        {"1.2.3.4", {}},
        {"--verbose", {}},
        {"--label=com.Example.helper /usr/bin/x", {"com.example.helper"}},
        {"..........", {}},
        {"com.example.tool com.example.tool", {"com.example.tool", "com.example.tool"}},
        {"Ünïcode.Exämple", {"ünïcode.exämple"}},
    };
    // A .plist suffix is dropped and the rest lowercased, non-ASCII letters included, and a token
    // may follow an equals sign. Dotted single letters or digits, an option name and bare dots
    // give no token, and repeated tokens are kept.
    for (const auto& c : cases) EXPECT_EQ(LaunchdAssociation::identifierTokens(c.text), c.tokens) << c.text;
}

TEST(LaunchdAssociationTest, IdentifierSignalsInOrderOnce) {
    const auto entry = job("com.example.StarForge.agent", "/Library/PrivilegedHelperTools/com.example.StarForge.helper",
                           {"--id=com.example.starforge.agent", "org.other.thing"},
                           "/Library/LaunchAgents/com.example.StarForge.launcher.plist");
    // Signals come once each, in the order label, program name, job file name, arguments: the --id
    // argument repeats the lowercased label and is dropped, so org.other.thing comes last.
    EXPECT_EQ(LaunchdAssociation::launchdIdentifierSignals(entry),
              (Strings{"com.example.starforge.agent", "com.example.starforge.helper",
                       "com.example.starforge.launcher", "org.other.thing"}));
}

TEST(LaunchdAssociationTest, AnArgumentRepeatedThousandsOfTimesGivesWhatItGivesOnce) {
    // A list may refer to one string from every place; each signal still comes once, in order.
    const std::string argument = "--helper=/Library/PrivilegedHelperTools/com.example.Repeat.helper";
    Strings arguments(20'000, argument);
    arguments.push_back("/Library/Example/last");
    const auto many = job("com.example.repeat", std::nullopt, arguments);
    const auto once = job("com.example.repeat", std::nullopt, {argument, "/Library/Example/last"});
    EXPECT_EQ(LaunchdAssociation::launchdIdentifierSignals(many), LaunchdAssociation::launchdIdentifierSignals(once));
    EXPECT_EQ(LaunchdAssociation::launchdPathSignals(many), LaunchdAssociation::launchdPathSignals(once));
    // Helper paths come sorted, so /Library/Example/last, added after all the copies, is listed
    // first.
    EXPECT_EQ(LaunchdAssociation::launchdHelperPaths(many),
              (Strings{"/Library/Example/last", "/Library/PrivilegedHelperTools/com.example.Repeat.helper"}));
}

TEST(LaunchdAssociationTest, PathCandidates) {
    struct Case {
        const char* text;
        Strings candidates;
    } cases[] = {
        {"  ", {}},
        {"/usr/bin/tool", {"/usr/bin/tool", "/usr/bin/tool"}},
        {"--config=/etc/x.conf,", {"/etc/x.conf"}},
        {"run '~/Library/X' (/opt/y)", {"~/Library/X"}},
        {"a:/p/q;) b=\"/r\"", {"/p/q", "/r"}},
        {"relative/path", {}},
    };
    // A candidate begins at a slash or ~ and loses surrounding quotes and trailing punctuation. A
    // path opened by a parenthesis gives none, as does a relative path, and a bare path is
    // reported twice.
    for (const auto& c : cases) EXPECT_EQ(LaunchdAssociation::pathCandidates(c.text), c.candidates) << c.text;

    const auto entry = job("x", "/usr/bin/tool", {"/usr/bin/tool", "--log=/var/log/x.log"},
                           "/Users/u/Library/LaunchAgents/x.plist");
    // Path signals put the job file first, then the program and argument paths, with the tool's
    // second mention dropped.
    EXPECT_EQ(LaunchdAssociation::launchdPathSignals(entry),
              (Strings{"/Users/u/Library/LaunchAgents/x.plist", "/usr/bin/tool", "/var/log/x.log"}));
}

TEST(LaunchdAssociationTest, HelperPaths) {
    struct Case {
        std::optional<std::string> program;
        Strings arguments;
        Strings helpers;
    } cases[] = {
        {"/Library/PrivilegedHelperTools/com.example.helper", {}, {"/Library/PrivilegedHelperTools/com.example.helper"}},
        {std::nullopt,
         {"/Library/PrivilegedHelperTools/Example.app/Contents/MacOS/run"},
         {"/Library/PrivilegedHelperTools/Example.app"}},
        // Two mentions of one helper, sorted output.
        {"/Library/Zeta/bin/z", {"/Library/Alpha/a", "/Library/Zeta/bin/z"}, {"/Library/Alpha/a", "/Library/Zeta/bin/z"}},
        // Stops at white space; quotes trimmed.
        {std::nullopt, {"\"/Library/Example/Star Forge/run\""}, {"/Library/Example/Star"}},
        {std::nullopt, {"--tool='/Library/Example/tool'"}, {"/Library/Example/tool"}},
        // Job files and property lists are not executables.
        {std::nullopt,
         {"/Library/LaunchDaemons/com.example.d.plist", "/Library/LaunchAgents/x", "/Library/Example/conf.plist"},
         {}},
        // Standardized before the rules: "." and duplicate slashes go, ".." is refused.
        {"/Library/./Example//tool", {}, {"/Library/Example/tool"}},
        {"/Library/../System/x", {}, {}},
        {"/Library/Example/../../etc/passwd", {}, {}},
        {"/Library/./LaunchDaemons/x", {}, {}},
        {"/Library/PrivilegedHelperTools/../LaunchDaemons/x", {}, {}},
        // The folder of all privileged helpers is nobody's helper.
        {"/Library/PrivilegedHelperTools/", {}, {}},
        {"/Library/PrivilegedHelperTools/./", {}, {}},
        // A folder directly inside "/Library" is shared by every app, and a fragment cut at a space
        // ("/Library/Application" of "/Library/Application Support/...") names no helper.
        {std::nullopt,
         {"--log-dir=/Library/Logs", "--cache=/Library/Caches/", "/Library/Application Support/Example/run",
          "/Library/./Extensions", "/Library/x/.."},
         {}},
        // A Library inside another folder is not the system's.
        {std::nullopt, {"/Users/u/Library/Preferences", "~/Library/Caches/x", "/Volumes/X/Library/y"}, {}},
        {std::nullopt, {"--log=/Library/Logs/Example/x.log"}, {"/Library/Logs/Example/x.log"}},
    };
    // Each case uses a job named x with the default job file, so only program and arguments decide
    // the helpers. A path inside an .app bundle is cut back to the bundle, and a file below a
    // /Library folder, like /Library/Logs/Example/x.log, is accepted though the folder itself is
    // not.
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchdAssociation::launchdHelperPaths(job("x", c.program, c.arguments)), c.helpers)
            << c.program.value_or("") << " " << (c.arguments.empty() ? "" : c.arguments.front());
    }
}

// The two explanations tell direct matches from vendor matches and are compared word for word.
const char* directText = "launchd job belongs to the app (label/program matches the bundle ID).";
const char* vendorText = "launchd job is associated through a Pelko vendor profile.";

// Collects titles so a whole result list, order included, can be compared at once.
Strings titles(const std::vector<Artifact>& artifacts) {
    Strings out;
    for (const auto& a : artifacts) out.push_back(a.title);
    return out;
}

TEST(LaunchdAssociationTest, DirectMatchesNameTheBundleIdentifier) {
    testing::MacRoot root({.home = "/Users/u"});
    const AppEntity app{.name = "Example", .bundleID = "com.Example.App", .bundleURL = URL::folder("/Applications/Example.app")};
    const std::vector<LaunchdEntry> jobs{
        job("com.example.app.helper", std::nullopt, {}, "/Library/LaunchDaemons/com.example.app.helper.plist"),
        job("com.example.application", std::nullopt, {}, "/Users/u/Library/LaunchAgents/x.plist"),
        job("org.other", "/usr/bin/COM.EXAMPLE.APP-run", {}, "/Library/LaunchAgents/org.other.plist"),
        job("org.other2", std::nullopt, {"/bin/sh", "--bundle=com.example.app"}, "/Library/LaunchAgents/o2.plist"),
        job("org.unrelated", "/usr/bin/x", {"com.example"}, "/Library/LaunchAgents/u.plist"),
    };
    // The bundle identifier is compared in lowercase. It may appear in the label, even followed by
    // more letters as in com.example.application, in the program path, or in an argument.
    // org.unrelated is left out because its argument holds only the com.example part.
    const auto artifacts = LaunchdAssociation::launchdArtifacts(app, jobs, VendorProfileRegistry());
    ASSERT_EQ(titles(artifacts), (Strings{"launchd: com.example.app.helper", "launchd: com.example.application",
                                          "launchd: org.other", "launchd: org.other2"}));
    const Artifact& daemon = artifacts[0];
    // Kind follows the job file's folder and scope follows its location: /Library gives system and
    // the home gives user.
    EXPECT_EQ(daemon.kind, ArtifactKind::launchDaemon);
    EXPECT_EQ(daemon.scope, ArtifactScope::system);
    EXPECT_EQ(daemon.dataClass, ArtifactDataClass::configuration);
    EXPECT_EQ(daemon.riskLevel, RiskLevel::caution);
    // Direct job artifacts carry confidence 0.65 and caution risk, with no size.
    EXPECT_EQ(daemon.confidence, 0.65);
    EXPECT_FALSE(daemon.size.has_value());
    EXPECT_EQ(daemon.urls, std::vector<URL>{URL::file("/Library/LaunchDaemons/com.example.app.helper.plist")});
    EXPECT_EQ(daemon.explanation, directText);
    EXPECT_EQ(artifacts[1].kind, ArtifactKind::launchAgent);
    EXPECT_EQ(artifacts[1].scope, ArtifactScope::user);
    EXPECT_EQ(artifacts[2].scope, ArtifactScope::system);
}

TEST(LaunchdAssociationTest, AnIdentifierThatIsNoPlainNameClaimsNoJob) {
    testing::MacRoot root({.home = "/Users/u"});
    const std::vector<LaunchdEntry> jobs{
        job("com.example.app.helper", "/Library/PrivilegedHelperTools/com.example.app.helper", {}),
        job("org.other", std::nullopt, {"/bin/sh", "--dir=a/b"}, "/Library/LaunchAgents/org.other.plist"),
    };
    // Identifiers that are dots, hold a slash or are empty claim nothing, even though the job
    // labels contain dots and an argument contains a/b.
    for (const std::string identifier : {".", "..", "a/b", ""}) {
        SCOPED_TRACE(identifier);
        const AppEntity app{.name = "Odd", .bundleID = identifier, .bundleURL = URL::folder("/Applications/Odd.app")};
        EXPECT_TRUE(LaunchdAssociation::launchdArtifacts(app, jobs, VendorProfileRegistry()).empty());
    }
}

TEST(LaunchdAssociationTest, JobArtifactThenItsHelpersInPathOrder) {
    testing::MacRoot root({.home = "/Users/u"});
    const AppEntity app{.name = "Example", .bundleID = "com.example.app", .bundleURL = URL::folder("/Applications/Example.app")};
    const std::vector<LaunchdEntry> jobs{job("com.example.app.agent", "/Library/PrivilegedHelperTools/com.example.z",
                                             {"/Library/PrivilegedHelperTools/com.example.z", "/Library/Example/a"},
                                             "/Users/u/Library/LaunchAgents/com.example.app.agent.plist")};
    const auto artifacts = LaunchdAssociation::launchdArtifacts(app, jobs, VendorProfileRegistry());
    // The job comes first and its helpers follow sorted by path, each titled by its last
    // component.
    ASSERT_EQ(titles(artifacts), (Strings{"launchd: com.example.app.agent", "launchd helper: a",
                                          "launchd helper: com.example.z"}));
    const Artifact& helper = artifacts[2];
    // The helper takes the job's kind but its own scope: it lies under /Library, so it is system
    // even though the job file is in the home.
    EXPECT_EQ(helper.kind, ArtifactKind::launchAgent);  // the job's kind
    EXPECT_EQ(helper.dataClass, ArtifactDataClass::app);
    EXPECT_EQ(helper.scope, ArtifactScope::system);
    // Helpers carry 0.7 and the app data class, against 0.65 and configuration for the job.
    EXPECT_EQ(helper.confidence, 0.7);
    EXPECT_EQ(helper.riskLevel, RiskLevel::caution);
    ASSERT_EQ(helper.urls.size(), 1u);
    EXPECT_EQ(helper.urls[0].path(), "/Library/PrivilegedHelperTools/com.example.z");
    EXPECT_EQ(helper.explanation, directText);
}

TEST(LaunchdAssociationTest, VendorMatchesNeedAProfileOfTheApp) {
    testing::MacRoot root({.home = "/Users/u"});
    using namespace vendortest;
    VendorProfile acme = profile("acme", {.bundleIDPrefixes = {"com.acme."}});
    VendorProfile other = profile("other", {.bundleIDPrefixes = {"org.other."}});
    const VendorProfileRegistry registry({acme, other});

    const std::vector<LaunchdEntry> jobs{
        job("com.acme.sync", "/usr/bin/acme-sync", {}, "/Library/LaunchAgents/com.acme.sync.plist"),
        job("org.other.agent", std::nullopt, {}, "/Library/LaunchAgents/org.other.agent.plist"),
    };
    const AppEntity editor{.name = "Acme Editor", .bundleID = "com.acme.editor",
                           .bundleURL = URL::folder("/Applications/Acme Editor.app")};
    const auto artifacts = LaunchdAssociation::launchdArtifacts(editor, jobs, registry);
    // The editor matches acme by prefix, so acme's job is reported with the vendor text, while the
    // job of the other profile is not.
    ASSERT_EQ(titles(artifacts), Strings{"launchd: com.acme.sync"});
    EXPECT_EQ(artifacts[0].explanation, vendorText);

    // No bundle identifier and no vendor: nothing can tie a job to the app.
    const AppEntity anonymous{.name = "Plain", .bundleURL = URL::folder("/Applications/Plain.app")};
    EXPECT_TRUE(LaunchdAssociation::launchdArtifacts(anonymous, jobs, registry).empty());
    // A vendor-matched app without a bundle identifier still gets its vendor's jobs.
    const VendorProfile named = profile("named", {.bundleIDPrefixes = {"org.other."}, .nameContains = {"plain"}});
    const VendorProfileRegistry byName({named});
    // The named profile matches the app by name, and its org.other. prefix then claims
    // org.other.agent.
    EXPECT_EQ(titles(LaunchdAssociation::launchdArtifacts(anonymous, jobs, byName)), Strings{"launchd: org.other.agent"});
}

TEST(LaunchdAssociationTest, ReceiptArtifacts) {
    const ReceiptInfo full{.packageID = "com.example.pkg",
                           .fileCount = 12,
                           .filesSample = Strings{"a", "b", "c", "d", "e", "f"}};
    const ReceiptInfo three{.packageID = "com.example.three", .fileCount = 3, .filesSample = Strings{"x", "y", "z"}};
    const ReceiptInfo bare{.packageID = "com.example.bare", .filesSample = Strings{}};

    // Each receipt becomes a system artifact without URLs or size, at confidence 0.5 and caution
    // risk.
    const auto artifacts = LaunchdAssociation::receiptArtifacts({full, three, bare});
    ASSERT_EQ(artifacts.size(), 3u);
    const Artifact& a = artifacts[0];
    EXPECT_EQ(a.kind, ArtifactKind::receipt);
    EXPECT_EQ(a.dataClass, ArtifactDataClass::configuration);
    EXPECT_EQ(a.scope, ArtifactScope::system);
    EXPECT_TRUE(a.urls.empty());
    EXPECT_FALSE(a.size.has_value());
    EXPECT_EQ(a.riskLevel, RiskLevel::caution);
    EXPECT_EQ(a.confidence, 0.5);
    EXPECT_EQ(a.title, "Receipt: com.example.pkg");
    // The example list stops at five paths, so f is left out.
    EXPECT_EQ(a.explanation, "Installer receipt with 12 files. Examples: a, b, c, d, e");
    EXPECT_EQ(artifacts[1].explanation, "Installer receipt with 3 files. Examples: x, y, z");
    // A receipt without a file count shows "?", and one without sample paths says none are listed.
    EXPECT_EQ(artifacts[2].explanation, "Installer receipt with ? files. Examples: No paths listed.");
    // Without paths every receipt carries the same id.
    EXPECT_EQ(a.id, "receipt|system|");
    EXPECT_EQ(artifacts[2].id, a.id);
}

// Threads still reading launch jobs while the program ends find the tables the reading uses as
// they were.
TEST(LaunchdAssociationDeathTest, JobsAreStillReadWhileTheProgramEnds) {
    // The fast style runs the statement in a child forked from this process.
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto entry = job("x", std::nullopt, {"--tool='/Library/Example/tool',"});
    // Each thread aborts if a result differs, which would make the exit code non-zero; the test
    // requires an exit with code 0.
    EXPECT_EXIT(testing::exitWhileThreadsRun(2,
                                             [&] {
                                                 // The input mixes quotes with a trailing comma, so
                                                 // both trimming steps run while the process ends.
                                                 if (LaunchdAssociation::pathCandidates("--tool='/Library/Example/tool',") !=
                                                         Strings{"/Library/Example/tool"} ||
                                                     LaunchdAssociation::launchdHelperPaths(entry) !=
                                                         Strings{"/Library/Example/tool"}) {
                                                     std::abort();
                                                 }
                                             }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelko::launchdAssociationTest
