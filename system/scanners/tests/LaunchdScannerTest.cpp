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

/// A binary job whose arguments refer `references` times to one path of about `bytes` bytes, then
/// name one more string of `lastBytes` bytes when that is not 0.
std::string jobSharingOneArgument(const std::string& label, std::size_t bytes, std::size_t references,
                                  std::size_t lastBytes = 0) {
    return testing::launchJobSharingOneArgument(label, "/Library/Example/" + std::string(bytes, 'x'), references,
                                                std::string(lastBytes, 'y'));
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

    // Ten of them: the scan keeps, beyond what each job's file could honestly hold, what one job
    // file may hold, and every job that costs no more than its file, wherever it lies.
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
    // 4.5 KB referring 250 times to one 4 KiB string: its entry copies a megabyte, nearly all the
    // scan keeps beyond what the job files could honestly hold, so the same job once more is passed
    // over. Any program of the user may write them there.
    const std::string crafted = jobSharingOneArgument("com.example.crafted", 4096, 250);
    ASSERT_LT(crafted.size(), 4'600u);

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
    root.createFile("/Users/tester/Library/LaunchAgents/crafted2.plist", jobSharingOneArgument("crafted2", 4096, 250));
    for (const auto& job : appJobs) root.createFile(job.path, plist::writeBinary(Value(job.plist)).value());

    std::vector<std::string> labels;
    for (const auto& e : LaunchdScanner().scan()) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"com.example.crafted", "com.example.app.agent",
                                                "com.example.app.daemon", "com.example.app.helper"}));
}

/// The old text form of a job whose arguments are `count` one-letter strings: "(a,b,c,...)", a string
/// every two bytes, the densest any list holds without sharing.
std::pair<std::string, std::vector<std::string>> denseTextJob(const std::string& label, std::size_t count) {
    std::vector<std::string> arguments;
    std::string text = "{Label = " + label + "; ProgramArguments = (";
    for (std::size_t i = 0; i < count; ++i) {
        arguments.emplace_back(1, static_cast<char>('a' + i % 26));
        text += (i == 0 ? "" : ",") + arguments.back();
    }
    return {text + ");}", arguments};
}

TEST(LaunchdScannerTest, JobsThatReferToOneStringFromEveryByteArePassedOverAndTheDensestHonestOnesKept) {
    // About a megabyte referring 1,040,000 times to one empty string: within what a job's list may
    // stand for, but its entry would copy the string for every reference. Any program of the user
    // may write such files to ~/Library/LaunchAgents, which is read first.
    const std::string shared = testing::launchJobSharingOneArgument("com.example.shared", "", 1'040'000);
    ASSERT_LT(shared.size(), 1'041'000u);
    const auto read = LaunchdScanner::parseJob(shared, URL::file("/Users/tester/Library/LaunchAgents/shared.plist"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->programArguments.size(), 1'040'000u);

    // The densest honest jobs of each form, as large: a letter every two bytes in the old text
    // form, distinct short arguments in binary and XML.
    const auto [denseText, letters] = denseTextJob("com.example.dense.text", 524'000);
    ASSERT_LT(denseText.size(), 1u << 20);
    const auto distinct = [](const std::string& prefix, std::size_t count) {
        Value::Array arguments;
        for (std::size_t i = 0; i < count; ++i) arguments.emplace_back(prefix + std::to_string(i));
        return arguments;
    };
    const Value::Array binaryArguments = distinct("-", 65'000);
    const Value::Array xmlArguments = distinct("--option-", 25'000);
    const std::string binary =
        plist::writeBinary(Value(Value::Dictionary{{"Label", "com.example.dense.binary"},
                                                   {"ProgramArguments", Value(binaryArguments)}}))
            .value();
    const std::string xml = job({{"Label", "com.example.dense.xml"}, {"ProgramArguments", Value(xmlArguments)}});
    ASSERT_LT(binary.size(), 1u << 20);
    ASSERT_LT(xml.size(), 1u << 20);

    testing::MacRoot root;
    for (int i = 0; i < 3; ++i) {
        root.createFile("/Users/tester/Library/LaunchAgents/com.example.shared" + std::to_string(i) + ".plist", shared);
    }
    root.createFile("/Users/tester/Library/LaunchAgents/com.example.text.plist", denseText);
    root.createFile("/Library/LaunchAgents/com.example.binary.plist", binary);
    root.createFile("/Library/LaunchDaemons/com.example.xml.plist", xml);

    const auto entries = LaunchdScanner().scan();
    std::vector<std::string> labels;
    for (const auto& e : entries) labels.push_back(e.label);
    ASSERT_EQ(labels, (std::vector<std::string>{"com.example.dense.text", "com.example.dense.binary",
                                                "com.example.dense.xml"}));
    const auto texts = [](const Value::Array& values) {
        std::vector<std::string> out;
        for (const auto& v : values) out.push_back(*v.stringPointer());
        return out;
    };
    EXPECT_EQ(entries[0].programArguments, letters);
    EXPECT_EQ(entries[1].programArguments, texts(binaryArguments));
    EXPECT_EQ(entries[2].programArguments, texts(xmlArguments));
}

}  // namespace
}  // namespace pelko
