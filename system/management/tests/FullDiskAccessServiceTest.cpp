/*
 * Checks the full-disk-access service: the status it gets by probing protected folders, its error
 * classification, the watchdog's deadline and shell script, the Settings URL and status-name
 * parsing. Probe cases build a fake root with folders of set modes and run the probe as a non-root
 * user.
 */
#include "system/management/FullDiskAccessService.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/workspace/Workspace.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko {
namespace {

TEST(FullDiskAccessServiceTest, ProbeVerdicts) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::uint32_t>> folders;  ///< probe folder and its mode
        FullDiskAccessStatus status;
    };
    // With no probe folder present the verdict is unknown. One readable folder grants access, and
    // any folder that cannot be read denies it, even next to a readable one.
    const Case cases[] = {
        {"no probe folder", {}, FullDiskAccessStatus::unknown},
        {"a readable Mail folder", {{"Library/Mail", 0755}}, FullDiskAccessStatus::granted},
        {"Safari readable, Mail missing", {{"Library/Safari", 0755}}, FullDiskAccessStatus::granted},
        {"a Safari folder of mode 000", {{"Library/Safari", 0000}}, FullDiskAccessStatus::denied},
        {"a refusal wins over a readable folder",
         {{"Library/Mail", 0755}, {"Library/Application Support/com.apple.TCC", 0000}},
         FullDiskAccessStatus::denied},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh root, so one case's folders never carry into the next.
        testing::MacRoot root({.traversable = true});
        root.createDirectory(root.home() + "/Library", 0755);
        // Library itself is always mode 0755; each probe folder gets its case's mode, and 0000
        // makes it unreadable to the unprivileged probe.
        for (const auto& [folder, mode] : c.folders) root.createDirectory(root.home() + "/" + folder, mode);
        // The kernel skips permission checks for root: the probe runs as an ordinary user.
        testing::runUnprivileged([&] { EXPECT_EQ(FullDiskAccessService().status(), c.status) << c.name; });
    }
}

TEST(FullDiskAccessServiceTest, ErrorClassificationLooksIntoUnderlyingErrors) {
    // Builds a Cocoa-domain error with an optional underlying one, to show that classification
    // looks through the wrapper: code 256 counts only by its underlying POSIX error, while 257 and
    // 4 count on their own.
    auto cocoa = [](long code, std::optional<platform::Error> underlying = std::nullopt) {
        platform::Error e{platform::Error::cocoaDomain, code, "x", nullptr};
        if (underlying) e.underlying = std::make_shared<const platform::Error>(*underlying);
        return e;
    };
    EXPECT_TRUE(FullDiskAccessService::isAccessDeniedError(platform::Error::posix(EACCES)));
    EXPECT_TRUE(FullDiskAccessService::isAccessDeniedError(platform::Error::posix(EPERM)));
    EXPECT_TRUE(FullDiskAccessService::isAccessDeniedError(cocoa(257)));
    EXPECT_TRUE(FullDiskAccessService::isAccessDeniedError(cocoa(256, platform::Error::posix(EPERM))));
    EXPECT_FALSE(FullDiskAccessService::isAccessDeniedError(cocoa(256, platform::Error::posix(ENOENT))));
    EXPECT_TRUE(FullDiskAccessService::isMissingItemError(cocoa(256, platform::Error::posix(ENOENT))));
    EXPECT_TRUE(FullDiskAccessService::isMissingItemError(cocoa(4)));
    EXPECT_FALSE(FullDiskAccessService::isMissingItemError(platform::Error::posix(EIO)));
}

TEST(FullDiskAccessServiceTest, WatchdogDeadlineIsRoundedAndAtLeastThirtySeconds) {
    EXPECT_EQ(FullDiskAccessService::watchdogDeadline(10), 30);
    EXPECT_EQ(FullDiskAccessService::watchdogDeadline(30.5), 31);
    EXPECT_EQ(FullDiskAccessService::watchdogDeadline(1200), 1200);
    // A negative duration also falls to the thirty-second floor.
    EXPECT_EQ(FullDiskAccessService::watchdogDeadline(-5), 30);
}

TEST(FullDiskAccessServiceTest, WatchdogTakesTheAppPathAsAnArgumentSoItRunsNothing) {
    testing::MacRoot root;
    root.createFile("/bin/sh", fs::readHostFile("/bin/sh").value(), 0755);
    root.createTool("/opener", "printf '%s' \"$1\" > \"" + root.hostPath("/opened") + "\"\n");
    // A process that has ended: the watchdog reopens the app at once.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // The app path holds quotes, a command substitution and backticks. Passed to sh -c as
    // positional $1, it must reach the opener byte for byte, and none of the touch commands may
    // run.
    const std::string app = root.hostPath("/Applications/Evil\"; touch " + root.hostPath("/pwned") + "; \"$(touch " +
                                          root.hostPath("/pwned2") + ")`touch " + root.hostPath("/pwned3") + "`.app");
    platform::LaunchOptions o;
    o.executable = "/bin/sh";
    o.arguments = {"-c", FullDiskAccessService::watchdogScript(30, ended, root.hostPath("/opener")), "sh", app};
    auto launched = platform::ChildProcess::launch(o);
    ASSERT_TRUE(launched);
    // The script must exit with status 0 after handing the path over.
    EXPECT_EQ(launched->wait(), (platform::TerminationStatus{platform::TerminationStatus::Reason::exit, 0}));
    EXPECT_EQ(root.readFile("/opened"), app) << "the opener gets the path exactly";
    EXPECT_FALSE(fs::exists("/pwned"));
    EXPECT_FALSE(fs::exists("/pwned2"));
    EXPECT_FALSE(fs::exists("/pwned3"));
}

TEST(FullDiskAccessServiceTest, SettingsPaneGoesThroughTheOpener) {
    testing::MacRoot root;
    std::vector<std::string> opened;
    platform::Workspace::shared().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    FullDiskAccessService().openSystemSettings();
    // Removes the recording opener before the vector it captures goes out of scope.
    platform::Workspace::shared().setURLOpener(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"});
}

TEST(FullDiskAccessServiceTest, StatusNamesRoundTrip) {
    for (auto s : {FullDiskAccessStatus::granted, FullDiskAccessStatus::denied, FullDiskAccessStatus::unknown}) {
        EXPECT_EQ(fromString<FullDiskAccessStatus>(toString(s)), s);
    }
    // A capitalised spelling is not accepted.
    EXPECT_FALSE(fromString<FullDiskAccessStatus>("Granted"));
}

}  // namespace
}  // namespace pelko
