#include "system/scanners/LaunchdScanner.hpp"

#include "platform/plist/PropertyList.hpp"
#include "testing/HostileFiles.hpp"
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

/// A binary job whose arguments refer `references` times to one string of `bytes` bytes, as a
/// writer that writes equal strings once lays it out, then name one more string of `lastBytes`
/// bytes when that is not 0.
std::string jobSharingOneArgument(const std::string& label, std::size_t bytes, std::size_t references,
                                  std::size_t lastBytes = 0) {
    testing::BinaryPlist list;
    list.dictionary({{1, 2}, {3, 4}});
    list.ascii("Label");
    list.ascii(label);
    list.ascii("ProgramArguments");
    std::vector<std::size_t> arguments(references, 5);
    if (lastBytes != 0) arguments.push_back(6);
    list.array(std::move(arguments));
    list.ascii("/Library/Example/" + std::string(bytes, 'x'));
    if (lastBytes != 0) list.ascii(std::string(lastBytes, 'y'));
    return list.bytes(0);
}

TEST(LaunchdScannerTest, JobsThatStandForFarMoreThanTheirFilesAreBounded) {
    // 20 KB referring 16,000 times to one 4 KiB string: 64 MiB of arguments, refused as a list.
    const std::string huge = jobSharingOneArgument("huge", 4096, 16'000);
    ASSERT_LT(huge.size(), 40'000u);
    EXPECT_FALSE(LaunchdScanner::parseJob(huge, URL::file("/Library/LaunchAgents/huge.plist")));
    // 200 references: 800 KB from a 4.5 KB file, within what one job file may stand for.
    const std::string wide = jobSharingOneArgument("wide", 4096, 200);
    const auto read = LaunchdScanner::parseJob(wide, URL::file("/Library/LaunchAgents/wide.plist"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->programArguments.size(), 200u);

    // Ten of them: the scan keeps what one list as large as all of them may stand for, and every
    // job that stands for no more than its file, wherever it lies.
    testing::MacRoot root;
    root.createFile("/Library/LaunchAgents/a.honest.plist", job({{"Label", "a.honest"}, {"Program", "/bin/a"}}));
    for (int i = 0; i < 10; ++i) {
        const std::string label = "m.wide" + std::to_string(i);
        root.createFile("/Library/LaunchAgents/" + label + ".plist", jobSharingOneArgument(label, 4096, 200));
    }
    root.createFile("/Library/LaunchDaemons/z.honest.plist",
                    job({{"Label", "z.honest"}, {"ProgramArguments", Value(Value::Array{"/bin/z", "-v"})}}));
    std::vector<std::string> labels;
    for (const auto& e : LaunchdScanner().scan()) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"a.honest", "m.wide0", "z.honest"}));
}

TEST(LaunchdScannerTest, AJobThatStandsForMuchHidesNoJobThatStandsForNoMoreThanItsFile) {
    // 131 KB standing for just under the 1 MiB of text one job file may: 15 references to one
    // 64 KiB string and one more string. Any program of the user may write it there.
    const std::string crafted = jobSharingOneArgument("com.example.crafted", (64u << 10) - 17, 15, 65'460);
    ASSERT_LT(crafted.size(), 132'000u);
    const auto read = LaunchdScanner::parseJob(crafted, URL::file("/Users/tester/Library/LaunchAgents/crafted.plist"));
    ASSERT_TRUE(read) << "within what one job file may stand for";
    std::uint64_t text = read->label.size();
    for (const auto& argument : read->programArguments) text += argument.size();
    ASSERT_GT(text, (1u << 20) - 64) << "the scan's whole bound, nearly";

    // The app's system jobs, read after the user's folder; one of them has 80 honest arguments.
    Value::Array arguments{"/Library/Application Support/Example/agent"};
    for (int i = 0; i < 80; ++i) arguments.push_back("--option-" + std::to_string(i));
    const struct {
        const char* path;
        Value::Dictionary plist;
    } appJobs[] = {
        {"/Library/LaunchAgents/com.example.app.agent.plist",
         {{"Label", "com.example.app.agent"}, {"ProgramArguments", Value(arguments)}, {"RunAtLoad", true}}},
        {"/Library/LaunchDaemons/com.example.app.daemon.plist",
         {{"Label", "com.example.app.daemon"}, {"Program", "/Library/Application Support/Example/daemon"}}},
        {"/Library/LaunchDaemons/com.example.app.helper.plist",
         {{"Label", "com.example.app.helper"},
          {"ProgramArguments", Value::Array{"/Library/PrivilegedHelperTools/com.example.app.helper"}}}},
    };
    testing::MacRoot root;
    root.createFile("/Users/tester/Library/LaunchAgents/crafted.plist", crafted);
    for (const auto& job : appJobs) root.createFile(job.path, plist::writeBinary(Value(job.plist)).value());

    std::vector<std::string> labels;
    for (const auto& e : LaunchdScanner().scan()) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"com.example.crafted", "com.example.app.agent",
                                                "com.example.app.daemon", "com.example.app.helper"}));
}

}  // namespace
}  // namespace pelko
