#include "helper/service/HelperRequests.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "helper/testclient/WireForm.hpp"
#include "models/PelkoHelperProtocol.hpp"
#include "models/PelkoIdentifiers.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/xpc/XPCMessage.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Patience.hpp"

namespace pelko::helper {
namespace {

using platform::XPCMessage;

/// The helper's listener options in the test root, accepting any peer.
platform::XPCListenerOptions anyPeer() {
    platform::XPCListenerOptions options;
    options.serviceName = std::string(PelkoIdentifiers::helperMachService);
    options.shouldAccept = [](const platform::XPCPeer&) { return true; };
    return options;
}

/// A listener that hands every request to `helper` as the helper's program does.
fs::Result<std::unique_ptr<platform::XPCListener>> serve(PelkoHelper& helper, platform::XPCListenerOptions options) {
    return platform::XPCListener::listen(
        std::move(options),
        [&helper](const platform::XPCPeer& peer, const XPCMessage& request, platform::XPCReply reply) {
            serveHelperRequest(helper, peer, request, std::move(reply));
        });
}

// A client that shuts down its writing side after its last request, as many socket clients do
// while they wait for the answers, has every request answered: the helper's answer to each valid
// one, and the transport's failure answer to each the helper leaves unanswered (an unknown
// selector, an argument of the wrong type, one argument too many, a user ID beyond 32 bits).
TEST(HelperRequestsTest, AClientThatOnlyShutItsWritingSideHasEveryRequestAnswered) {
    testing::MacRoot root;
    PelkoHelper helper;
    auto listener = serve(helper, anyPeer());
    ASSERT_TRUE(listener) << listener.error().description;

    const auto& ops = PelkoHelperProtocol::operations;
    const std::string path = "/Library/LaunchAgents/com.example.absent.plist";
    struct Case {
        const char* name;
        std::string selector;
        std::vector<platform::XPCValue> arguments;
        XPCMessage::Kind answer;
    };
    const std::vector<Case> cases = {
        {"information", std::string(ops[5].selector), {}, XPCMessage::Kind::reply},
        {"unknown selector", "formatVolumeAtPath:withReply:", {path}, XPCMessage::Kind::failure},
        {"wrong argument type", std::string(ops[1].selector), {std::int64_t{7}}, XPCMessage::Kind::failure},
        {"extra argument", std::string(ops[1].selector), {path, path}, XPCMessage::Kind::failure},
        {"33-bit user ID", std::string(ops[2].selector), {path, std::int64_t{1} << 32}, XPCMessage::Kind::failure},
        {"removal of nothing there", std::string(ops[1].selector), {path}, XPCMessage::Kind::reply},
    };
    const int sock = testclient::connectTo(root.hostPath(listener.value()->socketPath()));
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(testclient::awaitWord(sock));
    // Every request in one write, then the end of the writing side at once.
    std::string frames;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        frames += testclient::framed(
            *XPCMessage{XPCMessage::Kind::request, i + 1, cases[i].selector, cases[i].arguments}.encode());
    }
    ASSERT_EQ(::send(sock, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
    ASSERT_EQ(::shutdown(sock, SHUT_WR), 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto frame = testclient::readFrame(sock);
        ASSERT_TRUE(frame) << cases[i].name << ": the connection closed unanswered";
        const auto answer = XPCMessage::decode(*frame);
        ASSERT_TRUE(answer) << cases[i].name;
        EXPECT_EQ(answer->requestID, i + 1) << cases[i].name;
        EXPECT_EQ(answer->kind, cases[i].answer) << cases[i].name;
    }
    EXPECT_FALSE(testclient::readFrame(sock)) << "the helper closes once it has answered";
    ::close(sock);
}

// Holds the helper at one point of a request until the test lets it go on.
struct Stall {
    enum class At { peerCheck, homeLookup };
    explicit Stall(At where) : at(where) {}
    const At at;
    std::promise<void> reached;
    std::promise<void> goOn;
    std::atomic<bool> armed{true};

    void pass(At here) {
        if (here != at || !armed.exchange(false)) return;
        reached.set_value();
        // Only a guard against a hang: the test lets it go on at once.
        (void)goOn.get_future().wait_for(testing::patience);
    }
};

// The helper looks for its client once more just before it removes, trashes or boots out anything:
// a request whose client closed the connection while the helper still checked it (the peer checked
// again, the user's home looked up, which a network directory can make slow) has been reported as
// failed and is never begun; the same request of a client that stays is carried out.
TEST(HelperRequestsTest, AnActionItsClientGaveUpOnBeforeItBeganIsNeverCarriedOut) {
    const auto& ops = PelkoHelperProtocol::operations;
    const std::string item = "/Library/Application Support/Vendor";
    const std::string agent = "/Users/ann/Library/LaunchAgents/com.example.agent.plist";
    struct Case {
        const char* name;
        Stall::At stall;
        std::string selector;
        std::vector<platform::XPCValue> arguments;
        std::function<bool()> carriedOut;
    };
    const Case cases[] = {
        {"removal", Stall::At::peerCheck, std::string(ops[1].selector), {item}, [&] { return !fs::exists(item); }},
        {"trash",
         Stall::At::homeLookup,
         std::string(ops[2].selector),
         {item, std::int64_t{501}},
         [] { return fs::exists("/Users/ann/.Trash/Vendor/file"); }},
        {"boot-out",
         Stall::At::homeLookup,
         std::string(ops[0].selector),
         {std::string("gui/501"), agent},
         [] { return fs::exists("/launchctl.log"); }},
    };
    for (const auto& c : cases) {
        for (const bool clientStays : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (clientStays ? ", client stays" : ", client leaves"));
            testing::MacRoot root;
            root.createFile(item + "/file", "x");
            root.createFile(agent, "x");
            root.createTool("/bin/launchctl", "echo \"$@\" >> " + root.hostPath("/launchctl.log") + "\n");
            Stall stall(c.stall);
            PelkoHelper helper({
                .homeDirectory = [&](std::int32_t) -> std::optional<std::string> {
                    stall.pass(Stall::At::homeLookup);
                    return "/Users/ann";
                },
                .mountedVolume = [](const std::string&) { return std::optional<std::string>("/"); },
            });
            auto options = anyPeer();
            options.shouldServe = [&](const platform::XPCPeer&) {
                stall.pass(Stall::At::peerCheck);
                return true;
            };
            auto listener = serve(helper, std::move(options));
            ASSERT_TRUE(listener) << listener.error().description;
            const int sock = testclient::connectTo(root.hostPath(listener.value()->socketPath()));
            ASSERT_GE(sock, 0);
            ASSERT_TRUE(testclient::awaitWord(sock));
            ASSERT_TRUE(testclient::writeFrame(
                sock, *XPCMessage{XPCMessage::Kind::request, 1, c.selector, c.arguments}.encode()));
            ASSERT_EQ(stall.reached.get_future().wait_for(testing::patience), std::future_status::ready);
            if (!clientStays) ::close(sock);
            stall.goOn.set_value();
            if (clientStays) {
                const auto frame = testclient::readFrame(sock);
                ASSERT_TRUE(frame) << "the connection closed unanswered";
                const auto answer = XPCMessage::decode(*frame);
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->boolAt(0), true) << answer->stringAt(1).value_or("");
                ::close(sock);
            }
            // Its end waits for the helper's work on every connection.
            listener->reset();
            EXPECT_EQ(c.carriedOut(), clientStays);
        }
    }
}

}  // namespace
}  // namespace pelko::helper
