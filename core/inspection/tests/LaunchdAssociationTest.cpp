#include "core/inspection/LaunchdAssociation.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Strings = std::vector<std::string>;

LaunchdEntry job(std::string label, std::optional<std::string> program, Strings arguments,
                 std::string source = "/Library/LaunchDaemons/job.plist") {
    return LaunchdEntry{.label = std::move(label),
                        .program = std::move(program),
                        .programArguments = std::move(arguments),
                        .sourceURL = URL(source, false)};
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
    for (const auto& c : cases) EXPECT_EQ(LaunchdAssociation::identifierTokens(c.text), c.tokens) << c.text;
}

TEST(LaunchdAssociationTest, IdentifierSignalsInOrderOnce) {
    const auto entry = job("com.example.StarForge.agent", "/Library/PrivilegedHelperTools/com.example.StarForge.helper",
                           {"--id=com.example.starforge.agent", "org.other.thing"},
                           "/Library/LaunchAgents/com.example.StarForge.launcher.plist");
    EXPECT_EQ(LaunchdAssociation::launchdIdentifierSignals(entry),
              (Strings{"com.example.starforge.agent", "com.example.starforge.helper",
                       "com.example.starforge.launcher", "org.other.thing"}));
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
    for (const auto& c : cases) EXPECT_EQ(LaunchdAssociation::pathCandidates(c.text), c.candidates) << c.text;

    const auto entry = job("x", "/usr/bin/tool", {"/usr/bin/tool", "--log=/var/log/x.log"},
                           "/Users/u/Library/LaunchAgents/x.plist");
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
        {std::nullopt, {"\"/Library/Application Support/Example/run\""}, {"/Library/Application"}},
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
        // A Library inside another folder is not the system's.
        {std::nullopt, {"/Users/u/Library/Preferences", "~/Library/Caches/x", "/Volumes/X/Library/y"}, {}},
        {std::nullopt, {"--log=/Library/Logs/Example/x.log"}, {"/Library/Logs/Example/x.log"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchdAssociation::launchdHelperPaths(job("x", c.program, c.arguments)), c.helpers)
            << c.program.value_or("") << " " << (c.arguments.empty() ? "" : c.arguments.front());
    }
}

TEST(LaunchdAssociationTest, ReceiptArtifacts) {
    const ReceiptInfo full{.packageID = "com.example.pkg",
                           .fileCount = 12,
                           .filesSample = Strings{"a", "b", "c", "d", "e", "f"}};
    const ReceiptInfo three{.packageID = "com.example.three", .fileCount = 3, .filesSample = Strings{"x", "y", "z"}};
    const ReceiptInfo bare{.packageID = "com.example.bare", .filesSample = Strings{}};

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
    EXPECT_EQ(a.explanation, "Installer receipt with 12 files. Examples: a, b, c, d, e");
    EXPECT_EQ(artifacts[1].explanation, "Installer receipt with 3 files. Examples: x, y, z");
    EXPECT_EQ(artifacts[2].explanation, "Installer receipt with ? files. Examples: No paths listed.");
    // Without paths every receipt carries the same id.
    EXPECT_EQ(a.id, "receipt|system|");
    EXPECT_EQ(artifacts[2].id, a.id);
}

}  // namespace
}  // namespace pelko
