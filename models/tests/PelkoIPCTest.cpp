/*
 * Checks the cross-process messaging model. It pins the exact notification names, user-info keys
 * and launch arguments, tests the parsers for launch arguments, and tests how received busy-state
 * notifications are validated. It shows that each post reaches the in-process center before the
 * distributed one. A forked second process shows that busy states posted elsewhere arrive only
 * through the distributed center, with their lifetime rule already applied by the poster. It also
 * round-trips the agent's menu-bar settings through their shared defaults domain, with each test
 * working inside its own testing::MacRoot.
 */
#include "models/PelkoAgentMenuBarSettings.hpp"
#include "models/PelkoIPC.hpp"
#include "platform/json/DateCoding.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Patience.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace pelko {
namespace {

using namespace std::chrono_literals;
using plist::Value;
using Args = std::vector<std::string>;
using Clock = std::chrono::system_clock;

// The main application posts and observes these names and keys too.
TEST(PelkoIPCTest, NamesAndKeysAreExact) {
    const std::pair<std::string_view, const char*> cases[] = {
        {PelkoIPC::openAppInspectorArgument, "--pelko-open-app-inspector"},
        {PelkoIPC::openQuarantineDropArgument, "--pelko-open-quarantine-drop"},
        {PelkoIPC::openAppInspectorNotification, "io.munvo.pelko.openAppInspector"},
        {PelkoIPC::openQuarantineDropNotification, "io.munvo.pelko.openQuarantineDrop"},
        {PelkoIPC::quarantineDidChangeNotification, "io.munvo.pelko.quarantineDidChange"},
        {PelkoIPC::busyStateNotification, "io.munvo.pelko.busyState"},
        {PelkoIPC::storageWatcherFlushRequestNotification, "io.munvo.pelko.storageWatcherFlushRequest"},
        {PelkoIPC::storageWatcherFlushRequestIDKey, "requestID"},
        {PelkoIPC::storageWatcherExpectedSessionIDKey, "watcherSessionID"},
        {PelkoIPC::openAppInspectorBundlePathKey, "bundlePath"},
        {PelkoIPC::droppedPathsKey, "paths"},
        {PelkoIPC::busyStateActiveKey, "active"},
        {PelkoIPC::busyStateSourceKey, "source"},
        {PelkoIPC::busyStateExpiresAtKey, "expiresAt"},
        {PelkoAgentMenuBarSettings::defaultsSuiteName, "io.munvo.pelko.shared"},
        {PelkoAgentMenuBarSettings::hiddenDefaultsKey, "PelkoAgent.MenuBar.Hidden"},
        {PelkoAgentMenuBarSettings::coloredIconDefaultsKey, "PelkoAgent.MenuBar.ColoredIcon"},
        {PelkoAgentMenuBarSettings::didChangeNotification, "io.munvo.pelko.agentMenuBarSettingsChanged"},
    };
    // Comparing a string_view with a const char* compares the text, not the pointers.
    for (const auto& [value, text] : cases) EXPECT_EQ(value, text);
    // This is the lifetime in seconds that a busy state falls back to, which appears below as now
    // + 15s.
    EXPECT_EQ(PelkoIPC::busyStateDefaultTTL, 15.0);
}

TEST(PelkoIPCTest, LaunchArgumentParsers) {
    struct Case {
        Args arguments;
        std::optional<std::string> bundlePath;
        Args dropPaths;
    };
    // The inspector path is the argument right after the first inspector flag, even when it is
    // empty or looks like a flag; a flag at the end gives nullopt. Drop paths run from the first
    // drop flag up to the next argument that begins with "--pelko-". Empty and other dashed
    // arguments are kept, and a repeated drop flag ends the list rather than restarting it. Flags
    // must match exactly, so "--pelko-open-quarantine-drop-x" is ignored.
    const Case cases[] = {
        {{"/prog"}, std::nullopt, {}},
        {{"/prog", "--pelko-open-app-inspector"}, std::nullopt, {}},
        {{"/prog", "--pelko-open-app-inspector", "/A.app", "--pelko-open-app-inspector", "/B.app"}, "/A.app", {}},
        {{"/prog", "--pelko-open-app-inspector", "--other"}, "--other", {}},
        {{"/prog", "--pelko-open-app-inspector", ""}, "", {}},
        {{"/prog", "--pelko-open-quarantine-drop", "a", "", "b", "--pelko-open-app-inspector", "c"}, "c", {"a", "", "b"}},
        {{"/prog", "--pelko-open-quarantine-drop"}, std::nullopt, {}},
        {{"/prog", "--pelko-open-quarantine-drop", "a", "--pelko-open-quarantine-drop", "b"}, std::nullopt, {"a"}},
        {{"/prog", "--pelko-open-quarantine-drop", "a", "--other", "-", "--pelko-x"}, std::nullopt, {"a", "--other", "-"}},
        {{"/prog", "--pelko-open-quarantine-drop-x", "a"}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::string trace;
        // Brackets make empty arguments visible in the trace.
        for (const auto& a : c.arguments) trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        EXPECT_EQ(PelkoIPC::extractOpenAppInspectorBundlePath(c.arguments), c.bundlePath);
        EXPECT_EQ(PelkoIPC::extractOpenQuarantineDropPaths(c.arguments), c.dropPaths);
    }
}

TEST(PelkoIPCTest, ReceivedBusyStatesAreValidated) {
    // A fixed now makes the fallback expiry, now + 15s, exact to compare.
    const Clock::time_point now = Clock::time_point{} + 1'700'000'000s;
    const auto at = [](double seconds) { return *json::dateFromSecondsSince1970(seconds); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* label;
        Value userInfo;
        std::optional<PelkoIPC::BusyState> expected;
    };
    // A null Value leaves its key out, so the cases can model missing keys.
    const auto info = [](Value active, Value source, Value expiresAt) {
        Value::Dictionary d;
        if (!active.isNull()) d.emplace_back("active", active);
        if (!source.isNull()) d.emplace_back("source", source);
        if (!expiresAt.isNull()) d.emplace_back("expiresAt", expiresAt);
        return Value(std::move(d));
    };
    // active is true only for true or a nonzero number; text, NaN, zero or a missing flag read as
    // false. A finite expiresAt is taken as seconds since 1970, even when long past. A missing,
    // textual, NaN or infinite expiry becomes now + 15s. A source that is empty, not a string or
    // missing rejects the whole state, as does user info that is not a dictionary.
    const Case cases[] = {
        {"complete", info(true, "scan", 1'700'000'005.5), PelkoIPC::BusyState{true, "scan", at(1'700'000'005.5)}},
        {"inactive", info(false, "scan", 1.0), PelkoIPC::BusyState{false, "scan", at(1.0)}},
        {"number as flag", info(std::int64_t{1}, "scan", std::int64_t{1'700'000'001}),
         PelkoIPC::BusyState{true, "scan", at(1'700'000'001)}},
        {"zero as flag", info(0.0, "scan", 5.0), PelkoIPC::BusyState{false, "scan", at(5.0)}},
        {"text flag", info("yes", "scan", 5.0), PelkoIPC::BusyState{false, "scan", at(5.0)}},
        {"NaN flag", info(nan, "scan", 5.0), PelkoIPC::BusyState{false, "scan", at(5.0)}},
        {"no flag", info(Value(), "scan", 5.0), PelkoIPC::BusyState{false, "scan", at(5.0)}},
        {"no expiry", info(true, "scan", Value()), PelkoIPC::BusyState{true, "scan", now + 15s}},
        {"text expiry", info(true, "scan", "soon"), PelkoIPC::BusyState{true, "scan", now + 15s}},
        {"NaN expiry", info(true, "scan", nan), PelkoIPC::BusyState{true, "scan", now + 15s}},
        {"infinite expiry", info(true, "scan", inf), PelkoIPC::BusyState{true, "scan", now + 15s}},
        {"empty source", info(true, "", 5.0), std::nullopt},
        {"number source", info(true, std::int64_t{7}, 5.0), std::nullopt},
        {"no source", info(true, Value(), 5.0), std::nullopt},
        {"no user info", Value(), std::nullopt},
        {"user info not a dictionary", Value(Value::Array{"scan"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The notification is built from the busy-state name and the case's user info, with now
        // supplying the fallback expiry.
        const auto state = PelkoIPC::readBusyState({std::string(PelkoIPC::busyStateNotification), c.userInfo}, now);
        EXPECT_EQ(state, c.expected);
    }
    // A wrong notification name rejects even a valid payload.
    EXPECT_FALSE(PelkoIPC::readBusyState({"io.munvo.pelko.other", info(true, "scan", 5.0)}, now));
}

/// Deliveries from the local center (synchronous) and the distributed one (its receiving thread).
struct Inbox {
    struct Entry {
        bool distributed;
        platform::Notification notification;
    };
    // Guards entries and distributedBeforeLocal, because distributed deliveries arrive on another
    // thread.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Entry> entries;
    /// How many distributed copies of a name had arrived when its local copy was delivered.
    std::vector<std::size_t> distributedBeforeLocal;

    // The count is taken before the entry is pushed, so it records how many distributed copies of
    // the name came before this local one.
    void add(bool distributed, const platform::Notification& n) {
        std::lock_guard lock(mutex);
        if (!distributed) distributedBeforeLocal.push_back(countLocked(true, n.name));
        entries.push_back({distributed, n});
        cv.notify_all();
    }
    // The caller must already hold mutex.
    std::size_t countLocked(bool distributed, std::string_view name) const {
        std::size_t n = 0;
        for (const auto& e : entries) n += (e.distributed == distributed && e.notification.name == name) ? 1 : 0;
        return n;
    }
    // Returns copies in arrival order, so callers can index them after the lock is released.
    std::vector<platform::Notification> received(bool distributed, std::string_view name) {
        std::lock_guard lock(mutex);
        std::vector<platform::Notification> out;
        for (const auto& e : entries) {
            if (e.distributed == distributed && e.notification.name == name) out.push_back(e.notification);
        }
        return out;
    }
    // Returns false if the patience interval runs out. The predicate is rechecked on each
    // notify_all and on spurious wakeups.
    bool waitForDistributed(std::string_view name, std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, testing::patience, [&] { return countLocked(true, name) >= count; });
    }
};

// One test for every post through the default centers: the distributed default center is bound
// to the folder of the first root it sees in a process.
TEST(PelkoIPCTest, PostsReachTheLocalCenterFirstThenEveryProcess) {
    testing::MacRoot root;
    const Clock::time_point now = Clock::time_point{} + 1'700'000'000s;
    // This pipe is a go signal: the child blocks on it until the parent has its observers in
    // place.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // The second process is forked before this one starts any thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // If the pipe closes before a byte arrives, the child exits with status 2, which fails the
    // exit check below. _exit skips the inherited test framework's exit handlers.
    if (child == 0) {
        ::close(go[1]);
        char c = 0;
        if (::read(go[0], &c, 1) != 1) ::_exit(2);
        // A busy state with an empty source is expected to produce no delivery.
        PelkoIPC::postBusyState(true, "", 15, now);
        // A TTL of 0, -5 or NaN posts an inactive state, which the parent expects to expire at now
        // + 1s. A TTL of 15 posts an active state expiring at now + 15s.
        for (double ttl : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 15.0}) {
            PelkoIPC::postBusyState(ttl > 0, "other", ttl, now);
        }
        ::_exit(0);
    }
    ::close(go[0]);

    // inbox is declared before observation, so it is destroyed after observation has removed both
    // observers.
    Inbox inbox;
    auto& local = platform::NotificationCenter::defaultCenter();
    auto& distributed = platform::DistributedNotificationCenter::defaultCenter();
    // The destructor removes both observers even when an ASSERT returns early.
    struct Observation {
        platform::NotificationCenter& local;
        platform::DistributedNotificationCenter& distributed;
        platform::ObserverToken localToken, distributedToken;
        ~Observation() {
            local.removeObserver(localToken);
            distributed.removeObserver(distributedToken);
        }
    } observation{local, distributed,
                  local.addObserver("", nullptr, [&](const platform::Notification& n) { inbox.add(false, n); }),
                  distributed.addObserver("", nullptr, [&](const platform::Notification& n) { inbox.add(true, n); })};
    // The streamed description is evaluated only when the assertion fails, which is when
    // setupError is set.
    ASSERT_FALSE(distributed.setupError()) << distributed.setupError()->description;

    PelkoIPC::postOpenAppInspector("/Applications/Foo.app");
    // With every path empty, this post sends nothing; the next post sends only "x".
    PelkoIPC::postOpenQuarantineDrop({"", ""});
    PelkoIPC::postOpenQuarantineDrop({"", "x"});
    // An empty source means this busy state is never delivered, locally or remotely.
    PelkoIPC::postBusyState(true, "", 15, now);
    PelkoAgentMenuBarSettings::postDidChange();
    PelkoIPC::postQuarantineDidChange();  // last: its arrival means the earlier posts have arrived

    // Waiting on the distributed copy is enough, because local delivery happens synchronously
    // during the post.
    ASSERT_TRUE(inbox.waitForDistributed(PelkoIPC::quarantineDidChangeNotification, 1));
    for (bool viaDistributed : {false, true}) {
        SCOPED_TRACE(viaDistributed ? "distributed" : "local");
        const auto inspector = inbox.received(viaDistributed, PelkoIPC::openAppInspectorNotification);
        ASSERT_EQ(inspector.size(), 1u);
        EXPECT_EQ(inspector[0].userInfo, Value(Value::Dictionary{{"bundlePath", "/Applications/Foo.app"}}));
        const auto drops = inbox.received(viaDistributed, PelkoIPC::openQuarantineDropNotification);
        ASSERT_EQ(drops.size(), 1u) << "a drop of empty paths posts nothing";
        EXPECT_EQ(drops[0].userInfo, Value(Value::Dictionary{{"paths", Value(Value::Array{"x"})}}));
        // No busy state arrives here from this process, because its only busy post had an empty
        // source.
        EXPECT_TRUE(inbox.received(viaDistributed, PelkoIPC::busyStateNotification).empty());
        const auto changed = inbox.received(viaDistributed, PelkoAgentMenuBarSettings::didChangeNotification);
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_TRUE(changed[0].userInfo.isNull());
        EXPECT_TRUE(inbox.received(viaDistributed, PelkoIPC::quarantineDidChangeNotification)[0].userInfo.isNull());
    }
    {
        // The distributed thread may still add entries, so the inbox is read under its lock.
        std::lock_guard lock(inbox.mutex);
        // There are four local deliveries: inspector, drop, settings change and quarantine change.
        // Each must have found no distributed copy of its name already present.
        EXPECT_EQ(inbox.distributedBeforeLocal, std::vector<std::size_t>(4, 0)) << "local delivery comes first";
    }

    // The other process's busy states, with the lifetime rule applied by the poster.
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    // The child makes five busy posts, but only four arrive, because the empty-source post
    // produces nothing.
    ASSERT_TRUE(inbox.waitForDistributed(PelkoIPC::busyStateNotification, 4));
    const auto busy = inbox.received(true, PelkoIPC::busyStateNotification);
    ASSERT_EQ(busy.size(), 4u);
    const std::pair<bool, Clock::time_point> expected[] = {
        {false, now + 1s}, {false, now + 1s}, {false, now + 1s}, {true, now + 15s}};
    for (std::size_t i = 0; i < busy.size(); ++i) {
        SCOPED_TRACE(i);
        // On the wire, expiresAt is a real number of seconds since 1970.
        EXPECT_EQ(busy[i].userInfo["expiresAt"].asReal(), json::secondsSince1970(expected[i].second));
        const auto state = PelkoIPC::readBusyState(busy[i], now);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->source, "other");
        EXPECT_EQ(state->active, expected[i].first);
        EXPECT_EQ(state->expiresAt, expected[i].second);
    }
    int status = 0;
    // Reaps the child and checks that it exited with status 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's posts reached only its own local center, never this process's local center.
    EXPECT_TRUE(inbox.received(false, PelkoIPC::busyStateNotification).empty()) << "the other process's local center";
}

TEST(PelkoAgentMenuBarSettingsTest, ReadsDefaultsForMissingOrWrongValuesAndRoundTrips) {
    testing::MacRoot root;
    auto defaults = PelkoAgentMenuBarSettings::defaults();
    EXPECT_EQ(defaults.domain(), "io.munvo.pelko.shared");
    // With nothing stored, the settings read as not hidden and using color.
    EXPECT_EQ(PelkoAgentMenuBarSettings::read(defaults), (PelkoAgentMenuBarSettings{false, true}));

    EXPECT_TRUE(defaults.set(PelkoAgentMenuBarSettings::hiddenDefaultsKey, "yes"));
    EXPECT_TRUE(defaults.set(PelkoAgentMenuBarSettings::coloredIconDefaultsKey, "no"));
    // String values under the keys are ignored in favour of the same defaults.
    EXPECT_EQ(PelkoAgentMenuBarSettings::read(defaults), (PelkoAgentMenuBarSettings{false, true}));

    PelkoAgentMenuBarSettings::write({.isHidden = true, .usesColor = false}, defaults);
    EXPECT_EQ(PelkoAgentMenuBarSettings::read(PelkoAgentMenuBarSettings::defaults()),
              (PelkoAgentMenuBarSettings{true, false}))
        << "a fresh object sees the stored values";
    // write stores the flags as plist booleans.
    EXPECT_EQ(defaults.object(PelkoAgentMenuBarSettings::hiddenDefaultsKey).type(), plist::Type::boolean);
}

}  // namespace
}  // namespace pelko
