#include "system/management/HelperClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "models/PelkoIdentifiers.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/TestClock.hpp"
#include "platform/xpc/XPCListener.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"

namespace pelko {
namespace {

using namespace std::chrono_literals;
using platform::XPCMessage;
using platform::XPCPeer;
using platform::XPCReply;

constexpr const char* folder = "/var/run/pelko";
using testing::patience;

/// A stand-in helper in this process: answers from a script, or holds every request unanswered.
class FakeHelper {
public:
    using Script = std::function<void(const XPCMessage&, XPCReply)>;
    explicit FakeHelper(Script script = nullptr, std::size_t slots = 32) : script_(std::move(script)) {
        platform::XPCListenerOptions o;
        o.serviceName = std::string(PelkoIdentifiers::helperMachService);
        o.socketFolder = folder;
        o.maximumConnections = slots;
        o.shouldAccept = [this](const XPCPeer&) {
            ++connections;
            return true;
        };
        listener_ = std::move(*platform::XPCListener::listen(o, [this](const XPCPeer&, const XPCMessage& m, XPCReply r) {
            ++requests;
            if (script_) return script_(m, r);
            std::unique_lock lock(mutex_);
            if (!answer_) return held_.push_back(r);
            auto values = *answer_;
            lock.unlock();
            r.send(values);
        }));
    }
    /// Answers every held request now (late replies), and every later one at once.
    void answerHeld(std::vector<platform::XPCValue> values) {
        std::vector<XPCReply> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
            answer_ = values;
        }
        for (auto& r : held) r.send(values);
    }
    std::atomic<int> connections{0};
    std::atomic<int> requests{0};

private:
    Script script_;
    std::mutex mutex_;
    std::vector<XPCReply> held_;
    std::optional<std::vector<platform::XPCValue>> answer_;
    std::unique_ptr<platform::XPCListener> listener_;
};

HelperClientOptions anyHelper(std::shared_ptr<platform::Clock> clock = platform::Clock::steady()) {
    return {.socketFolder = folder, .serviceRequirement = [](const XPCPeer&) { return true; }, .clock = clock};
}

TEST(HelperClientTest, WithoutAHelperEveryFormAnswersUnavailableAtOnce) {
    testing::MacRoot root;
    HelperClient client(anyHelper());
    const std::optional<std::string> unavailable = "Helper connection unavailable";
    int calls = 0;
    auto status = [&](bool ok, std::optional<std::string> m) {
        ++calls;
        EXPECT_FALSE(ok);
        EXPECT_EQ(m, unavailable);
    };
    client.bootoutLaunchd("system", "com.example.x", status);
    client.removeItem("/Applications/Foo.app", status);
    client.trashItem("/Applications/Foo.app", 501, status);
    client.directorySize("/Users/ann", [&](bool ok, std::optional<SizeInfo> size, std::optional<std::string> m) {
        ++calls;
        EXPECT_FALSE(ok || size);
        EXPECT_EQ(m, unavailable);
    });
    client.directoryAllocatedSize("/Users/ann", {}, [&](bool ok, std::optional<std::int64_t> b, std::optional<std::string> m) {
        ++calls;
        EXPECT_FALSE(ok || b);
        EXPECT_EQ(m, unavailable);
    });
    client.helperInfo(0.5, [&](bool ok, auto v, auto b, std::optional<std::string> m) {
        ++calls;
        EXPECT_FALSE(ok || v || b);
        EXPECT_EQ(m, unavailable);
    });
    EXPECT_EQ(calls, 6) << "every completion ran before its call returned";
    EXPECT_EQ(client.removeItem("/Applications/Foo.app", 10.0), (HelperClient::BoolResult{false, unavailable}));
    EXPECT_EQ(client.directorySize("/Users/ann", 10.0), (HelperClient::DirectorySizeResult{false, std::nullopt, unavailable}));
    EXPECT_EQ(client.helperInfo().message, unavailable);
    EXPECT_FALSE(client.helperProxy());
}

TEST(HelperClientTest, RepliesAreMappedToTheCallersTypes) {
    testing::MacRoot root;
    FakeHelper helper([](const XPCMessage& m, XPCReply r) {
        if (m.selector == "directorySizeAtPath:withReply:") {
            if (m.stringAt(0) == "/Users/ann") return r.send({true, std::int64_t{4096}, std::int64_t{1000}, std::monostate{}});
            return r.send({false, std::int64_t{0}, std::int64_t{0}, std::string("Path not allowed")});
        }
        if (m.selector == "directoryAllocatedSizeAtPath:excludingNames:withReply:") {
            return r.send({true, std::int64_t(m.stringsAt(1)->size()), std::monostate{}});
        }
        if (m.selector == "trashItemAtPath:userID:withReply:") {
            return r.send({m.integerAt(1) == 501, std::monostate{}});
        }
        if (m.selector == "helperInfoWithReply:") {
            return r.send({true, std::string("1.3.0"), std::string("48"), std::monostate{}});
        }
    });
    HelperClient client(anyHelper());
    EXPECT_EQ(client.directorySize("/Users/ann", 10.0),
              (HelperClient::DirectorySizeResult{true, SizeInfo{4096, 1000}, std::nullopt}));
    EXPECT_EQ(client.directorySize("/private/etc", 10.0),
              (HelperClient::DirectorySizeResult{false, std::nullopt, "Path not allowed"}))
        << "a refusal carries no zero size";
    EXPECT_EQ(client.directoryAllocatedSize("/Users/ann", {"Caches", "Logs"}, 10.0),
              (HelperClient::AllocatedSizeResult{true, 2, std::nullopt}));
    EXPECT_EQ(client.trashItem("/Applications/Foo.app", 501, 10.0), (HelperClient::BoolResult{true, std::nullopt}));
    EXPECT_EQ(client.helperInfo(10.0), (HelperClient::HelperInfoResult{true, "1.3.0", "48", std::nullopt}));

    std::promise<std::optional<SizeInfo>> viaCompletion;
    client.directorySize("/Users/ann", [&](bool, std::optional<SizeInfo> s, auto) { viaCompletion.set_value(s); });
    auto f = viaCompletion.get_future();
    ASSERT_EQ(f.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(f.get(), (SizeInfo{4096, 1000}));
    EXPECT_EQ(helper.connections, 1) << "one cached connection serves every request";
}

TEST(HelperClientTest, HelperInfoTimesOutOnceAfterAtLeastATenthOfASecond) {
    testing::MacRoot root;
    FakeHelper silent;
    auto clock = std::make_shared<platform::TestClock>();
    HelperClient client(anyHelper(clock));
    std::atomic<int> calls{0};
    std::promise<std::optional<std::string>> answer;
    client.helperInfo(0, [&](bool ok, auto, auto, std::optional<std::string> m) {
        EXPECT_FALSE(ok);
        if (calls++ == 0) answer.set_value(m);
    });
    auto f = answer.get_future();
    clock->advance(99ms);
    EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "a time-out of 0 waits 0.1 s";
    clock->advance(1ms);
    ASSERT_EQ(f.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(f.get(), "Helper info timeout");
    // The late reply comes on the connection the time-out kept, and changes nothing; the next
    // request is answered on it.
    silent.answerHeld({true, std::string("1"), std::string("1"), std::monostate{}});
    EXPECT_TRUE(client.helperInfo(10.0).success);
    EXPECT_EQ(calls, 1) << "the late reply changes nothing";
}

/// A request the helper holds on the client's connection, asked in the completion form without a
/// time limit of its own: its completion comes only when the helper answers or the connection is
/// dropped.
class HeldRequest {
public:
    explicit HeldRequest(HelperClient& client) {
        client.helperInfo(600.0, [state = state_](bool, auto, auto, std::optional<std::string> message) {
            state->set_value(message.value_or(""));
        });
    }
    /// The held request's answer, once the connection is dropped (waiting up to `limit`).
    std::optional<std::string> failure(std::chrono::milliseconds limit = patience) {
        if (answer_.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return answer_.get();
    }

private:
    std::shared_ptr<std::promise<std::string>> state_ = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer_ = state_->get_future();
};

// Every waiting form answers once when its limit passes (a limit of 0 or below waits 0.1 s) and
// drops the connection it used: a request held on it fails as the connection goes.
TEST(HelperClientTest, WaitingFormsGiveUpOnceAndDropTheirConnection) {
    testing::MacRoot root;
    FakeHelper silent;
    HelperClient client(anyHelper());
    const std::string notResponding = "PelkoHelper isn\u2019t responding.";
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> giveUp;  ///< the answer's message
        std::string message;
    };
    const Case cases[] = {
        {"remove", [&] { return client.removeItem("/Applications/Foo.app", 0.05).message; }, notResponding},
        {"trash", [&] { return client.trashItem("/Applications/Foo.app", 501, -1.0).message; }, notResponding},
        {"boot-out", [&] { return client.bootoutLaunchd("system", "com.example.x", 0.0).message; }, notResponding},
        {"size", [&] { return client.directorySize("/Users/ann", -1.0).message; }, notResponding},
        {"allocated size", [&] { return client.directoryAllocatedSize("/Users/ann", {}, 0.0).message; }, notResponding},
    };
    for (const auto& c : cases) {
        HeldRequest held(client);
        EXPECT_EQ(c.giveUp(), c.message) << c.name;
        const auto failure = held.failure();
        ASSERT_TRUE(failure) << c.name << ": the connection was kept";
        EXPECT_NE(failure->find("invalidated"), std::string::npos) << c.name << ": " << *failure;
    }
    silent.answerHeld({true, std::monostate{}});
}

// The information asks for nothing to be done: its time limit answers the caller and leaves the
// connection as it is, with what else waits on it.
TEST(HelperClientTest, AnInformationRequestThatTimesOutKeepsItsConnection) {
    testing::MacRoot root;
    FakeHelper silent;
    HelperClient client(anyHelper());
    HeldRequest held(client);
    EXPECT_EQ(client.helperInfo(0.05).message, "Helper info timeout");
    silent.answerHeld({true, std::string("1"), std::string("1"), std::monostate{}});
    EXPECT_EQ(held.failure(), "") << "the request held on the connection is answered";
    EXPECT_TRUE(client.helperInfo(10.0).success);
    EXPECT_EQ(silent.connections, 1) << "one connection throughout";
}

/// How many threads this process runs now.
int threadCount() {
    const auto status = fs::readHostFile("/proc/self/status").valueOr("");
    const auto at = status.find("\nThreads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

// A client's end leaves nothing of it running, though its information request still has a time
// limit far off: the request is answered once, as failed with the connection, and the
// connection's thread and the client's timers end with it.
TEST(HelperClientTest, NothingOfAClientRunsOnAfterItsEnd) {
    testing::MacRoot root;
    FakeHelper silent;
    const int before = threadCount();
    std::optional<HeldRequest> held;
    {
        HelperClient client(anyHelper());
        held.emplace(client);
        ASSERT_TRUE(testing::eventually([&] { return silent.requests == 1; }));
    }
    const auto failure = held->failure(0ms);
    ASSERT_TRUE(failure) << "the client's end answers its request";
    EXPECT_NE(failure->find("invalidated"), std::string::npos);
    // The helper's thread for the connection ends once it sees the connection closed.
    EXPECT_TRUE(testing::eventually([&] { return threadCount() == before; }, patience))
        << threadCount() << " threads, " << before << " before the client";
}

// The helper holds one request of the client's, so the next on that connection waits unread
// behind it; the client gives up on that one. Once the helper is free, it never carries it out:
// the connection was dropped, and the helper serves nothing read after its client closed it.
TEST(HelperClientTest, ARequestGivenUpOnWhileTheHelperHoldsItIsNeverCarriedOut) {
    testing::MacRoot root;
    std::mutex mutex;
    std::vector<std::string> carriedOut;
    std::promise<void> holding;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> asked{0};
    std::optional<FakeHelper> helper;
    helper.emplace([&](const XPCMessage& m, XPCReply r) {
        if (m.selector == "helperInfoWithReply:") {
            if (asked++ == 0) {
                holding.set_value();
                released.wait();
            }
            return r.send({true, std::string("1"), std::string("1"), std::monostate{}});
        }
        std::lock_guard lock(mutex);
        carriedOut.push_back(m.selector + " " + m.stringAt(0).value_or(""));
        r.send({true, std::monostate{}});
    });
    HelperClient client(anyHelper());
    client.helperInfo(600.0, [](bool, auto, auto, auto) {});
    ASSERT_EQ(holding.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_EQ(client.removeItem("/Library/LaunchAgents/com.example.x.plist", 0.2).message, "PelkoHelper isn\u2019t responding.");
    release.set_value();
    // Served in order on a connection: once this is answered, a request left behind it on the same
    // connection would have been carried out.
    EXPECT_TRUE(client.helperInfo(10.0).success);
    helper.reset();  // every connection of the helper has ended
    std::lock_guard lock(mutex);
    EXPECT_EQ(carriedOut, std::vector<std::string>{});
}

TEST(HelperClientTest, CancellingTheCallerEndsOnlyTheSizeWaits) {
    testing::MacRoot root;
    FakeHelper silent;
    HelperClient client(anyHelper());
    HeldRequest held(client);
    auto token = platform::CancellationToken::make();
    std::promise<HelperClient::DirectorySizeResult> result;
    std::thread caller([&] {
        platform::ScopedCurrentCancellation scoped(token);
        result.set_value(client.directorySize("/Users/ann", 600.0));
    });
    while (silent.requests < 2) std::this_thread::yield();
    token.cancel();
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(patience), std::future_status::ready);
    caller.join();
    EXPECT_EQ(f.get(), (HelperClient::DirectorySizeResult{false, std::nullopt, "Command cancelled."}));
    EXPECT_TRUE(held.failure()) << "the cancelled size request dropped the connection";

    // The boolean forms are not cut short: a cancelled caller still waits for its time limit.
    platform::ScopedCurrentCancellation scoped(token);
    EXPECT_EQ(client.removeItem("/Applications/Foo.app", 0.2).message, "PelkoHelper isn\u2019t responding.");
}

// Each wait below is bounded by its caller's time limit alone, on the client's clock (a test clock
// here, so the machine's speed plays no part): a call that waits for the busy helper waits for its
// limit and ends when the limit comes, and a cancelled one ends while the clock stands still.
TEST(HelperClientTest, TimeLimitsHoldWhileEveryHelperSlotIsTaken) {
    testing::MacRoot root;
    FakeHelper busy(nullptr, 1);
    // The one slot is held by a request the helper keeps unanswered: every other client waits in
    // its backlog, unaccepted.
    HelperClient holder(anyHelper());
    holder.helperInfo(600.0, [](bool, auto, auto, auto) {});
    ASSERT_TRUE(testing::eventually([&] { return busy.requests == 1; }));

    const auto clock = std::make_shared<platform::TestClock>();
    HelperClient client(anyHelper(clock));
    // Ends every wait of a call that fails, so that the test fails rather than hangs.
    const auto release = [&] { clock->advance(std::chrono::hours(2)); };
    const auto waitOnTheClock = [&](std::size_t threads) {
        EXPECT_TRUE(testing::eventually([&] { return clock->sleeperCount() >= threads; })) << "nothing waits for its limit";
    };
    // Once `waiting` threads wait on the clock, which has not moved since the calls began, sees
    // that the earliest of their waits ends at the callers' limit of one second, moves the clock
    // there and sees the calls end.
    const auto endAtTheLimit = [&](std::vector<std::future<void>>& calls, std::size_t waiting) {
        waitOnTheClock(waiting);
        const auto next = clock->nextWaiterDeadline();
        EXPECT_EQ(next ? std::chrono::duration_cast<std::chrono::milliseconds>(*next - clock->now()) : -1ms, 1s)
            << "the calls wait for another time than their limit";
        clock->advance(1s);
        for (auto& call : calls) {
            if (call.wait_for(patience) == std::future_status::ready) continue;
            ADD_FAILURE() << "outlasted its limit";
            release();
        }
    };
    // Two callers of one client at once: neither waits for the other's connection. Each waits for
    // its answer, which its timer on the client's queue gives at the limit.
    std::vector<std::future<void>> infos;
    for (int caller = 0; caller < 2; ++caller) {
        infos.push_back(std::async(std::launch::async, [&] {
            // Each is answered once, by its own time limit, on the connection they share.
            EXPECT_EQ(client.helperInfo(1.0).message, "Helper info timeout");
        }));
    }
    // The two callers and the client's queue, whose timers wait for the limit.
    endAtTheLimit(infos, 3);
    std::vector<std::future<void>> removal;
    removal.push_back(std::async(std::launch::async, [&] {
        EXPECT_EQ(client.removeItem("/Applications/Foo.app", 1.0).message, "PelkoHelper isn\u2019t responding.");
    }));
    endAtTheLimit(removal, 1);

    auto token = platform::CancellationToken::make();
    const auto start = clock->now();
    auto sized = std::async(std::launch::async, [&] {
        platform::ScopedCurrentCancellation scoped(token);
        return client.directorySize("/Users/ann", 600.0);
    });
    waitOnTheClock(1);
    token.cancel();
    if (sized.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "the cancellation left the call waiting";
        release();
    }
    EXPECT_EQ(clock->now() - start, 0s);
    EXPECT_EQ(sized.get().message, "Command cancelled.");
    EXPECT_EQ(busy.requests, 1) << "nothing of the waiting client reached the helper";
}

TEST(HelperClientTest, TransportErrorsEndTheAllocatedSizeAndInfoFormsAtOnce) {
    testing::MacRoot root;
    platform::XPCListenerOptions o;
    o.serviceName = std::string(PelkoIdentifiers::helperMachService);
    o.socketFolder = folder;
    o.shouldAccept = [](const XPCPeer&) { return false; };
    auto refusing = platform::XPCListener::listen(o, [](const XPCPeer&, const XPCMessage&, XPCReply) {});
    ASSERT_TRUE(refusing);
    HelperClient client(anyHelper());
    auto allocated = client.directoryAllocatedSize("/Users/ann", {}, 600.0);
    EXPECT_FALSE(allocated.success);
    EXPECT_NE(allocated.message.value_or("").find("interrupted"), std::string::npos) << allocated.message.value_or("");
    client.invalidateConnection();
    auto info = client.helperInfo(600.0);
    EXPECT_FALSE(info.success);
    EXPECT_NE(info.message.value_or("").find("interrupted"), std::string::npos) << info.message.value_or("");
}

TEST(HelperClientTest, OnlyARootHelperSignedAsTheHelperIsGenuine) {
    platform::RecordingCodeSigning signing;
    platform::SigningInformation genuine;
    genuine.identifier = std::string(PelkoIdentifiers::helperIdentifier);
    genuine.teamIdentifier = std::string(PelkoIdentifiers::teamIdentifier);
    genuine.anchorTrusted = true;
    struct Case {
        const char* name;
        uid_t uid;
        std::function<void(platform::SigningInformation&)> change;
        bool genuine;
    };
    const Case cases[] = {
        {"the helper", 0, [](auto&) {}, true},
        {"not root", 501, [](auto&) {}, false},
        {"another identifier", 0, [](auto& i) { i.identifier = "pelkoctl"; }, false},
        {"another team", 0, [](auto& i) { i.teamIdentifier = "OTHERTEAM1"; }, false},
        {"another anchor", 0, [](auto& i) { i.anchorTrusted = false; }, false},
    };
    pid_t pid = 100;
    for (const auto& c : cases) {
        auto info = genuine;
        c.change(info);
        signing.setGuestCode(++pid, info);
        XPCPeer peer;
        peer.pid = pid;
        peer.uid = c.uid;
        EXPECT_EQ(isGenuineHelper(peer, signing), c.genuine) << c.name;
    }
    XPCPeer unsigned_;
    unsigned_.pid = 99999;
    unsigned_.uid = 0;
    EXPECT_FALSE(isGenuineHelper(unsigned_, signing));
}

}  // namespace
}  // namespace pelko
