#include "helper/service/HelperRequests.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "helper/testclient/WireForm.hpp"
#include "models/PelkoHelperProtocol.hpp"
#include "models/PelkoIdentifiers.hpp"
#include "platform/xpc/XPCMessage.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::helper {
namespace {

using platform::XPCMessage;

// A client that shuts down its writing side after its last request, as many socket clients do
// while they wait for the answers, has every request answered: the helper's answer to each valid
// one, and the transport's failure answer to each the helper leaves unanswered (an unknown
// selector, an argument of the wrong type, one argument too many, a user ID beyond 32 bits).
TEST(HelperRequestsTest, AClientThatOnlyShutItsWritingSideHasEveryRequestAnswered) {
    testing::MacRoot root;
    PelkoHelper helper;
    platform::XPCListenerOptions options;
    options.serviceName = std::string(PelkoIdentifiers::helperMachService);
    options.shouldAccept = [](const platform::XPCPeer&) { return true; };
    auto listener = platform::XPCListener::listen(
        options, [&](const platform::XPCPeer& peer, const XPCMessage& request, platform::XPCReply reply) {
            serveHelperRequest(helper, peer, request, std::move(reply));
        });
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

}  // namespace
}  // namespace pelko::helper
