/*
 * Tests the local snapshot inventory by driving `SnapshotService` through a scripted command
 * runner. Each test fills a table that maps exact command lines to canned results. It then builds
 * the service around a lambda that answers from that table and records every call with its
 * timeout. The tests check the merged snapshot list, error texts, retry timeouts and which tool
 * each create or delete goes to. A `MacRoot` supplies the file system and, where the real process
 * runner or the latest-backup reader is exercised, shell scripts installed at tool paths. Name
 * parsing, JSON coding, the settings link and parsing during program exit are covered too.
 */
#include "system/inventories/SnapshotService.hpp"

#include "platform/json/Coding.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/workspace/Workspace.hpp"
#include "testing/MacRoot.hpp"
#include "testing/ThreadsAtExit.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

namespace pelko {
namespace {

using Command = SnapshotService::CommandResult;

// A success whose trimmed `output` and raw `data` carry the same text, so a parser reading either
// field sees the scripted reply.
Command ok(std::string out) {
    return {.success = true, .output = out, .data = out, .error = std::nullopt, .didTimeout = false};
}
// The error text is what the service should report for that source verbatim, as with "no such
// volume" in `DiskToolFailuresBecomeTheirTexts`.
Command failed(std::string error) {
    return {.success = false, .output = std::nullopt, .data = std::string(), .error = std::move(error), .didTimeout = false};
}
// `didTimeout` sends the result down the retry path. The error text equals the one the default
// runner produces on a timeout, so error lists compare exactly.
Command timedOut() {
    return {.success = false, .output = std::nullopt, .data = std::string(), .error = "Snapshot scan timed out.", .didTimeout = true};
}

// Serializes a property list to XML text, the form the disk tool's `-plist` replies take.
std::string plistText(const plist::Value& value) { return *plist::writeXML(value); }

// The smallest `diskutil info` reply the service uses: only `DeviceIdentifier`, which becomes the
// listing argument, e.g. "disk3s1" leads to "diskutil apfs listSnapshots disk3s1 -plist".
std::string diskInfo(const char* identifier) {
    return plistText(plist::Value(plist::Value::Dictionary{{"DeviceIdentifier", identifier}}));
}

/// Answers each command line from a table (first unused answer of a list wins) and records calls.
struct ScriptedTools {
    // One recorded invocation; tests compare `line` against the keys of `answers` and check
    // `timeout` to see which limit was passed.
    struct Call {
        std::string line;  ///< executable and arguments joined by spaces
        double timeout;
    };
    // Keyed by the exact joined command line. A list lets a retried command get a different result
    // from its first attempt.
    std::map<std::string, std::vector<Command>> answers;
    std::vector<Call> calls;

    // The runner lambda captures `this`, so the `ScriptedTools` must outlive every service it
    // returns and keeps recording after `service()` returns.
    SnapshotService service() {
        return SnapshotService([this](const std::string& exe, const std::vector<std::string>& args, double timeout) {
            std::string line = exe;
            for (const auto& a : args) line += " " + a;
            calls.push_back({line, timeout});
            auto it = answers.find(line);
            // An unscripted line, or an empty list, fails with "unexpected: <line>". A stray
            // command then shows up in the result's errors instead of going unnoticed.
            if (it == answers.end() || it->second.empty()) return failed("unexpected: " + line);
            Command next = it->second.front();
            // The last answer is never erased, so it repeats: {timedOut(), ok("com.a")} gives a
            // timeout first and "com.a" on every later call.
            if (it->second.size() > 1) it->second.erase(it->second.begin());
            return next;
        });
    }
    // Just the command lines, in call order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.line);
        return out;
    }
};

// Builds the expected instant from local calendar fields. `tm_isdst = -1` lets `mktime` decide
// whether daylight saving applies, so the value matches a local-time parse of the same stamp in
// any season.
std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(SnapshotServiceTest, NamesGiveOriginAndLocalDate) {
    struct Case {
        const char* name;
        SnapshotOrigin origin;
        bool dated;
    };
    // Origin matching ignores case ("COM.APPLE.TIMEMACHINE" is Time Machine), and the Synology
    // case only needs both words somewhere in the name. A date needs a valid YYYY-MM-DD-HHMMSS
    // stamp; the 1012 and 9999 names keep their origin but get no date, while 1700 and 2200 do.
    const Case cases[] = {
        {"COM.APPLE.TIMEMACHINE.2024-05-01-101500.local", SnapshotOrigin::timeMachine, true},
        {"com.apple.os.update-ABCDEF", SnapshotOrigin::osUpdate, false},
        {"com.synology.activebackup.1", SnapshotOrigin::synologyActiveBackup, false},
        {"x.Synology.foo.ActiveBackup", SnapshotOrigin::synologyActiveBackup, false},
        {"com.other.2024-13-01-101500", SnapshotOrigin::unknown, false},  // month 13 does not parse
        {"com.other.2023-02-29-000000", SnapshotOrigin::unknown, false},  // no 29 February in 2023
        // Years the clock cannot hold are no date.
        {"com.apple.TimeMachine.1012-05-01-101500.local", SnapshotOrigin::timeMachine, false},
        {"com.apple.TimeMachine.9999-12-31-235959.local", SnapshotOrigin::timeMachine, false},
        {"com.apple.TimeMachine.1700-01-01-000000.local", SnapshotOrigin::timeMachine, true},
        {"com.apple.TimeMachine.2200-01-01-000000.local", SnapshotOrigin::timeMachine, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SnapshotService::origin(c.name), c.origin);
        EXPECT_EQ(SnapshotService::snapshotDate(c.name).has_value(), c.dated);
    }
    // Traced value: the stamp 2024-05-01-101500 reads as 10:15:00 on 1 May 2024 in local time, not
    // UTC.
    EXPECT_EQ(SnapshotService::snapshotDate("com.apple.TimeMachine.2024-05-01-101500.local"), localTime(2024, 5, 1, 10, 15, 0));
    EXPECT_EQ(displayTitle(SnapshotOrigin::osUpdate), "macOS Update");
    // `fromString` matches raw names exactly: "timeMachine" decodes, "TimeMachine" does not.
    EXPECT_EQ(fromString<SnapshotOrigin>("timeMachine"), SnapshotOrigin::timeMachine);
    EXPECT_EQ(fromString<SnapshotOrigin>("TimeMachine"), std::nullopt);
}

TEST(SnapshotServiceTest, BothSourcesMergeByTrimmedLowerCasedNameAndOrderDatedFirst) {
    testing::MacRoot root;  // no /System/Volumes/Data: only "/" is asked
    ScriptedTools tools;
    // The second entry has no `SnapshotName` and is expected to be dropped. The string-valued
    // `SnapshotSize` is passed over in favour of `UsedBytes`.
    const plist::Value listing(plist::Value::Dictionary{
        {"Snapshots",
         plist::Value::Array{
             plist::Value(plist::Value::Dictionary{{"SnapshotName", "com.apple.TimeMachine.2024-05-01-101500.local"},
                                                   {"SnapshotUUID", "U-1"},
                                                   {"Purgeable", true},
                                                   {"SnapshotSize", "big"},
                                                   {"UsedBytes", 4096}}),
             plist::Value(plist::Value::Dictionary{{"SnapshotUUID", "U-2"}}),  // no name: skipped
         }}});
    tools.answers["/usr/sbin/diskutil info -plist /"] = {ok(diskInfo("disk3s1"))};
    tools.answers["/usr/sbin/diskutil apfs listSnapshots disk3s1 -plist"] = {ok(plistText(listing))};
    // The tmutil text mixes a header line, surrounding spaces, a CRLF ending and "not.a.snapshot".
    // Only four snapshots are expected overall, and the upper-cased May name must merge with the
    // disk tool's record.
    tools.answers["/usr/bin/tmutil listlocalsnapshots /"] = {
        ok("Snapshots for volume group containing disk /:\n  COM.apple.timemachine.2024-05-01-101500.LOCAL \n"
           "com.apple.TimeMachine.2024-06-01-000000.local\r\ncom.zeta.undated\ncom.alpha.undated\nnot.a.snapshot")};

    // A single-volume scan of "/" with a 30-second limit; with no Data volume in the root, only
    // "/" is queried.
    const SnapshotLoadResult result = tools.service().localSnapshotsResult(URL::folder("/"), 30);
    EXPECT_TRUE(result.isComplete());
    // Both `diskutil` and `tmutil` answered, so two sources count as successful.
    EXPECT_EQ(result.successfulSourceCount, 2);
    ASSERT_EQ(result.snapshots.size(), 4u);
    // Dated snapshots come first, newest first (June before May), then undated ones by name
    // ascending ("com.alpha" before "com.zeta").
    EXPECT_EQ(result.snapshots[0].name, "com.apple.TimeMachine.2024-06-01-000000.local");
    // The disk tool's record wins: it has a UUID and a size (from UsedBytes, the string is passed over).
    EXPECT_EQ(result.snapshots[1].id, "/::U-1");
    EXPECT_EQ(result.snapshots[1].size, (SizeInfo{.allocatedBytes = 4096, .logicalBytes = 4096}));
    EXPECT_EQ(result.snapshots[1].isPurgeable, true);
    EXPECT_EQ(result.snapshots[2].name, "com.alpha.undated");
    EXPECT_EQ(result.snapshots[3].name, "com.zeta.undated");
    // A tmutil-only entry has no UUID, so its id is the volume path, "::" and the name; the merged
    // entry above uses its UUID instead ("/::U-1").
    EXPECT_EQ(result.snapshots[3].id, "/::com.zeta.undated");
}

TEST(SnapshotServiceTest, ATimedOutSourceIsRetriedOnceWithTheLongerLimitUnlessCancelled) {
    testing::MacRoot root;
    {
        ScriptedTools tools;
        // Both sources time out on the first try; only tmutil's retry succeeds, because its list
        // ends in a success.
        tools.answers["/usr/sbin/diskutil info -plist /"] = {timedOut(), timedOut()};
        tools.answers["/usr/bin/tmutil listlocalsnapshots /"] = {timedOut(), ok("com.a")};
        const auto result = tools.service().localSnapshotsResult(URL::folder("/"), 0.1);
        std::vector<double> timeouts;
        for (const auto& c : tools.calls) timeouts.push_back(c.timeout);
        // Calls run source by source, each attempt immediately followed by its retry: diskutil 0.5
        // then 60, tmutil 0.5 then 60.
        EXPECT_EQ(timeouts, (std::vector<double>{0.5, 60, 0.5, 60}));  // floor 0.5, retry max(4t, 60)
        // diskutil timing out twice sets `didReachDeadline` and adds one error. The tmutil retry
        // still counts as a success, so the result is partial rather than empty.
        EXPECT_TRUE(result.didReachDeadline);
        EXPECT_EQ(result.errors, std::vector<std::string>{"Snapshot scan timed out."});
        EXPECT_EQ(result.successfulSourceCount, 1);
        EXPECT_FALSE(result.isComplete());
    }
    {
        ScriptedTools tools;
        // A limit of 20 makes the retry 4 × 20 = 80, which is above the 60-second floor.
        tools.answers["/usr/sbin/diskutil info -plist /"] = {timedOut(), ok(diskInfo("disk1"))};
        tools.answers["/usr/sbin/diskutil apfs listSnapshots disk1 -plist"] = {ok(plistText(plist::Value(plist::Value::Dictionary{})))};
        tools.answers["/usr/bin/tmutil listlocalsnapshots /"] = {ok("")};
        tools.service().localSnapshotsResult(URL::folder("/"), 20);
        // Call 0 is the first info attempt, so call 1 is its retry.
        EXPECT_EQ(tools.calls.at(1).timeout, 80);
    }
    {
        ScriptedTools tools;
        tools.answers["/usr/sbin/diskutil info -plist /"] = {timedOut()};
        tools.answers["/usr/bin/tmutil listlocalsnapshots /"] = {timedOut()};
        // Cancelled before the scan starts: each source still makes its first attempt, but no
        // retry follows the timeouts.
        auto token = platform::CancellationToken::make();
        token.cancel();
        platform::ScopedCurrentCancellation scope(token);
        const auto result = tools.service().localSnapshotsResult(URL::folder("/"), 1);
        EXPECT_EQ(tools.calls.size(), 2u);
        EXPECT_TRUE(result.didReachDeadline);
        // No source succeeded, so the whole load counts as failed.
        EXPECT_TRUE(result.failedCompletely());
    }
}

TEST(SnapshotServiceTest, DiskToolFailuresBecomeTheirTexts) {
    testing::MacRoot root;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Command>> answers;
        std::string error;
    };
    // An info reply that is not a plist, or lacks `DeviceIdentifier`, gives one fixed text. A
    // failing info call passes on the tool's own text. An unreadable listing has its own text. In
    // every case tmutil still supplies one snapshot.
    const Case cases[] = {
        {"info not a plist", {{"/usr/sbin/diskutil info -plist /", ok("garbage")}}, "Couldn’t determine disk identifier."},
        {"info without identifier",
         {{"/usr/sbin/diskutil info -plist /", ok(plistText(plist::Value(plist::Value::Dictionary{{"X", 1}})))}},
         "Couldn’t determine disk identifier."},
        {"info fails", {{"/usr/sbin/diskutil info -plist /", failed("no such volume")}}, "no such volume"},
        {"listing unreadable",
         {{"/usr/sbin/diskutil info -plist /", ok(diskInfo("d"))}, {"/usr/sbin/diskutil apfs listSnapshots d -plist", ok("[")}},
         "Snapshot information couldn’t be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTools tools;
        for (const auto& [line, answer] : c.answers) tools.answers[line] = {answer};
        tools.answers["/usr/bin/tmutil listlocalsnapshots /"] = {ok("com.x")};
        const auto result = tools.service().localSnapshotsResult(URL::folder("/"), 1);
        EXPECT_EQ(result.errors, std::vector<std::string>{c.error});
        EXPECT_EQ(result.successfulSourceCount, 1);
        EXPECT_EQ(result.snapshots.size(), 1u);
    }
}

TEST(SnapshotServiceTest, AllVolumesMergeAcrossVolumesAndSortDistinctErrors) {
    testing::MacRoot root;
    // With the Data folder present, both "/" and /System/Volumes/Data are queried.
    root.createDirectory("/System/Volumes/Data");
    ScriptedTools tools;
    tools.answers["/usr/sbin/diskutil info -plist /"] = {failed("b-error")};
    tools.answers["/usr/sbin/diskutil info -plist /System/Volumes/Data"] = {failed("b-error")};
    tools.answers["/usr/bin/tmutil listlocalsnapshots /"] = {ok("com.same")};
    tools.answers["/usr/bin/tmutil listlocalsnapshots /System/Volumes/Data"] = {failed("a-error")};
    // The overload without a URL scans every volume, here with a limit of 0.
    const auto result = tools.service().localSnapshotsResult(0);
    // "b-error" comes from both volumes but appears once, and the errors are sorted.
    EXPECT_EQ(result.errors, (std::vector<std::string>{"a-error", "b-error"}));
    EXPECT_EQ(result.successfulSourceCount, 1);
    ASSERT_EQ(result.snapshots.size(), 1u);
    // The one snapshot comes from tmutil on "/", so it carries that volume's URL.
    EXPECT_EQ(result.snapshots[0].volumeURL.path(), "/");
    // Neither volume has a name of its own here; the device it is mounted from is no name.
    EXPECT_EQ(result.snapshots[0].volumeName, std::nullopt);
    EXPECT_EQ(SnapshotService::volumeName(URL::folder("/")), std::nullopt);
    EXPECT_EQ(SnapshotService::volumeName(URL::folder("/System/Volumes/Data")), std::nullopt);
}

TEST(SnapshotServiceTest, CreateAndDeleteRouteToTheRightTool) {
    testing::MacRoot root;
    ScriptedTools tools;
    // Creating on "/" calls `tmutil localsnapshot` with no volume argument; any other volume
    // passes its path.
    tools.answers["/usr/bin/tmutil localsnapshot"] = {ok("")};
    tools.answers["/usr/bin/tmutil localsnapshot /Volumes/Ext"] = {failed("denied")};
    tools.answers["/usr/bin/tmutil deletelocalsnapshots 2024-05-01-101500"] = {ok("")};
    tools.answers["/usr/sbin/diskutil info -plist /"] = {ok(diskInfo("disk3s1"))};
    // An undated Time Machine name cannot go through tmutil's date form, so the disk tool deletes
    // it by name after an info lookup.
    tools.answers["/usr/sbin/diskutil apfs deleteSnapshot disk3s1 -name com.apple.TimeMachine.undated"] = {ok("")};
    // A snapshot with a UUID is deleted through the disk tool by `-uuid`.
    tools.answers["/usr/sbin/diskutil apfs deleteSnapshot disk3s1 -uuid U-9"] = {ok("")};
    SnapshotService service = tools.service();
    const URL slash = URL::folder("/");

    EXPECT_EQ(service.createLocalSnapshot(slash), (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));
    // A failed create returns the tool's error text as the second member.
    EXPECT_EQ(service.createLocalSnapshot(URL::folder("/Volumes/Ext")).second, "denied");
    SnapshotInfo tm{.id = "", .name = "com.apple.TimeMachine.2024-05-01-101500.local", .origin = SnapshotOrigin::timeMachine};
    // A dated Time Machine snapshot is deleted through tmutil using only its date stamp.
    EXPECT_TRUE(service.deleteSnapshot(tm, slash).first);
    SnapshotInfo undated{.id = "", .name = "com.apple.TimeMachine.undated", .origin = SnapshotOrigin::timeMachine};
    EXPECT_TRUE(service.deleteSnapshot(undated, slash).first);
    SnapshotInfo withUUID{.id = "", .name = "x", .uuid = "U-9", .origin = SnapshotOrigin::unknown};
    EXPECT_TRUE(service.deleteSnapshot(withUUID, slash).first);
    // Info lookups run with an 8-second limit; every create and delete runs with 30.
    for (const auto& call : tools.calls) {
        if (call.line == "/usr/sbin/diskutil info -plist /") EXPECT_EQ(call.timeout, 8);
        else EXPECT_EQ(call.timeout, 30);
    }
    // Seven calls: two creates, one tmutil delete, and an info lookup before each of the two
    // disk-tool deletes, so the identifier is fetched again per delete.
    EXPECT_EQ(tools.calls.size(), 7u);
}

// A folder named "-rf" must not reach the tool as a bare argument that reads like an option; the
// joined line may not contain " -rf".
TEST(SnapshotServiceTest, AVolumeNamedLikeAnOptionReachesTheToolAsAnAbsolutePath) {
    testing::MacRoot root;
    ScriptedTools tools;
    tools.service().createLocalSnapshot(URL::folder("-rf"));
    ASSERT_EQ(tools.calls.size(), 1u);
    EXPECT_EQ(tools.calls[0].line.find(" -rf"), std::string::npos) << tools.calls[0].line;
}

TEST(SnapshotServiceTest, DefaultRunnerTrimsOutputAndPrefersStandardErrorForFailures) {
    testing::MacRoot root;
    // Each first argument selects a behaviour: padded output, failure with text on both streams,
    // failure with standard output only, or a long sleep.
    root.createTool("/usr/bin/tmutil", R"(case "$1" in
ok) printf '  hello\n\n' ;;
err) printf 'out'; printf ' broken \n' >&2; exit 3 ;;
quiet) printf 'only out'; exit 2 ;;
slow) sleep 30 ;;
esac)");
    const auto good = SnapshotService::defaultProcessRunner("/usr/bin/tmutil", {"ok"}, 10);
    EXPECT_TRUE(good.success);
    // `output` is trimmed while `data` keeps the raw bytes.
    EXPECT_EQ(good.output, "hello");
    EXPECT_EQ(good.data, "  hello\n\n");
    EXPECT_EQ(good.error, std::nullopt);
    EXPECT_EQ(SnapshotService::defaultProcessRunner("/usr/bin/tmutil", {"err"}, 10).error, "broken");
    EXPECT_EQ(SnapshotService::defaultProcessRunner("/usr/bin/tmutil", {"quiet"}, 10).error, "only out");
    // A 0.2-second limit against a 30-second sleep forces the timeout path.
    const auto slow = SnapshotService::defaultProcessRunner("/usr/bin/tmutil", {"slow"}, 0.2);
    EXPECT_TRUE(slow.didTimeout);
    EXPECT_EQ(slow.error, "Snapshot scan timed out.");
    // A missing executable yields some error text rather than a success.
    EXPECT_TRUE(SnapshotService::defaultProcessRunner("/usr/bin/missing", {}, 1).error.has_value());
}

TEST(SnapshotServiceTest, LatestBackupReadsTheStampOrNothing) {
    testing::MacRoot root;
    EXPECT_EQ(TimeMachineService().latestBackupDate(), std::nullopt);  // no tool
    root.createTool("/usr/bin/tmutil", R"(printf '/Volumes/Backup/Backups.backupdb/Mac/2024-05-01-101500\n')");
    // The latest backup date is read from the stamp in the last path component of tmutil's reply.
    EXPECT_EQ(TimeMachineService().latestBackupDate(), localTime(2024, 5, 1, 10, 15, 0));
    root.createTool("/usr/bin/tmutil", R"(printf 'No backups\n')");
    EXPECT_EQ(TimeMachineService().latestBackupDate(), std::nullopt);
    // A stamp printed by a tool that exits non-zero is ignored.
    root.createTool("/usr/bin/tmutil", R"(printf '2024-05-01-101500'; exit 1)");
    EXPECT_EQ(TimeMachineService().latestBackupDate(), std::nullopt);
}

TEST(SnapshotServiceTest, SettingsPaneGoesThroughTheWorkspace) {
    std::vector<std::string> opened;
    // The shared workspace's opener is replaced so the request is recorded instead of opened.
    // Resetting it to nullptr afterwards keeps the shared instance from holding this test's
    // lambda.
    platform::Workspace::shared().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    TimeMachineService().openSystemSettings();
    platform::Workspace::shared().setURLOpener(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.TimeMachine-Settings.extension"});
}

TEST(SnapshotServiceTest, SnapshotInfoCodesItsFieldsInOrderLeavingOutAbsentOnes) {
    SnapshotInfo info{.id = "/::n", .name = "n", .origin = SnapshotOrigin::osUpdate, .volumeURL = URL::folder("/")};
    const std::string text = json::encode(info);
    // Fields appear in declaration order, unset optional fields are left out, and `volumeURL` is
    // written as a file URL.
    EXPECT_EQ(text, R"({"id":"/::n","name":"n","origin":"osUpdate","volumeURL":"file:///"})");
    // Decoding the same text gives back an equal value.
    EXPECT_EQ(json::decode<SnapshotInfo>(text), info);
}

// Threads still reading snapshot names while the program ends find the stamp's pattern as it was.
TEST(SnapshotServiceDeathTest, NamesAreStillReadWhileTheProgramEnds) {
    // The body aborts whenever a name fails to parse. An exit code of 0 therefore means every
    // parse made while the program ended still produced a date.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(testing::exitWhileThreadsRun(2,
                                             [] {
                                                 if (!SnapshotService::snapshotDate("com.apple.TimeMachine.2024-05-01-101500.local"))
                                                     std::abort();
                                             }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelko
