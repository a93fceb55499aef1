#include "system/scanners/LaunchdScanner.hpp"

#include "platform/plist/PropertyList.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using plist::Value;

std::string job(Value::Dictionary entries) { return plist::writeXML(Value(std::move(entries))).value(); }

std::vector<std::string> sources(const std::vector<LaunchdEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.sourceURL.path());
    return out;
}

TEST(LaunchdScannerTest, FoldersAreReadUserFirstThenAgentsThenDaemons) {
    testing::MacRoot root;
    root.createFile("/Library/LaunchDaemons/a.daemon.plist", job({{"Label", "a.daemon"}}));
    root.createFile("/Library/LaunchAgents/m.agent.plist", job({{"Label", "m.agent"}}));
    root.createFile("/Users/tester/Library/LaunchAgents/z.user.plist", job({{"Label", "z.user"}}));
    // The same label in two folders gives two entries.
    root.createFile("/Library/LaunchDaemons/b.daemon.plist", job({{"Label", "z.user"}}));
    const auto entries = LaunchdScanner().scan();
    EXPECT_EQ(sources(entries), (std::vector<std::string>{"/Users/tester/Library/LaunchAgents/z.user.plist",
                                                          "/Library/LaunchAgents/m.agent.plist",
                                                          "/Library/LaunchDaemons/a.daemon.plist",
                                                          "/Library/LaunchDaemons/b.daemon.plist"}));
    EXPECT_EQ(entries[0].id(), entries[3].id());
}

TEST(LaunchdScannerTest, OnlyVisiblePlistFilesOfAnyCaseAreRead) {
    testing::MacRoot root;
    const std::string folder = "/Library/LaunchAgents/";
    for (const char* name : {"upper.PLIST", "mixed.PList", "tail.plist.bak", ".hidden.plist", "plain", "plist"}) {
        root.createFile(folder + name, job({{"Label", name}}));
    }
    root.createFile(folder + "broken.plist", "<plist><dict><key>Label");
    root.createFile(folder + "array.plist", plist::writeXML(Value(Value::Array{"Label"})).value());
    root.createDirectory(folder + "folder.plist");
    // A link is read through and recorded under its own name.
    root.createFile("/opt/jobs/real.xml", job({{"Label", "linked"}}));
    root.createSymlink(folder + "link.plist", "/opt/jobs/real.xml");

    std::vector<std::string> labels;
    for (const auto& e : LaunchdScanner().scan()) labels.push_back(e.label + "@" + e.sourceURL.lastPathComponent());
    EXPECT_EQ(labels, (std::vector<std::string>{"linked@link.plist", "mixed.PList@mixed.PList", "upper.PLIST@upper.PLIST"}));
}

TEST(LaunchdScannerTest, FieldsFollowTheirTypes) {
    const URL source("/Library/LaunchAgents/x.plist", false);
    struct Case {
        const char* name;
        Value::Dictionary plist;
        std::optional<LaunchdEntry> entry;
    };
    const Case cases[] = {
        {"full",
         {{"Label", "x"}, {"Program", "/bin/x"}, {"ProgramArguments", Value::Array{"/bin/x", "-d"}},
          {"RunAtLoad", true}, {"KeepAlive", true}},
         LaunchdEntry{"x", "/bin/x", {"/bin/x", "-d"}, true, true, source}},
        {"program only", {{"Label", "x"}, {"Program", "/bin/x"}}, LaunchdEntry{"x", "/bin/x", {}, false, false, source}},
        {"empty label", {{"Label", ""}}, LaunchdEntry{"", std::nullopt, {}, false, false, source}},
        {"wrong types",
         {{"Label", "x"}, {"Program", 5}, {"RunAtLoad", "YES"}, {"KeepAlive", Value::Dictionary{{"SuccessfulExit", false}}},
          {"ProgramArguments", Value::Array{"/bin/x", 1}}},
         LaunchdEntry{"x", std::nullopt, {}, false, false, source}},
        {"arguments not an array", {{"Label", "x"}, {"ProgramArguments", "/bin/x"}},
         LaunchdEntry{"x", std::nullopt, {}, false, false, source}},
        {"no label", {{"Program", "/bin/x"}}, std::nullopt},
        {"numeric label", {{"Label", 3}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchdScanner::parseJob(job(c.plist), source), c.entry) << c.name;
    }
}

TEST(LaunchdScannerTest, MissingOrUnreadableFoldersArePassedOver) {
    testing::MacRoot empty;
    EXPECT_TRUE(LaunchdScanner().scan().empty());

    testing::MacRoot root({.traversable = true});
    root.createDirectory("/Library", 0755);
    root.createDirectory("/Users/tester/Library/LaunchAgents", 0755);
    root.createFile("/Users/tester/Library/LaunchAgents/user.plist", job({{"Label", "user"}}));
    root.createFile("/Library/LaunchAgents/hidden.plist", job({{"Label", "hidden"}}));
    root.setMode("/Library/LaunchAgents", 0700);
    root.createFile("/Library/LaunchDaemons/daemon.plist", job({{"Label", "daemon"}}));
    root.createFile("/Library/LaunchDaemons/secret.plist", job({{"Label", "secret"}}), 0600);
    testing::runUnprivileged([] {
        std::vector<std::string> labels;
        for (const auto& e : LaunchdScanner().scan()) labels.push_back(e.label);
        EXPECT_EQ(labels, (std::vector<std::string>{"user", "daemon"}));
    });
}

}  // namespace
}  // namespace pelko
