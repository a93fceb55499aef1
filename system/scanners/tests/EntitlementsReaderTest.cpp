/*
 * Checks EntitlementsReader, which runs codesign -d --entitlements :- on an app bundle and takes
 * the application-groups array from the property list it prints. A fake codesign from
 * createCodesign checks its first three arguments and picks a canned answer by bundle name from
 * files under /answers, located through the ANSWERS variable. Tests cover declared order, large
 * output on both streams, paths with quotes and spaces, failures that give no groups, a leftover
 * child holding the pipe, deadline and cancellation handling with tight limits, and
 * parseEntitlements on good and malformed input.
 */
#include "system/scanners/EntitlementsReader.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace pelko {
namespace {

// Puts the given value under application-groups beside an app-sandbox flag in an XML property
// list; value() assumes the write succeeded.
std::string entitlementsWith(const plist::Value& groups) {
    return plist::writeXML(plist::Value(plist::Value::Dictionary{
                               {"com.apple.security.app-sandbox", true},
                               {"com.apple.security.application-groups", groups},
                           }))
        .value();
}

/// A fake codesign that checks its first three arguments and answers by the bundle's name.
void createCodesign(testing::MacRoot& root) {
    root.createFile("/answers/Two.app", entitlementsWith(plist::Value::Array{"TEAM.group.b", "group.a"}));
    root.createFile("/answers/Many.app", entitlementsWith([] {
                        plist::Value::Array many;
                        for (int i = 0; i < 4000; ++i) many.push_back("group.example.number" + std::to_string(i));
                        return plist::Value(many);
                    }()));
    // Exits 64 unless it got exactly four arguments starting with -d --entitlements :-.
    // Unsigned.app fails with a message, Bare.app succeeds silently, Noisy.app writes 300000 bytes
    // to standard error before its answer, a Quoted path is answered only if it equals
    // EXPECTED_PATH exactly, and any other bundle is answered from /answers by its basename.
    root.createTool("/usr/bin/codesign", "[ \"$#\" = 4 ] && [ \"$1 $2 $3\" = '-d --entitlements :-' ] || exit 64\n"
                                         "case \"$4\" in\n"
                                         "*/Unsigned.app) echo 'code object is not signed at all' >&2; exit 1 ;;\n"
                                         "*/Bare.app) exit 0 ;;\n"
                                         "*/Noisy.app) head -c 300000 /dev/zero >&2; cat \"$ANSWERS/Two.app\" ;;\n"
                                         "*/Quoted*) [ \"$4\" = \"$EXPECTED_PATH\" ] && cat \"$ANSWERS/Two.app\" ;;\n"
                                         "*) cat \"$ANSWERS/$(basename \"$4\")\" ;;\n"
                                         "esac");
    ::setenv("ANSWERS", root.hostPath("/answers").c_str(), 1);
}

std::vector<std::string> groupsOf(const char* app) {
    // Uses default limits; the bundle is given as a folder URL.
    return EntitlementsReader().readEntitlements(URL::folder(app)).groupContainerIDs;
}

TEST(EntitlementsReaderTest, ReadsGroupsInDeclaredOrder) {
    testing::MacRoot root;
    createCodesign(root);
    // Groups keep the order codesign printed them in, not sorted.
    EXPECT_EQ(groupsOf("/Applications/Two.app"), (std::vector<std::string>{"TEAM.group.b", "group.a"}));
    // Standard error is drained too, so a chatty tool never stalls.
    EXPECT_EQ(groupsOf("/Applications/Noisy.app").size(), 2u);
    // An answer far larger than a pipe's buffer is read whole.
    const auto many = groupsOf("/Applications/Many.app");
    ASSERT_EQ(many.size(), 4000u);
    EXPECT_EQ(many.back(), "group.example.number3999");
}

TEST(EntitlementsReaderTest, BundlePathReachesTheToolAsOneArgument) {
    testing::MacRoot root;
    createCodesign(root);
    // Spaces, double quotes and an apostrophe would change the path if it passed through a shell;
    // the fake answers only when its fourth argument equals the host path exactly.
    const std::string app = "/Applications/Quoted \"App\" it's.app";
    ::setenv("EXPECTED_PATH", root.hostPath(app).c_str(), 1);
    EXPECT_EQ(groupsOf(app.c_str()).size(), 2u);
}

TEST(EntitlementsReaderTest, EveryFailureGivesNoGroups) {
    testing::MacRoot root;
    createCodesign(root);
    // A tool failure, an empty success and a bundle without an answer file all yield an empty list
    // rather than an error.
    for (const char* app : {"/Applications/Unsigned.app", "/Applications/Bare.app", "/Applications/Missing.app"}) {
        EXPECT_TRUE(groupsOf(app).empty()) << app;
    }
    // A second, empty root with no codesign at all also yields no groups.
    testing::MacRoot withoutTool;
    EXPECT_TRUE(groupsOf("/Applications/Two.app").empty());
}

TEST(EntitlementsReaderTest, AProcessLeftBehindHoldingTheOutputDoesNotHoldTheCall) {
    testing::MacRoot root;
    createCodesign(root);
    // The tool answers and ends, but leaves a process behind that keeps its standard output open.
    root.createTool("/usr/bin/codesign", "sleep 60 & echo $! > '" + root.hostPath("/tmp/holder") +
                                             "'; cat \"$ANSWERS/Two.app\"");
    // The call must return once codesign exits rather than wait for the 60-second sleeper to close
    // the pipe; 30 seconds is a loose bound.
    const auto started = std::chrono::steady_clock::now();
    const auto groups = groupsOf("/Applications/Two.app");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ::kill(std::stoi(root.readFile("/tmp/holder")), SIGKILL);
    EXPECT_EQ(groups, (std::vector<std::string>{"TEAM.group.b", "group.a"}));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

/// A codesign that never ends is stopped at the deadline or when the calling task is cancelled,
/// whether it ends at the terminate request or ignores it, and leaves no groups and no process.
TEST(EntitlementsReaderTest, AHungToolIsStoppedAtTheDeadlineOrOnCancellation) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        const char* body;
        bool cancelled;
    };
    // The tool prints a valid answer before hanging, so an empty result shows output from a
    // stopped run is discarded. In the second case SIGTERM is ignored, and that ignored
    // disposition survives exec into sleep, so only a forced kill ends it.
    const Case cases[] = {
        {"deadline", "exec sleep 60", false},
        {"deadline, terminate ignored", "trap '' TERM; exec sleep 60", false},
        {"cancelled task", "exec sleep 60", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MacRoot root;
        createCodesign(root);
        root.createTool("/usr/bin/codesign",
                        root.recordPidLine("/tmp/tool.pid") + "cat \"$ANSWERS/Two.app\"\n" + c.body);
        // With a cancelled task the deadline is far away, so only the cancellation can end the call.
        const EntitlementsReader reader({.timeout = c.cancelled ? 600s : 300ms,
                                         .terminationGrace = 100ms,
                                         .drainLimit = 100ms});
        const auto token = platform::CancellationToken::make();
        if (c.cancelled) token.cancel();
        platform::ScopedCurrentCancellation current(token);
        const auto started = std::chrono::steady_clock::now();
        const auto groups = reader.readEntitlements(URL::folder("/Applications/Two.app")).groupContainerIDs;
        const auto elapsed = std::chrono::steady_clock::now() - started;

        EXPECT_TRUE(groups.empty());
        EXPECT_LT(elapsed, 10s);
        if (!c.cancelled) {
            // A deadline-stopped call must not return before the 300 ms limit.
            EXPECT_GE(elapsed, 300ms);
        }
        // A task cancelled before the call may stop the tool before it wrote its id.
        const auto tool = root.recordedPid("/tmp/tool.pid");
        if (!tool) continue;
        // Signal 0 only probes; ESRCH shows no process with the tool's id remains.
        errno = 0;
        EXPECT_EQ(::kill(*tool, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(EntitlementsReaderTest, OnlyAnArrayOfTextCounts) {
    using plist::Value;
    struct Case {
        const char* name;
        std::string propertyList;
        std::vector<std::string> groups;
    };
    // Only an all-string array under application-groups in a top-level dictionary counts, XML or
    // binary; strings keep spaces and duplicates, and the binary case shows the app-sandbox key
    // isn't needed. A lone string, an array holding a number, a missing key, a top-level array,
    // plain text or empty input give no groups.
    const Case cases[] = {
        {"two", entitlementsWith(Value::Array{" spaced ", "dup", "dup"}), {" spaced ", "dup", "dup"}},
        {"binary", plist::writeBinary(Value(Value::Dictionary{{"com.apple.security.application-groups",
                                                               Value(Value::Array{"g"})}}))
                       .value(),
         {"g"}},
        {"single string", entitlementsWith(Value("group.a")), {}},
        {"mixed array", entitlementsWith(Value::Array{"group.a", 7}), {}},
        {"no key", plist::writeXML(Value(Value::Dictionary{{"other", true}})).value(), {}},
        {"empty dictionary", plist::writeXML(Value(Value::Dictionary{})).value(), {}},
        {"array at the top", plist::writeXML(Value(Value::Array{"group.a"})).value(), {}},
        {"not a property list", "codesign: error", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntitlementsReader::parseEntitlements(c.propertyList).groupContainerIDs, c.groups) << c.name;
    }
}

}  // namespace
}  // namespace pelko
