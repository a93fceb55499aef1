#include "system/management/HelperClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "models/PelkoIdentifiers.hpp"
#include "platform/codesign/CodeSigning.hpp"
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
constexpr auto patience = 30s;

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
    silent.answerHeld({true, std::string("1"), std::string("1"), std::monostate{}});
    // Replies come in order on the connection: once this one is in, the late one has been read.
    EXPECT_TRUE(client.helperInfo(10.0).success);
    EXPECT_EQ(calls, 1) << "the late reply changes nothing";
}

TEST(HelperClientTest, WaitingFormsGiveUpOnceAndSizeFormsDropTheConnection) {
    testing::MacRoot root;
    FakeHelper silent;
    HelperClient client(anyHelper());
    auto bool_ = client.removeItem("/Applications/Foo.app", 0.05);
    EXPECT_EQ(bool_, (HelperClient::BoolResult{false, "PelkoHelper isn\u2019t responding."}));
    // The helper's acceptance comes on its own time, not the caller's.
    EXPECT_TRUE(testing::eventually([&] { return silent.connections == 1; }));
    auto size = client.directorySize("/Users/ann", -1.0);
    EXPECT_EQ(size, (HelperClient::DirectorySizeResult{false, std::nullopt, "PelkoHelper isn\u2019t responding."}));
    auto allocated = client.directoryAllocatedSize("/Users/ann", {}, 0.0);
    EXPECT_EQ(allocated.message, "PelkoHelper isn\u2019t responding.");
    EXPECT_EQ(silent.connections, 2) << "the timed-out size request dropped the connection";
    silent.answerHeld({true, std::monostate{}});
}

TEST(HelperClientTest, CancellingTheCallerEndsOnlyTheSizeWaits) {
    testing::MacRoot root;
    FakeHelper silent;
    HelperClient client(anyHelper());
    auto token = platform::CancellationToken::make();
    std::promise<HelperClient::DirectorySizeResult> result;
    std::thread caller([&] {
        platform::ScopedCurrentCancellation scoped(token);
        result.set_value(client.directorySize("/Users/ann", 600.0));
    });
    while (silent.requests == 0) std::this_thread::yield();
    token.cancel();
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(patience), std::future_status::ready);
    caller.join();
    EXPECT_EQ(f.get(), (HelperClient::DirectorySizeResult{false, std::nullopt, "Command cancelled."}));

    // The boolean forms are not cut short: a cancelled caller still waits for its time limit.
    platform::ScopedCurrentCancellation scoped(token);
    EXPECT_EQ(client.removeItem("/Applications/Foo.app", 0.2).message, "PelkoHelper isn\u2019t responding.");
    EXPECT_EQ(silent.connections, 2) << "the cancelled size request dropped the connection";
}

// Each wait below is bounded by its caller's time limit alone; the bound of 1.2 s for a limit of
// 1 s is the one the client promises, with the slack a loaded machine needs to wake a waiter.
TEST(HelperClientTest, TimeLimitsHoldWhileEveryHelperSlotIsTaken) {
    testing::MacRoot root;
    FakeHelper busy(nullptr, 1);
    // The one slot is held by a request the helper keeps unanswered: every other client waits in
    // its backlog, unaccepted.
    HelperClient holder(anyHelper());
    holder.helperInfo(600.0, [](bool, auto, auto, auto) {});
    ASSERT_TRUE(testing::eventually([&] { return busy.requests == 1; }));

    HelperClient client(anyHelper());
    const auto within = [](auto&& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - start;
    };
    constexpr auto bound = 1200ms;
    std::vector<std::thread> callers;
    std::vector<std::chrono::steady_clock::duration> infoTimes(2);
    // Two callers of one client at once: neither waits for the other's connection.
    for (auto& time : infoTimes) {
        callers.emplace_back([&] {
            time = within([&] { EXPECT_EQ(client.helperInfo(1.0).message, "Helper info timeout"); });
        });
    }
    for (auto& c : callers) c.join();
    for (auto time : infoTimes) EXPECT_LT(time, bound);
    EXPECT_LT(within([&] {
                  EXPECT_EQ(client.removeItem("/Applications/Foo.app", 1.0).message, "PelkoHelper isn\u2019t responding.");
              }),
              bound);

    auto token = platform::CancellationToken::make();
    std::promise<HelperClient::DirectorySizeResult> result;
    const auto start = std::chrono::steady_clock::now();
    std::thread caller([&] {
        platform::ScopedCurrentCancellation scoped(token);
        result.set_value(client.directorySize("/Users/ann", 600.0));
    });
    std::this_thread::sleep_for(200ms);
    token.cancel();
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(patience), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    caller.join();
    EXPECT_EQ(f.get().message, "Command cancelled.");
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
