/*
 * Tests the suppression bus that tells the agent which apps to leave alone. Posting turns paths
 * and app names into one notification with an expiry. Decoding turns such a notification back into
 * a payload, or into nothing when the notification is malformed or empty. The tests check name
 * normalization, path canonicalization, how decoding degrades on bad input, how post clamps the
 * expiry, and a round trip through a second process. Most tests take time from the fixed `now`, so
 * every expiry can be compared exactly.
 */
#include "system/management/PelkoAgentSuppressionBus.hpp"

#include "platform/fs/Root.hpp"
#include "platform/json/DateCoding.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "testing/Announcing.hpp"
#include "testing/MacRoot.hpp"
#include "testing/ThreadsAtExit.hpp"
#include "testing/Patience.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace pelko {
namespace {

using namespace std::chrono_literals;
using plist::Value;
using Clock = std::chrono::system_clock;
using Bus = PelkoAgentSuppressionBus;

// The same folder is used by both sides of the forked test, so each process's center reaches the
// other's posts through it.
const std::string notificationFolder = "/tmp/pelko-test/notifications";
// A fixed instant, 1'700'000'000 seconds after the epoch, is passed to post and decode so that
// expiries such as now + 30s are exact values.
const Clock::time_point now = Clock::time_point{} + 1'700'000'000s;

/// Collects deliveries from a center's receiving thread.
struct Inbox {
    // Guards `received`, because the handler runs on the center's receiving thread while the test
    // thread reads.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<platform::Notification> received;

    // The returned handler captures `this`, so the Inbox must stay alive while the center can
    // still deliver to it.
    platform::NotificationHandler handler() {
        return [this](const platform::Notification& n) {
            std::lock_guard lock(mutex);
            received.push_back(n);
            cv.notify_all();
        };
    }
    // The predicate rescans the whole list on each wakeup and keeps the last match, so a name
    // already received returns at once; after testing::patience it gives nullopt.
    std::optional<platform::Notification> waitFor(std::string_view name) {
        std::unique_lock lock(mutex);
        std::optional<platform::Notification> found;
        cv.wait_for(lock, testing::patience, [&] {
            for (auto& n : received)
                if (n.name == name) found = n;
            return found.has_value();
        });
        return found;
    }
    // Counts under the lock, so the total is a snapshot of the deliveries so far.
    std::size_t count(std::string_view name) {
        std::lock_guard lock(mutex);
        return std::count_if(received.begin(), received.end(), [&](const auto& n) { return n.name == name; });
    }
};

// Wraps a user-info dictionary in a notification with the bus's own name, the only name that
// decode accepts.
platform::Notification message(Value::Dictionary info) {
    return platform::Notification{std::string(Bus::notificationName), Value(std::move(info))};
}

TEST(PelkoAgentSuppressionBusTest, NameIsExact) {
    EXPECT_EQ(Bus::notificationName, "io.munvo.pelko.pelko-agent-suppression");
}

TEST(PelkoAgentSuppressionBusTest, NamesNormalizeInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {" My Tool 2.APP ", "my tool"},
        {"Tool 12", "tool"},
        {"Foo.app 2", "foo.app"},  // the .app test runs before the digits go
        {"2", "2"},                // the pattern needs its leading space
        {"App", "app"},
        {".app", ""},
        {"  \n", ""},
        {"Ärger 3", "ärger"},
    };
    for (const auto& [input, expected] : cases) {
        // Labels any failure with the input that caused it.
        SCOPED_TRACE(input);
        EXPECT_EQ(Bus::normalizedAppName(input), expected);
    }
}

// MacRoot gives the test a private root, so the directory and the symlink exist only for this
// test.
TEST(PelkoAgentSuppressionBusTest, PathsAreCanonical) {
    testing::MacRoot root;
    root.createDirectory("/Users/tester/Real");
    root.createSymlink("/Users/tester/Link", "/Users/tester/Real");
    EXPECT_EQ(Bus::canonicalPath("/Users/tester/./Real/../Real"), "/Users/tester/Real");
    EXPECT_EQ(Bus::canonicalPath("/Users/tester/Link/x.app"), "/Users/tester/Real/x.app");
    // "/Nowhere" does not exist, so no symlink can be resolved; only "." and ".." are folded.
    EXPECT_EQ(Bus::canonicalPath("/Nowhere/at/../all"), "/Nowhere/all") << "a missing path is kept, lexically";
    EXPECT_EQ(Bus::canonicalPath(""), "");
    // A relative path is taken from the working directory.
    char saved[4096];
    // The working directory belongs to the whole process, so it is saved here and restored below,
    // and later tests are not affected.
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(root.hostPath("/Users/tester/Real").c_str()), 0);
    // Even though chdir used the host path, the result comes back as the Mac path within the root.
    EXPECT_EQ(Bus::canonicalPath("rel/x"), "/Users/tester/Real/rel/x");
    ASSERT_EQ(::chdir(saved), 0);
}

TEST(PelkoAgentSuppressionBusTest, DecodeDegradesMalformedInput) {
    testing::MacRoot root;
    struct Case {
        const char* name;
        platform::Notification notification;
        std::optional<PelkoAgentSuppressionPayload> expected;
    };
    // The expiry that decode gives when expiresAt is absent, not a number or infinite: 30 seconds
    // after the given time.
    const auto later = now + 30s;
    const Case cases[] = {
        {"foreign name",
         {"io.munvo.other", Value(Value::Dictionary{{"names", Value(Value::Array{"Foo"})}, {"expiresAt", 1.0}})},
         std::nullopt},
        {"no user info", {std::string(Bus::notificationName), Value()}, std::nullopt},
        {"paths of the wrong type", message({{"paths", 3}, {"names", Value(Value::Array{" Foo "})}}),
         PelkoAgentSuppressionPayload{{}, {"foo"}, later}},
        {"a list with a number is no list of texts",
         message({{"paths", Value(Value::Array{"/a", 1})}, {"names", Value(Value::Array{"B", "b", ""})}}),
         PelkoAgentSuppressionPayload{{}, {"b"}, later}},
        {"names are taken as the poster normalized them, only trimmed and lower-cased",
         message({{"names", Value(Value::Array{"foo.app", "tool 2", " Foo "})}, {"expiresAt", 10.0}}),
         PelkoAgentSuppressionPayload{{}, {"foo", "foo.app", "tool 2"}, Clock::time_point{} + 10s}},
        {"expiry as text", message({{"paths", Value(Value::Array{"/b", "/a", "/a/"})}, {"expiresAt", "soon"}}),
         PelkoAgentSuppressionPayload{{"/a", "/b"}, {}, later}},
        {"expiry in the past is kept", message({{"names", Value(Value::Array{"X"})}, {"expiresAt", 10.0}}),
         PelkoAgentSuppressionPayload{{}, {"x"}, Clock::time_point{} + 10s}},
        {"an expiry beyond what a poster may ask is cut to it, so no message mutes the agent for good",
         message({{"names", Value(Value::Array{"X"})}, {"expiresAt", 1e11}}),
         PelkoAgentSuppressionPayload{{}, {"x"}, now + 120s}},
        {"so is one beyond any date",
         message({{"names", Value(Value::Array{"X"})}, {"expiresAt", 1e300}}),
         PelkoAgentSuppressionPayload{{}, {"x"}, now + 120s}},
        {"the longest a poster may ask is kept",
         message({{"names", Value(Value::Array{"X"})}, {"expiresAt", json::secondsSince1970(now + 120s)}}),
         PelkoAgentSuppressionPayload{{}, {"x"}, now + 120s}},
        {"an infinite expiry counts as absent",
         message({{"names", Value(Value::Array{"X"})}, {"expiresAt", std::numeric_limits<double>::infinity()}}),
         PelkoAgentSuppressionPayload{{}, {"x"}, later}},
        {"nothing left to suppress", message({{"paths", Value(Value::Array{""})}, {"names", Value(Value::Array{" "})}}),
         std::nullopt},
    };
    // In these cases, names are trimmed, lower-cased, deduplicated and sorted, and empty names are
    // dropped. Paths are sorted and deduplicated, so "/a/" merges with "/a". A list holding any
    // non-text element is dropped as a whole. The expiry is capped at now + 120s. When neither
    // list has anything left, the result is nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bus::decode(c.notification, now), c.expected);
    }
}

// Whatever normalizedAppName leaves, even a name that still ends in ".app" or has digits after
// ".app", must survive decode unchanged. Decode must not normalize the name a second time.
TEST(PelkoAgentSuppressionBusTest, ANamePostedForAnAppDecodesToThatAppsOwnName) {
    // The agent matches a trashed app by normalizedAppName of its bundle name; a message posted
    // for that bundle name must decode to exactly that.
    for (const char* bundleName : {"Real.app.app", "Foo.app 2", "Foo.app 2.app", "My Tool 2.APP", "Tool 12.app"}) {
        SCOPED_TRACE(bundleName);
        const auto posted = Bus::normalizedAppName(bundleName);
        // No expiresAt is given, so the payload takes the default expiry; only the names are
        // compared.
        const auto decoded = Bus::decode(message({{"names", Value(Value::Array{posted})}}), now);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->normalizedAppNames, std::vector<std::string>{posted});
    }
}

// Nothing under /Applications needs more than Tool.app to exist for post to canonicalize the path.
TEST(PelkoAgentSuppressionBusTest, PostClampsTheExpiryAndSkipsEmptyMessages) {
    testing::MacRoot root;
    root.createDirectory("/Applications/Tool.app");
    platform::DistributedNotificationCenter center(notificationFolder);
    Inbox inbox;
    // The observer is registered before any post, so no message can arrive unseen.
    center.addObserver(std::string(Bus::notificationName), nullptr, inbox.handler());
    ASSERT_FALSE(center.setupError());

    // Every name here normalizes to empty and there are no paths, so post must not send anything.
    Bus::post({}, {"", ".app", "  "}, 30, center, now);  // nothing to suppress: no message
    // Requested seconds and the expiry that post must write. Zero, negative and NaN become the
    // 5-second floor, 30 stays as it is, and 1000 is cut to 120 seconds.
    const std::pair<double, Clock::duration> durations[] = {
        {0, 5s}, {-4, 5s}, {std::numeric_limits<double>::quiet_NaN(), 5s}, {30, 30s}, {1000, 120s},
    };
    for (const auto& [seconds, expected] : durations) {
        // The "./" in the path and the capital in "Tool" check that post canonicalizes the path
        // and normalizes the name before sending.
        Bus::post({URL("/Applications/./Tool.app", true)}, {"Tool"}, seconds, center, now);
    }
    // One message per post, in order; the received count proves the empty post sent nothing.
    std::unique_lock lock(inbox.mutex);
    // Holding inbox.mutex here blocks the handler only until wait_for releases it. Once the wait
    // returns, the lock is held again, so `received` cannot change during the checks below.
    ASSERT_TRUE(inbox.cv.wait_for(lock, testing::patience, [&] { return inbox.received.size() >= std::size(durations); }));
    // Exactly five messages: a sixth would mean that the empty post sent one.
    ASSERT_EQ(inbox.received.size(), std::size(durations));
    for (std::size_t i = 0; i < std::size(durations); ++i) {
        SCOPED_TRACE(durations[i].first);
        const auto& info = inbox.received[i].userInfo;
        EXPECT_EQ(info["paths"], Value(Value::Array{"/Applications/Tool.app"}));
        EXPECT_EQ(info["names"], Value(Value::Array{"tool"}));
        // The expiry travels as seconds since 1970, so it is compared as a double.
        EXPECT_DOUBLE_EQ(*info["expiresAt"].asNumber(), json::secondsSince1970(now + durations[i].second));
        // Decoding what post wrote gives the same lists back.
        EXPECT_EQ(Bus::decode(inbox.received[i], now),
                  (PelkoAgentSuppressionPayload{{"/Applications/Tool.app"}, {"tool"}, now + durations[i].second}));
    }
}

// Decoding is checked in a real second process, not only in the one that posted.
TEST(PelkoAgentSuppressionBusTest, AnotherProcessDecodesThePost) {
    testing::MacRoot root;
    // The decoding process is forked before this test starts any thread of its own; it sends back
    // what it decoded.
    const pid_t partner = ::fork();
    ASSERT_GE(partner, 0);
    // Child side: it decodes the first bus message and reports the result under "test.decoded".
    if (partner == 0) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<PelkoAgentSuppressionPayload> decoded;
        bool done = false;
        {
            platform::DistributedNotificationCenter center(notificationFolder);
            // Created before announcing, so the parent's "test.done" cannot arrive before the
            // child is listening for it.
            testing::AwaitedPost testDone(center, "test.done");
            center.addObserver(std::string(Bus::notificationName), nullptr, [&](const platform::Notification& n) {
                std::lock_guard lock(m);
                decoded = Bus::decode(n);
                cv.notify_all();
            });
            std::unique_lock lock(m);
            // Keeps posting "test.ready" until a decoded payload is in, because the parent may not
            // be listening yet when the first announcement goes out.
            testing::announceUntil(center, "test.ready", lock, cv, [&] { return decoded.has_value(); });
            // _exit, here and at the end, leaves without running gtest's teardown or exit handlers
            // inside the forked copy.
            if (!decoded) ::_exit(1);
            Value::Array names;
            for (const auto& name : decoded->normalizedAppNames) names.emplace_back(name);
            // Unlocked before posting, so the handler is never blocked on `m` while the center
            // sends.
            lock.unlock();
            center.post("test.decoded", Value(Value::Dictionary{
                                            {"names", Value(std::move(names))},
                                            {"paths", static_cast<std::int64_t>(decoded->canonicalPaths.size())},
                                            {"expiresAt", json::secondsSince1970(decoded->expiresAt)},
                                        }));
            // The child stays until the parent confirms that it has the answer, so its center is
            // not torn down while the reply may still be in transit.
            done = testDone.wait();  // the test has the answer
        }
        ::_exit(done ? 0 : 1);
    }

    platform::DistributedNotificationCenter center(notificationFolder);
    Inbox inbox;
    // An empty name is used so that one inbox collects the child's ready and decoded posts as well
    // as this process's own.
    center.addObserver("", nullptr, inbox.handler());
    ASSERT_TRUE(inbox.waitFor("test.ready")) << "the decoding process never announced itself";
    const auto postedAt = Clock::now();
    // 1000 seconds is cut to 120. ".app" normalizes to empty and is dropped. The other two names
    // become "my tool" and "foo.app", and decode sorts them.
    Bus::post({}, {" My Tool 2.APP ", ".app", "Foo.app 2"}, 1000, center, postedAt);

    const auto answer = inbox.waitFor("test.decoded");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->userInfo["names"], Value(Value::Array{"foo.app", "my tool"}));
    EXPECT_EQ(answer->userInfo["paths"].asInt64(), 0);
    // The expiry comes from the real clock, so a millisecond of slack covers the round trip
    // through seconds since 1970.
    EXPECT_NEAR(*answer->userInfo["expiresAt"].asNumber(), json::secondsSince1970(postedAt) + 120, 0.001);
    // This process's own posts reach it in order: once the last is in, so is every copy of the message.
    center.post("test.done");
    ASSERT_TRUE(inbox.waitFor("test.done"));
    EXPECT_EQ(inbox.count(Bus::notificationName), 1u) << "the message goes out once, to the distributed center";
    int status = 0;
    // Reaping the child confirms that it exited 0, which means it received "test.done" after
    // sending its answer.
    ASSERT_EQ(::waitpid(partner, &status, 0), partner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Threads still naming apps while the program ends find the name's pattern as it was.
TEST(PelkoAgentSuppressionBusDeathTest, AppsAreStillNamedWhileTheProgramEnds) {
    // The "fast" style forks the test process directly instead of starting it again.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(testing::exitWhileThreadsRun(2,
                                             [] {
                                                 // std::abort turns a wrong answer during shutdown
                                                 // into an abnormal exit, which ExitedWithCode(0)
                                                 // then rejects.
                                                 if (Bus::normalizedAppName("Tool 12") != "tool") std::abort();
                                             }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelko
