/*
 * Tests how LaunchdClient picks a launchctl domain from a plist's folder, and how it runs
 * launchctl and reports errors, using a stub launchctl in a temporary root. The last part runs a
 * bootoutLaunchd operation through RemovalExecutor to see how these failures reach the report.
 */
#include "system/removal/LaunchdClient.hpp"

#include "platform/fs/FileSystem.hpp"
#include "system/removal/RemovalExecutor.hpp"
#include "testing/MacRoot.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(LaunchdClientTest, DomainFollowsThePlistsFolder) {
    const std::string gui = "gui/" + std::to_string(::getuid());
    // Only plists under /Library go to the system domain; the user's LaunchAgents, and even
    // /System/Library, fall to the current user's gui/<uid> domain. The LaunchAgentsOld case shows
    // the test is a plain string prefix, not a whole folder name.
    const std::pair<const char*, std::string> cases[] = {
        {"/Library/LaunchDaemons/com.example.d.plist", "system"},
        {"/Library/LaunchAgents/com.example.a.plist", "system"},
        {"/Library/LaunchAgentsOld/com.example.a.plist", "system"},  // a plain prefix test
        {"/Users/tester/Library/LaunchAgents/com.example.a.plist", gui},
        {"/System/Library/LaunchDaemons/x.plist", gui},
    };
    for (const auto& [path, domain] : cases) EXPECT_EQ(LaunchdClient::domainFor(URL::file(path)), domain) << path;
}

TEST(LaunchdClientTest, RunsLaunchctlAndReportsItsTrimmedError) {
    testing::MacRoot root;
    // The stub logs its arguments and picks its exit by the third one, the plist path or label: ok
    // exits 0, quiet exits 5 silently, and anything else prints a message to stderr and exits 5.
    root.createTool("/bin/launchctl",
                    "echo \"$@\" >> '" + root.hostPath("/tmp/launchctl.log") + "'\n"
                    "case \"$3\" in\n"
                    "  */ok.plist) exit 0 ;;\n"
                    "  */quiet.plist) exit 5 ;;\n"
                    "  *) printf 'Boot-out failed: 5: Input/output error\\n' >&2; exit 5 ;;\n"
                    "esac\n");
    const LaunchdClient client;
    EXPECT_EQ(client.bootout(URL::file("/Library/LaunchDaemons/ok.plist")), (LaunchdBootoutResult{true, std::nullopt}));
    EXPECT_EQ(client.bootout(URL::file("/Library/LaunchDaemons/bad.plist")),
              (LaunchdBootoutResult{false, std::string("Boot-out failed: 5: Input/output error")}));
    // A failing exit with empty stderr gives an empty message rather than none.
    EXPECT_EQ(client.bootout(URL::file("/Library/LaunchDaemons/quiet.plist")), (LaunchdBootoutResult{false, std::string()}));
    // The label form passes the domain as given and puts the label third, which falls into the
    // stub's default error branch.
    EXPECT_EQ(client.bootout("com.example.label", "gui/501"), (LaunchdBootoutResult{false, std::string("Boot-out failed: 5: Input/output error")}));
    EXPECT_EQ(root.readFile("/tmp/launchctl.log"),
              "bootout system /Library/LaunchDaemons/ok.plist\n"
              "bootout system /Library/LaunchDaemons/bad.plist\n"
              "bootout system /Library/LaunchDaemons/quiet.plist\n"
              "bootout gui/501 com.example.label\n");

    // In a plan: a failure with a message keeps it, one without gets the path; neither stops it.
    RemovalExecutorCollaborators c;
    // The guard is built over a plain ProtectionEvaluator instead of the default process-wide
    // store.
    c.protectedMutationGuard = ProtectedItemsMutationGuard(ProtectionEvaluator{});
    AppRemovalPlanPreview plan;
    plan.operations = {RemovalOperationPreview(RemovalOperationType::bootoutLaunchd,
                                               {URL::file("/Library/LaunchDaemons/bad.plist"),
                                                URL::file("/Library/LaunchDaemons/quiet.plist"),
                                                URL::file("/Library/LaunchDaemons/ok.plist")},
                                               false, false, std::nullopt)};
    const auto report = RemovalExecutor(c).execute(plan);
    // Failures keep the URLs' order: bad.plist's stderr text as it is, then "bootout failed: "
    // with quiet.plist's path for its empty message; ok.plist adds none.
    EXPECT_EQ(report.failures, (std::vector<std::string>{"Boot-out failed: 5: Input/output error",
                                                         "bootout failed: /Library/LaunchDaemons/quiet.plist"}));
    // All three URLs stay in one result, so neither failure stopped the operation.
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].urls.size(), 3u);
}

}  // namespace
}  // namespace pelko
