#include "platform/xpc/XPCConnection.hpp"
#include "platform/xpc/XPCListener.hpp"
#include "platform/xpc/XPCMessage.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/FileSystem.hpp"
#include "platform/xpc/detail/Socket.hpp"
#include "testing/BusyCores.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"
#include "testing/PidsCgroup.hpp"
#include "testing/QuietThreads.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* service = "io.example.echo";
constexpr const char* folder = "/var/run/pelko-test";

/// Long enough for a loaded machine; a passing test never waits it out.
using testing::patience;

XPCListenerOptions listenerOptions(std::function<bool(const XPCPeer&)> accept = [](const XPCPeer&) { return true; }) {
    return {.serviceName = service, .socketFolder = folder, .shouldAccept = std::move(accept)};
}

XPCConnectionOptions connectionOptions() { return {.serviceName = service, .socketFolder = folder}; }

/// A client that speaks the wire form itself: connected, nothing read or written yet.
int rawClient() {
    auto folderFd = xpc_detail::openServiceFolder(folder, false);
    if (!folderFd) return -1;
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = xpc_detail::addressIn(*folderFd, std::string(service) + ".sock");
    const int rc = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(*folderFd);
    if (rc != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

/// Whether the service said the raw client may speak (waiting up to `limit`); the client then
/// answers as a client does.
bool mayspeak(int sock, std::chrono::milliseconds limit = patience) {
    std::string word;
    if (xpc_detail::readFrame(sock, word, xpc_detail::maySpeakSize, nullptr, std::chrono::steady_clock::now() + limit) !=
        xpc_detail::ReadOutcome::frame) {
        return false;
    }
    const auto value = xpc_detail::spokenValue(word);
    return value && xpc_detail::writeFrame(sock, *value);
}

std::string requestFrame(std::uint64_t id, std::string argument) {
    return *XPCMessage{XPCMessage::Kind::request, id, "echo", {std::move(argument)}}.encode();
}

/// Whether the service said the raw client may speak; the client then asks to be held, so its
/// connection holds its place busy (a silent one makes room for a connection of its user that came
/// to wait after it).
bool holdsItsPlace(int sock) { return mayspeak(sock) && xpc_detail::writeFrame(sock, requestFrame(1, "hold")); }

/// A handler that answers each request with its first text, except "hold", which it leaves
/// unanswered for as long as the service lasts.
XPCListener::RequestHandler holdingEcho() {
    struct Held {
        std::mutex mutex;
        std::vector<XPCReply> replies;
    };
    return [held = std::make_shared<Held>()](const XPCPeer&, const XPCMessage& request, XPCReply reply) {
        const auto text = request.stringAt(0).value_or("");
        if (text != "hold") return reply.send({text});
        std::lock_guard lock(held->mutex);
        held->replies.push_back(std::move(reply));
    };
}

/// A service listening in a process of its own (forked, so made before this process starts threads
/// of its own where it can), until the caller ends it; -1 when it could not listen. With
/// `descriptors`, the process may have no more than that many open.
pid_t serviceInItsOwnProcess(XPCListener::RequestHandler handler, XPCListenerOptions options = listenerOptions(),
                             std::optional<rlim_t> descriptors = std::nullopt) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(ready[0]);
        const rlimit limit{descriptors.value_or(0), descriptors.value_or(0)};
        if (descriptors && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
        auto listener = XPCListener::listen(std::move(options), std::move(handler));
        char byte = listener ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        ::pause();  // until the test ends it
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool listening = server > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
    if (!listening && server > 0) {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
    }
    return listening ? server : -1;
}

/// Raw clients of another user, in a process of that user: each connects at once, answers the
/// service's word as a client does, asks to be held (see holdingEcho) and holds its connection
/// until this goes; one the service closes before its word counts as refused.
class ClientsOfUser {
public:
    ClientsOfUser(uid_t uid, int count) {
        int report[2];
        EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(testing::unprivilegedGid) != 0 || ::setuid(uid) != 0) ::_exit(1);
            std::vector<pollfd> fds;
            for (int i = 0; i < count; ++i) fds.push_back({rawClient(), POLLIN, 0});
            const char connected = 'c';
            (void)!::write(report[1], &connected, 1);
            for (;;) {
                if (::poll(fds.data(), fds.size(), -1) < 0) continue;
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (fds[i].revents == 0 || fds[i].fd < 0) continue;
                    const char told = holdsItsPlace(fds[i].fd) ? 'y' : 'n';
                    (void)!::write(report[1], &told, 1);
                    fds[i].fd = -fds[i].fd - 1;  // told once: no longer watched, still held
                }
            }
        }
        ::close(report[1]);
        report_ = report[0];
    }
    ~ClientsOfUser() { end(); }
    ClientsOfUser(const ClientsOfUser&) = delete;
    ClientsOfUser& operator=(const ClientsOfUser&) = delete;

    /// How many have been told they may speak, waiting up to `limit` for at least `atLeast`.
    int spoken(int atLeast, std::chrono::milliseconds limit = patience) {
        readReports(limit, [&] { return spoken_ >= atLeast; });
        return spoken_;
    }

    /// How many the service has closed before its word, waiting up to `limit` for at least
    /// `atLeast`.
    int refused(int atLeast, std::chrono::milliseconds limit = patience) {
        readReports(limit, [&] { return refused_ >= atLeast; });
        return refused_;
    }

    /// Whether all have connected (the service's backlog holds them, or it took them).
    bool connected() {
        readReports(patience, [&] { return connected_; });
        return connected_;
    }

    /// Ends the process: its connections close. (Killed: a process forked later holds its pipe.)
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(report_);
        pid_ = -1;
    }

private:
    void readReports(std::chrono::milliseconds limit, const std::function<bool()>& enough) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!enough()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{report_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char report = 0;
            if (::read(report_, &report, 1) != 1) break;
            connected_ = connected_ || report == 'c';
            spoken_ += report == 'y';
            refused_ += report == 'n';
        }
    }

    pid_t pid_ = -1;
    int report_ = -1;
    int spoken_ = 0;
    int refused_ = 0;
    bool connected_ = false;
};

/// A handler that answers each request with its first text.
void echo(const XPCPeer&, const XPCMessage& request, XPCReply reply) { reply.send({request.stringAt(0).value_or("")}); }

/// Three raw clients, connected in order; the first two have been told they may speak.
std::array<int, 3> threeClients() {
    const std::array<int, 3> clients{rawClient(), rawClient(), rawClient()};
    for (int c : clients) EXPECT_GE(c, 0);
    EXPECT_TRUE(mayspeak(clients[0]));
    EXPECT_TRUE(mayspeak(clients[1]));
    return clients;
}

/// The outcome of one request: the reply or the error, whichever handler ran.
struct Outcome {
    std::optional<XPCMessage> reply;
    std::optional<Error> error;
    int calls = 0;
};

/// Sends and waits for the one answer; counts every handler call. Its state outlives it, so a
/// connection released later may still call a handler.
class Exchange {
public:
    void send(XPCConnection& c, std::string selector, std::vector<XPCValue> args) {
        c.send(
            std::move(selector), std::move(args),
            [state = state_](const XPCMessage& m) { state->finish([&](Outcome& o) { o.reply = m; }); },
            [state = state_](const Error& e) { state->finish([&](Outcome& o) { o.error = e; }); });
    }
    std::optional<Outcome> wait() {
        if (future_.wait_for(patience) != std::future_status::ready) return std::nullopt;
        auto outcome = future_.get();
        outcome.calls = state_->calls.load();
        return outcome;
    }
    int calls() const { return state_->calls; }

private:
    struct State {
        std::promise<Outcome> promise;
        std::atomic<int> calls{0};
        template <class F>
        void finish(F set) {
            if (calls.fetch_add(1) > 0) return;
            Outcome o;
            set(o);
            promise.set_value(std::move(o));
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::future<Outcome> future_ = state_->promise.get_future();
};

/// Counts a connection's interruptions and lets a test wait for the first. Its state outlives it,
/// so an interruption that comes late still finds it.
class Interruptions {
public:
    explicit Interruptions(XPCConnection& c) {
        c.setInterruptionHandler([state = state_] {
            if (state->count++ == 0) state->first.set_value();
        });
    }
    /// Whether the first interruption has come, waiting up to `limit` for it.
    bool firstWithin(std::chrono::milliseconds limit) const { return first_.wait_for(limit) == std::future_status::ready; }
    int count() const { return state_->count; }

private:
    struct State {
        std::promise<void> first;
        std::atomic<int> count{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_future<void> first_ = state_->first.get_future().share();
};

TEST(XPCMessageTest, RoundTripsEveryValueType) {
    XPCMessage m{XPCMessage::Kind::reply, 0xfedcba9876543210ull, "trashItemAtPath:userID:withReply:",
                 {std::monostate{}, true, false, std::int64_t{-42}, std::string("/Applications/Foo.app"),
                  std::vector<std::string>{"Caches", "", "Logs"}}};
    auto payload = m.encode();
    ASSERT_TRUE(payload);
    auto back = XPCMessage::decode(*payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    EXPECT_TRUE(back->isNullAt(0));
    EXPECT_EQ(back->integerAt(3), -42);
    EXPECT_FALSE(back->stringAt(3)) << "typed access refuses another type";
    EXPECT_FALSE(back->boolAt(9)) << "typed access refuses a missing index";
}

TEST(XPCMessageTest, DecodingRefusesMalformedPayloads) {
    auto good = *XPCMessage{XPCMessage::Kind::request, 7, "s", {true, std::string("x")}}.encode();
    struct Case {
        const char* name;
        std::string payload;
    };
    std::string badKind = good;
    badKind[0] = 9;
    std::string badBool = good;
    badBool[good.size() - 7] = 2;  // the bool's byte, before the string's tag, length and "x"
    std::string badTag = good;
    badTag[good.size() - 6] = 17;
    const Case cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() - 1)},
        {"trailing byte", good + "!"},
        {"unknown kind", badKind},
        {"bool neither 0 nor 1", badBool},
        {"unknown value tag", badTag},
        {"count larger than the payload", std::string("\x01", 1) + std::string(8, '\0') + std::string("\0\0\0\0", 4) +
                                              std::string("\xff\xff\xff\xff", 4)},
    };
    ASSERT_TRUE(XPCMessage::decode(good));
    for (const auto& c : cases) EXPECT_FALSE(XPCMessage::decode(c.payload)) << c.name;
}

// A thread the machine runs late may look only after a frame's deadline: what had arrived by then
// is still read, and only what had not counts as too late.
TEST(XPCFrameTest, AReaderThatComesAfterTheDeadlineTakesWhatHadArrived) {
    struct Case {
        const char* name;
        std::size_t bytesArrived;  ///< of the frame's 4-byte length and 5-byte payload
        xpc_detail::ReadOutcome expected;
    };
    const Case cases[] = {
        {"the whole frame", 9, xpc_detail::ReadOutcome::frame},
        {"half of it", 6, xpc_detail::ReadOutcome::timedOut},
        {"nothing", 0, xpc_detail::ReadOutcome::timedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const std::string frame = std::string("\0\0\0\5", 4) + "hello";
        ASSERT_EQ(::write(pair[1], frame.data(), c.bytesArrived), ssize_t(c.bytesArrived));
        std::string payload;
        EXPECT_EQ(xpc_detail::readFrame(pair[0], payload, 64, nullptr, std::chrono::steady_clock::now() - 1s),
                  c.expected);
        if (c.expected == xpc_detail::ReadOutcome::frame) {
            EXPECT_EQ(payload, "hello");
        }
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST(XPCTransportTest, ListenerAndClientInTwoProcessesExchangeARequestAndItsReply) {
    testing::MacRoot root;
    const pid_t server = serviceInItsOwnProcess([](const XPCPeer& peer, const XPCMessage& request, XPCReply reply) {
        auto path = request.stringAt(0).value_or("?");
        reply.send({true, std::int64_t{peer.pid}, std::int64_t{peer.uid}, "seen " + path, std::monostate{}});
    });
    ASSERT_GT(server, 0) << "the service could not listen";

    auto connection = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(connection) << connection.error().description;
    Exchange exchange;
    exchange.send(**connection, "removeItemAtPath:withReply:", {std::string("/Library/LaunchAgents/x.plist")});
    auto outcome = exchange.wait();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->reply) << outcome->error->description;
    EXPECT_EQ(outcome->reply->selector, "removeItemAtPath:withReply:");
    EXPECT_EQ(outcome->reply->boolAt(0), true);
    EXPECT_EQ(outcome->reply->integerAt(1), ::getpid()) << "the service learns the peer's pid from the kernel";
    EXPECT_EQ(outcome->reply->integerAt(2), ::getuid());
    EXPECT_EQ(outcome->reply->stringAt(3), "seen /Library/LaunchAgents/x.plist");
    EXPECT_TRUE(outcome->reply->isNullAt(4));
    EXPECT_EQ(outcome->calls, 1);

    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
}

TEST(XPCTransportTest, ServiceSeesAnUnprivilegedPeerAsItsOwnUser) {
    testing::MacRoot root({.traversable = true});
    std::promise<XPCPeer> seen;
    std::atomic<bool> once{false};
    auto listener = XPCListener::listen(listenerOptions([&](const XPCPeer& peer) {
                                            if (!once.exchange(true)) seen.set_value(peer);
                                            return true;
                                        }),
                                        [](const XPCPeer&, const XPCMessage&, XPCReply reply) { reply.send({true}); });
    ASSERT_TRUE(listener) << listener.error().description;
    pid_t parent = ::getpid();
    // The child of this threaded process speaks the wire form itself rather than start threads.
    testing::runUnprivileged([] {
        int sock = rawClient();
        ASSERT_GE(sock, 0);
        ASSERT_TRUE(mayspeak(sock));
        ASSERT_TRUE(xpc_detail::writeFrame(sock, *XPCMessage{XPCMessage::Kind::request, 1, "helperInfoWithReply:", {}}.encode()));
        std::string payload;
        ASSERT_EQ(xpc_detail::readFrame(sock, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::frame);
        auto reply = XPCMessage::decode(payload);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, XPCMessage::Kind::reply);
        EXPECT_EQ(reply->requestID, 1u);
        EXPECT_EQ(reply->boolAt(0), true);
        ::close(sock);
    });
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    auto peer = future.get();
    if (::getuid() == 0) {
        EXPECT_EQ(peer.uid, testing::unprivilegedUid);
    }
    EXPECT_NE(peer.pid, parent) << "the peer is the child process";
    EXPECT_GE(peer.pidfdValue(), 0);
}

TEST(XPCTransportTest, RefusedPeerGetsNoReplyAndItsRequestRunsNothing) {
    testing::MacRoot root;
    std::atomic<int> handled{0};
    auto listener = XPCListener::listen(listenerOptions([](const XPCPeer&) { return false; }),
                                        [&](const XPCPeer&, const XPCMessage&, XPCReply reply) {
                                            ++handled;
                                            reply.send({true});
                                        });
    ASSERT_TRUE(listener);
    auto connection = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(connection) << "the refusal comes after the connect";
    Exchange exchange;
    exchange.send(**connection, "removeItemAtPath:withReply:", {std::string("/Applications/Foo.app")});
    auto outcome = exchange.wait();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->reply);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, xpcConnectionInterrupted);
    // A client that speaks without being told it may is not heard either. Its frame may find the
    // connection closed already; either way the stream ends unanswered.
    int raw = rawClient();
    ASSERT_GE(raw, 0);
    (void)xpc_detail::writeFrame(raw, requestFrame(1, "/Applications/Foo.app"));
    std::string payload;
    EXPECT_EQ(xpc_detail::readFrame(raw, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::endOfStream);
    ::close(raw);
    EXPECT_EQ(handled, 0);
}

TEST(XPCTransportTest, MalformedFrameClosesOnlyThatConnection) {
    testing::MacRoot root;
    auto listener = XPCListener::listen(listenerOptions(), echo);
    ASSERT_TRUE(listener);
    auto good = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(good);

    // A raw client that sends a frame whose payload is no message.
    int raw = rawClient();
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(mayspeak(raw));
    ASSERT_TRUE(xpc_detail::writeFrame(raw, "not a message"));
    char byte;
    EXPECT_EQ(::recv(raw, &byte, 1, 0), 0) << "the service closes the malformed connection";
    ::close(raw);

    Exchange exchange;
    exchange.send(**good, "echo", {std::string("still here")});
    auto outcome = exchange.wait();
    ASSERT_TRUE(outcome && outcome->reply);
    EXPECT_EQ(outcome->reply->stringAt(0), "still here");
}

TEST(XPCTransportTest, PendingRequestFailsOnceWhenTheConnectionIsInvalidated) {
    testing::MacRoot root;
    std::promise<void> received;
    std::optional<XPCReply> held;  // kept unanswered until the listener goes
    auto listener = XPCListener::listen(listenerOptions(), [&](const XPCPeer&, const XPCMessage&, XPCReply reply) {
        held = reply;
        received.set_value();
    });
    ASSERT_TRUE(listener);
    auto connection = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(connection);
    std::atomic<int> invalidations{0};
    (*connection)->setInvalidationHandler([&] { ++invalidations; });
    Exchange exchange;
    exchange.send(**connection, "helperInfoWithReply:", {});
    ASSERT_EQ(received.get_future().wait_for(patience), std::future_status::ready);

    (*connection)->invalidate();
    auto outcome = exchange.wait();
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_EQ(outcome->error->code, xpcConnectionInvalid);
    EXPECT_EQ(invalidations, 1);

    // A late reply and a second invalidation change nothing; new requests fail at once.
    held->send({true});
    (*connection)->invalidate();
    EXPECT_EQ(invalidations, 1);
    Exchange after;
    after.send(**connection, "helperInfoWithReply:", {});
    EXPECT_EQ(after.calls(), 1) << "a request on an invalidated connection fails before send returns";
    EXPECT_EQ(exchange.calls(), 1);
    listener->reset();
}

// A handler may invalidate its own connection while another thread invalidates it too and waits
// for the connection's thread to end: the handler, on that thread, waits for nobody, and both
// invalidations return.
TEST(XPCConnectionDeathTest, AHandlerInvalidatingItsConnectionAsAnotherThreadWaitsForItReturns) {
    GTEST_FLAG_SET(death_test_style, "fast");
    testing::MacRoot root;
    EXPECT_EXIT(
        {
            auto listener = XPCListener::listen(listenerOptions(), echo);
            auto connection = XPCConnection::connect(connectionOptions());
            if (!listener || !connection) std::_Exit(2);
            std::thread other;
            std::promise<void> returned;
            (*connection)->send(
                "echo", {std::string("x")},
                [&](const XPCMessage&) {
                    other = std::thread([&] { (*connection)->invalidate(); });
                    while (!(*connection)->isInvalidated()) std::this_thread::yield();
                    // Asleep from here on only in its wait for this thread.
                    testing::waitForQuietThreads();
                    (*connection)->invalidate();
                    returned.set_value();
                },
                [](const Error&) {});
            if (returned.get_future().wait_for(patience) != std::future_status::ready) std::_Exit(1);
            other.join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(XPCTransportTest, RequestTheServiceLeavesUnansweredFailsInsteadOfHanging) {
    testing::MacRoot root;
    auto listener = XPCListener::listen(listenerOptions(), [](const XPCPeer&, const XPCMessage&, XPCReply) {});
    ASSERT_TRUE(listener);
    auto connection = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(connection);
    Exchange exchange;
    exchange.send(**connection, "helperInfoWithReply:", {});
    auto outcome = exchange.wait();
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_EQ(outcome->error->code, xpcConnectionInvalid);
}

TEST(XPCTransportTest, ServiceThatGoesAwayInterruptsAndTheNextRequestReconnects) {
    testing::MacRoot root;
    auto handler = [](const XPCPeer&, const XPCMessage&, XPCReply reply) { reply.send({true}); };
    auto listener = XPCListener::listen(listenerOptions(), handler);
    ASSERT_TRUE(listener);
    auto connection = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(connection);
    Interruptions interruptions(**connection);
    listener->reset();
    ASSERT_TRUE(interruptions.firstWithin(patience));

    auto again = XPCListener::listen(listenerOptions(), handler);
    ASSERT_TRUE(again);
    Exchange exchange;
    exchange.send(**connection, "helperInfoWithReply:", {});
    auto outcome = exchange.wait();
    ASSERT_TRUE(outcome && outcome->reply) << "the connection opens a new socket after an interruption";
    EXPECT_EQ(interruptions.count(), 1);
    (*connection)->invalidate();
}

TEST(XPCTransportTest, NoServiceMeansNoConnection) {
    testing::MacRoot root;
    struct Case {
        const char* name;
        std::function<void()> setUp;
        int errorNumber;
    };
    const Case cases[] = {
        {"no service folder", [] {}, ENOENT},
        {"no socket", [] { ASSERT_TRUE(fs::createDirectory(folder, {.mode = 0755})); }, ENOENT},
        {"a socket nobody listens on",
         [] {
             // A listener that went away without removing its socket leaves one that refuses.
             auto fd = xpc_detail::openServiceFolder(folder, true);
             ASSERT_TRUE(fd);
             int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             auto addr = xpc_detail::addressIn(*fd, std::string(service) + ".sock");
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(s);
             ::close(*fd);
         },
         ECONNREFUSED},
        {"a folder others can write", [] { ASSERT_TRUE(fs::setPermissions(folder, 0777)); }, EPERM},
    };
    for (const auto& c : cases) {
        c.setUp();
        auto connection = XPCConnection::connect(connectionOptions());
        ASSERT_FALSE(connection) << c.name;
        EXPECT_EQ(connection.errorCode(), c.errorNumber) << c.name;
    }
    auto listener = XPCListener::listen(listenerOptions(), [](const XPCPeer&, const XPCMessage&, XPCReply) {});
    EXPECT_FALSE(listener) << "the listener refuses a folder others can write, too";
}

TEST(XPCTransportTest, ClientRefusesAServiceThatFailsItsRequirement) {
    testing::MacRoot root;
    auto listener = XPCListener::listen(listenerOptions(), [](const XPCPeer&, const XPCMessage&, XPCReply r) { r.send({}); });
    ASSERT_TRUE(listener);
    auto options = connectionOptions();
    std::optional<XPCPeer> asked;
    options.serviceRequirement = [&](const XPCPeer& peer) {
        asked = peer;
        return false;
    };
    auto connection = XPCConnection::connect(options);
    EXPECT_FALSE(connection);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->pid, ::getpid()) << "the service's process is asked about";
}

TEST(XPCTransportTest, NothingWrittenBeforeThePeerWasAcceptedIsServed) {
    testing::MacRoot root;
    std::promise<void> written;
    auto writtenFuture = written.get_future().share();
    std::mutex mutex;
    std::vector<std::string> served;
    // The check runs only once the early request is in the socket, as when a peer writes and then
    // becomes the code that is checked.
    auto listener = XPCListener::listen(listenerOptions([writtenFuture](const XPCPeer&) {
                                            return writtenFuture.wait_for(patience) == std::future_status::ready;
                                        }),
                                        [&](const XPCPeer&, const XPCMessage& request, XPCReply reply) {
                                            std::lock_guard lock(mutex);
                                            served.push_back(request.stringAt(0).value_or(""));
                                            reply.send({true});
                                        });
    ASSERT_TRUE(listener);
    int raw = rawClient();
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(xpc_detail::writeFrame(raw, requestFrame(1, "early")));
    written.set_value();
    ASSERT_TRUE(mayspeak(raw));
    ASSERT_TRUE(xpc_detail::writeFrame(raw, requestFrame(2, "after the word")));
    std::string payload;
    ASSERT_EQ(xpc_detail::readFrame(raw, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::frame);
    EXPECT_EQ(XPCMessage::decode(payload)->requestID, 2u);
    ::close(raw);
    std::lock_guard lock(mutex);
    EXPECT_EQ(served, std::vector<std::string>{"after the word"});
}

TEST(XPCTransportTest, AFrameWrittenByAnotherProcessClosesTheConnectionUnserved) {
    testing::MacRoot root;
    std::atomic<int> handled{0};
    auto listener = XPCListener::listen(listenerOptions(), [&](const XPCPeer&, const XPCMessage&, XPCReply reply) {
        ++handled;
        reply.send({true});
    });
    ASSERT_TRUE(listener);
    int raw = rawClient();
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(mayspeak(raw));
    // A child that shares the accepted peer's socket writes in its name.
    const std::string frame = requestFrame(1, "from the child");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(xpc_detail::writeFrame(raw, frame) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string payload;
    EXPECT_EQ(xpc_detail::readFrame(raw, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::endOfStream);
    ::close(raw);
    EXPECT_EQ(handled, 0);
}

TEST(XPCTransportTest, AnIdleConnectionClosesOnlyWhenNoRequestIsBeingServedAndTheClientConnectsAgain) {
    testing::MacRoot root;
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> requests{0};
    auto options = listenerOptions();
    options.idleLimit = std::chrono::milliseconds(100);
    auto listener = XPCListener::listen(options, [&](const XPCPeer&, const XPCMessage& request, XPCReply reply) {
        if (requests++ == 0) {
            // The first request is long: far beyond the idle limit.
            started.set_value();
            released.wait();
        }
        reply.send({request.stringAt(0).value_or("")});
    });
    ASSERT_TRUE(listener);
    auto connection = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(connection);
    // Later connections close when idle too: only the first close is awaited.
    Interruptions idleCloses(**connection);

    Exchange slow;
    slow.send(**connection, "echo", {std::string("slow")});
    ASSERT_EQ(started.get_future().wait_for(patience), std::future_status::ready);
    // Many idle limits pass while the request is served: the connection stays.
    EXPECT_FALSE(idleCloses.firstWithin(std::chrono::milliseconds(500)));
    release.set_value();
    auto outcome = slow.wait();
    ASSERT_TRUE(outcome && outcome->reply);
    EXPECT_EQ(outcome->reply->stringAt(0), "slow");

    // Then, with nothing to serve, it is closed, and the next request connects again.
    ASSERT_TRUE(idleCloses.firstWithin(patience));
    Exchange again;
    again.send(**connection, "echo", {std::string("again")});
    outcome = again.wait();
    ASSERT_TRUE(outcome && outcome->reply);
    EXPECT_EQ(outcome->reply->stringAt(0), "again");
    (*connection)->invalidate();
}

TEST(XPCTransportTest, ConnectionsBeyondTheBoundWaitUntilOneEnds) {
    testing::MacRoot root;
    auto options = listenerOptions();
    options.maximumConnections = 2;
    auto listener = XPCListener::listen(options, [](const XPCPeer&, const XPCMessage&, XPCReply reply) { reply.send({}); });
    ASSERT_TRUE(listener);
    const auto [first, second, third] = threeClients();
    pollfd waiting{third, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 200), 0) << "the third is not served while two are";
    ::close(first);
    EXPECT_TRUE(mayspeak(third)) << "it is, once one has ended";
    ::close(second);
    ::close(third);
}

// The helper closes idle connections; a request written as it does must still be served once. The
// test sends each request when the connection has been idle for about the idle limit, to land on
// both sides of the close, many times; the listener counts what it serves.
TEST(XPCTransportTest, ARequestCrossingAnIdleCloseIsServedExactlyOnce) {
    testing::MacRoot root;
    std::mutex mutex;
    std::map<std::string, int> served;
    auto options = listenerOptions();
    options.idleLimit = std::chrono::milliseconds(4);
    auto listener = XPCListener::listen(options, [&](const XPCPeer&, const XPCMessage& request, XPCReply reply) {
        const auto name = request.stringAt(0).value_or("");
        {
            std::lock_guard lock(mutex);
            ++served[name];
        }
        reply.send({name});
    });
    ASSERT_TRUE(listener);
    auto connection = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(connection);
    Interruptions closes(**connection);
    constexpr int requests = 300;
    for (int i = 0; i < requests; ++i) {
        // From just before to just after the idle limit, in steps of 0.1 ms.
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + (i % 20) * 100));
        Exchange exchange;
        exchange.send(**connection, "echo", {std::to_string(i)});
        auto outcome = exchange.wait();
        ASSERT_TRUE(outcome) << "request " << i << " was never answered";
        ASSERT_TRUE(outcome->reply) << "request " << i << ": " << outcome->error->description;
        EXPECT_EQ(outcome->reply->stringAt(0), std::to_string(i));
        EXPECT_EQ(outcome->calls, 1);
    }
    (*connection)->invalidate();
    listener->reset();
    EXPECT_GT(closes.count(), 10) << "the connection was closed as idle again and again";
    std::lock_guard lock(mutex);
    ASSERT_EQ(served.size(), static_cast<std::size_t>(requests));
    for (const auto& [name, count] : served) EXPECT_EQ(count, 1) << "request " << name;
}

// Peers that stop reading replies, or send their frames a byte at a time, are closed once the write
// or frame limit passes, so a client that behaves is served soon after, every slot taken before.
// The bound of 2 s on its answer is the one promised, far above the limits set here.
TEST(XPCTransportTest, PeersThatNeverReadOrTrickleLoseTheirSlotsInTime) {
    testing::MacRoot root;
    auto options = listenerOptions();
    options.maximumConnections = 32;
    options.writeLimit = std::chrono::milliseconds(300);
    options.frameLimit = std::chrono::milliseconds(300);
    // Each reply is more than a socket holds unread.
    const std::string large(600 * 1024, 'x');
    auto listener = XPCListener::listen(options, [&](const XPCPeer&, const XPCMessage& request, XPCReply reply) {
        reply.send({request.stringAt(0) == "large" ? large : std::string("small")});
    });
    ASSERT_TRUE(listener);
    std::vector<int> stalling;
    for (int i = 0; i < 32; ++i) {
        int raw = rawClient();
        ASSERT_GE(raw, 0);
        ASSERT_TRUE(mayspeak(raw));
        if (i % 2 == 0) {
            ASSERT_TRUE(xpc_detail::writeFrame(raw, requestFrame(1, "large")));  // and never read
        } else {
            const char first = 0;
            ASSERT_EQ(::send(raw, &first, 1, MSG_NOSIGNAL), 1);  // a frame begun, never ended
        }
        stalling.push_back(raw);
    }
    const auto start = std::chrono::steady_clock::now();
    auto connection = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(connection);
    Exchange exchange;
    exchange.send(**connection, "echo", {std::string("small")});
    auto outcome = exchange.wait();
    ASSERT_TRUE(outcome && outcome->reply);
    EXPECT_EQ(outcome->reply->stringAt(0), "small");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    for (int raw : stalling) {
        // Each stalled connection is closed by the service; what it had sent is left unread.
        EXPECT_TRUE(testing::eventually([raw] {
            pollfd p{raw, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
        }));
        ::close(raw);
    }
    (*connection)->invalidate();
}

// A user's connections beyond its share wait, unchecked, and are taken in the order they came as
// its connections end; another user meanwhile has its own share.
TEST(XPCTransportTest, AUsersConnectionsBeyondItsShareWaitTheirTurnInOrder) {
    testing::MacRoot root({.traversable = true});
    auto options = listenerOptions();
    options.maximumConnectionsPerUser = 2;
    auto listener = XPCListener::listen(options, holdingEcho());
    ASSERT_TRUE(listener);
    const auto [first, second, third] = threeClients();
    for (const int held : {first, second}) ASSERT_TRUE(xpc_detail::writeFrame(held, requestFrame(1, "hold")));
    const int fourth = rawClient();
    ASSERT_GE(fourth, 0);
    pollfd waiting[2] = {{third, POLLIN, 0}, {fourth, POLLIN, 0}};
    EXPECT_EQ(::poll(waiting, 2, 200), 0) << "the third and the fourth wait, neither told nor closed";
    testing::runUnprivileged([] {
        int other = rawClient();
        ASSERT_GE(other, 0);
        EXPECT_TRUE(mayspeak(other));
        ::close(other);
    });
    ::close(first);
    // One that comes as that place is freed goes behind those already waiting.
    const int fifth = rawClient();
    ASSERT_GE(fifth, 0);
    EXPECT_TRUE(holdsItsPlace(third)) << "the first in line is taken as a connection of its user ends";
    pollfd next[2] = {{fourth, POLLIN, 0}, {fifth, POLLIN, 0}};
    EXPECT_EQ(::poll(next, 2, 200), 0) << "the next wait on";
    ::close(second);
    EXPECT_TRUE(holdsItsPlace(fourth));
    EXPECT_EQ(::poll(&next[1], 1, 200), 0) << "the last to come waits on";
    ::close(third);
    EXPECT_TRUE(mayspeak(fifth));
    ::close(fourth);
    ::close(fifth);
}

/// Returns once the listener has taken every connection made before (and woken the connections
/// of their users that it may close): another user's connection, which comes after them, is told it
/// may speak only then. The test's root must be traversable.
void untilTheListenerHasTakenThoseBefore() {
    testing::runUnprivileged([] {
        const int other = rawClient();
        ASSERT_GE(other, 0);
        EXPECT_TRUE(mayspeak(other));
        ::close(other);
    });
}

/// The echo service, each user holding at most `share` of its connections; none when it could not
/// listen.
std::unique_ptr<XPCListener> echoWithShare(std::size_t share) {
    auto options = listenerOptions();
    options.maximumConnectionsPerUser = share;
    auto listener = XPCListener::listen(options, echo);
    return listener ? std::move(*listener) : nullptr;
}

// A connection that has had its requests answered makes room for one of its user's that waits: it
// is closed with the last word, and its client sends its next request on a new connection, which
// waits its turn in turn.
TEST(XPCTransportTest, AnIdleConnectionMakesRoomForOneOfItsUserThatWaits) {
    testing::MacRoot root;
    const auto listener = echoWithShare(1);
    ASSERT_TRUE(listener);
    auto connection = XPCConnection::connect(connectionOptions());
    ASSERT_TRUE(connection);
    Interruptions closes(**connection);
    Exchange first;
    first.send(**connection, "echo", {std::string("first")});
    auto outcome = first.wait();
    ASSERT_TRUE(outcome && outcome->reply);

    const int waiting = rawClient();
    EXPECT_TRUE(mayspeak(waiting)) << "the idle connection made room";
    EXPECT_TRUE(closes.firstWithin(patience));

    Exchange second;
    second.send(**connection, "echo", {std::string("second")});
    ::close(waiting);
    outcome = second.wait();
    ASSERT_TRUE(outcome && outcome->reply) << outcome->error->description;
    EXPECT_EQ(outcome->reply->stringAt(0), "second");
    EXPECT_EQ(outcome->calls, 1);
    (*connection)->invalidate();
}

// A client sends its first request as soon as it has answered the word: a connection that
// answered before one of its user's came to wait, and is silent since, holds its place for nothing,
// and makes room for it as an idle one does once it has had a while to speak. The waiting one's
// halfway point and the idle limit lie beyond the test's patience, so nothing else makes room
// before the test gives up.
TEST(XPCTransportTest, AConnectionSilentSinceBeforeOneOfItsUserCameMakesRoomForIt) {
    testing::MacRoot root;
    auto options = listenerOptions();
    options.maximumConnectionsPerUser = 1;
    // The while it is given is the frame limit, the lesser of that and a quarter of this.
    options.waitLimit = 4 * patience;
    options.idleLimit = 4 * patience;
    auto listener = XPCListener::listen(options, echo);
    ASSERT_TRUE(listener);
    const int silent = rawClient();
    ASSERT_TRUE(mayspeak(silent));
    // Its connection's thread has taken the answer once it rests again: the next comes after it.
    testing::waitForQuietThreads();

    const int waiting = rawClient();
    ASSERT_TRUE(mayspeak(waiting)) << "the silent connection made room";
    std::string said;
    EXPECT_EQ(xpc_detail::readFrame(silent, said, 64, nullptr, std::chrono::steady_clock::now() + patience),
              xpc_detail::ReadOutcome::frame);
    EXPECT_EQ(said, xpc_detail::lastWord) << "closed with the last word";
    ::close(silent);
    ::close(waiting);
}

// A connection that came before one of its user's, and so answered the word after that one
// came, has had time to speak once that one has waited half its limit: the waiting one then counts
// as come anew, and the silent one makes room for it before it would be closed unserved.
TEST(XPCTransportTest, ASilentConnectionThatCameFirstMakesRoomHalfwayToTheLimitOfTheNext) {
    testing::MacRoot root;
    auto options = listenerOptions();
    options.maximumConnectionsPerUser = 1;
    auto listener = XPCListener::listen(options, holdingEcho());
    ASSERT_TRUE(listener);
    const int holder = rawClient();
    ASSERT_TRUE(holdsItsPlace(holder));
    const int silent = rawClient();
    const int waiting = rawClient();
    ::close(holder);
    ASSERT_TRUE(mayspeak(silent)) << "the first in line is taken";
    EXPECT_TRUE(mayspeak(waiting)) << "the silent one made room";
    std::string said;
    EXPECT_EQ(xpc_detail::readFrame(silent, said, 64, nullptr, std::chrono::steady_clock::now() + patience),
              xpc_detail::ReadOutcome::frame);
    EXPECT_EQ(said, xpc_detail::lastWord);
    ::close(silent);
    ::close(waiting);
}

// A client sends its first request as soon as it has answered the word, but a busy machine may
// hold it back between the two: one of its user's that comes to wait meanwhile does not close it
// before it has had a while to send it.
TEST(XPCTransportTest, AClientHeldBackBetweenItsAnswerAndItsFirstRequestKeepsItsPlace) {
    testing::MacRoot root({.traversable = true});
    auto options = listenerOptions();
    options.maximumConnectionsPerUser = 1;
    // The while it is given is longer than any machine holds a client back.
    options.frameLimit = patience;
    options.waitLimit = 4 * patience;
    auto listener = XPCListener::listen(options, echo);
    ASSERT_TRUE(listener);
    const int answered = rawClient();
    ASSERT_TRUE(mayspeak(answered));
    // Its connection's thread has taken the answer once it rests again.
    testing::waitForQuietThreads();
    const int waiting = rawClient();
    ASSERT_GE(waiting, 0);
    untilTheListenerHasTakenThoseBefore();
    testing::waitForQuietThreads();
    ASSERT_TRUE(xpc_detail::writeFrame(answered, requestFrame(1, "late")));
    std::string said;
    ASSERT_EQ(xpc_detail::readFrame(answered, said, XPCMessage::maxSize, nullptr, std::chrono::steady_clock::now() + patience),
              xpc_detail::ReadOutcome::frame);
    const auto reply = XPCMessage::decode(said);
    ASSERT_TRUE(reply) << "closed with: " << said;
    EXPECT_EQ(reply->stringAt(0), "late");
    ::close(answered);
    EXPECT_TRUE(mayspeak(waiting)) << "the waiting one is taken once the place is free";
    ::close(waiting);
}

// A connection makes room for one of its user's only when it is idle: one whose next request has
// arrived, unread, as its last one is answered serves that request first. The first request holds
// its connection's thread while the second arrives and one of its user's comes to wait.
TEST(XPCTransportTest, AConnectionWhoseNextRequestHasBegunToArriveIsServedBeforeItMakesRoom) {
    testing::MacRoot root({.traversable = true});
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto options = listenerOptions();
    options.maximumConnectionsPerUser = 1;
    auto listener = XPCListener::listen(options, [&](const XPCPeer&, const XPCMessage& request, XPCReply reply) {
        const auto text = request.stringAt(0).value_or("");
        if (text == "first") {
            started.set_value();
            released.wait_for(patience);
        }
        reply.send({text});
    });
    ASSERT_TRUE(listener);
    const int client = rawClient();
    ASSERT_TRUE(mayspeak(client));
    ASSERT_TRUE(xpc_detail::writeFrame(client, requestFrame(1, "first")));
    ASSERT_EQ(started.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(xpc_detail::writeFrame(client, requestFrame(2, "second")));
    const int waiting = rawClient();
    EXPECT_GE(waiting, 0);
    untilTheListenerHasTakenThoseBefore();
    release.set_value();

    std::string said;
    for (const char* answer : {"first", "second"}) {
        ASSERT_EQ(xpc_detail::readFrame(client, said, XPCMessage::maxSize, nullptr,
                                        std::chrono::steady_clock::now() + patience),
                  xpc_detail::ReadOutcome::frame);
        const auto reply = XPCMessage::decode(said);
        ASSERT_TRUE(reply) << "closed with: " << said;
        EXPECT_EQ(reply->stringAt(0), answer);
    }
    ASSERT_EQ(xpc_detail::readFrame(client, said, 64, nullptr, std::chrono::steady_clock::now() + patience),
              xpc_detail::ReadOutcome::frame);
    EXPECT_EQ(said, xpc_detail::lastWord) << "then it is idle, and makes room";
    ::close(client);
    EXPECT_TRUE(mayspeak(waiting));
    ::close(waiting);
}

// A waiting connection is dropped unchecked when its client gives up, and closed unchecked when it
// has waited its limit: its request, reported as failed by then, never runs later. Nor does one
// that arrives after its client has closed the connection, behind a request that took long; but a
// client that only shut down its writing side after its last request waits for the answers, and
// has every request served and answered.
TEST(XPCTransportTest, ARequestWhoseClientGaveUpIsNeverServed) {
    testing::MacRoot root;
    std::mutex mutex;
    std::vector<std::string> served;
    std::atomic<int> checks{0};
    std::optional<std::shared_future<void>> left;  ///< what the long request waits for after its answer
    auto options = listenerOptions([&](const XPCPeer&) {
        ++checks;
        return true;
    });
    options.maximumConnectionsPerUser = 1;
    const auto handler = [&](const XPCPeer&, const XPCMessage& request, XPCReply reply) {
        const auto name = request.stringAt(0).value_or("");
        {
            std::lock_guard lock(mutex);
            served.push_back(name);
        }
        reply.send({name});
        // The connection's thread goes on with work of its own after the answer.
        if (name == "long") left->wait();
    };
    std::string payload;
    {
        auto waitingOptions = options;
        waitingOptions.waitLimit = std::chrono::milliseconds(300);
        auto listener = XPCListener::listen(waitingOptions, handler);
        ASSERT_TRUE(listener);
        // The holder's long request keeps its connection busy until the end.
        std::promise<void> release;
        left = release.get_future().share();
        const int holder = rawClient();
        ASSERT_TRUE(mayspeak(holder));
        ASSERT_TRUE(xpc_detail::writeFrame(holder, requestFrame(1, "long")));
        ASSERT_EQ(xpc_detail::readFrame(holder, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::frame);
        // A client that gives up drops its connection, its request never sent.
        auto gaveUp = XPCConnection::connect(connectionOptions());
        ASSERT_TRUE(gaveUp);
        Exchange dropped;
        dropped.send(**gaveUp, "echo", {std::string("given up")});
        (*gaveUp)->invalidate();
        // One that waits past its limit is closed before the word; so, by then, is every one that
        // came before it.
        const int late = rawClient();
        EXPECT_EQ(xpc_detail::readFrame(late, payload, xpc_detail::maySpeakSize, nullptr,
                                        std::chrono::steady_clock::now() + patience),
                  xpc_detail::ReadOutcome::endOfStream);
        ::close(late);
        EXPECT_EQ(checks, 1) << "only the holder was checked";
        release.set_value();
        ::close(holder);
    }

    // The second request waits behind the first; meanwhile its client closes the connection, as one
    // that gives up does, or only shuts down its writing side, as many clients do after their last
    // request.
    struct Case {
        const char* name;
        int shut;
        std::vector<std::string> served;
    };
    const Case cases[] = {
        {"closed", SHUT_RDWR, {"long"}},
        {"half-closed", SHUT_WR, {"long", "left behind"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        served.clear();
        std::promise<void> leave;
        left = leave.get_future().share();
        auto listener = XPCListener::listen(options, handler);
        ASSERT_TRUE(listener);
        const int holder = rawClient();
        ASSERT_TRUE(mayspeak(holder));
        ASSERT_TRUE(xpc_detail::writeFrame(holder, requestFrame(1, "long")));
        ASSERT_EQ(xpc_detail::readFrame(holder, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::frame);
        ASSERT_TRUE(xpc_detail::writeFrame(holder, requestFrame(2, "left behind")));
        ASSERT_EQ(::shutdown(holder, c.shut), 0);
        leave.set_value();
        if (c.shut == SHUT_WR) {
            ASSERT_EQ(xpc_detail::readFrame(holder, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::frame);
            EXPECT_EQ(XPCMessage::decode(payload)->stringAt(0), "left behind");
            EXPECT_EQ(xpc_detail::readFrame(holder, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::endOfStream)
                << "the service closes once it has answered";
        }
        ::close(holder);
        listener->reset();
        std::lock_guard lock(mutex);
        EXPECT_EQ(served, c.served);
    }
}

// Past the connections a user may have waiting, its further ones are closed at once, unchecked,
// while another user's client is served.
TEST(XPCTransportTest, AFloodPastTheWaitingBoundIsClosedWhileAnotherUserIsServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users' clients are started by root";
    testing::MacRoot root({.traversable = true});
    auto options = listenerOptions();
    options.maximumConnectionsPerUser = 2;
    options.maximumWaitingPerUser = 3;
    auto listener = XPCListener::listen(options, holdingEcho());
    ASSERT_TRUE(listener);
    ClientsOfUser holding(1, 2);
    ASSERT_EQ(holding.spoken(2), 2);
    ClientsOfUser flood(1, 10);
    EXPECT_EQ(flood.refused(7), 7) << "all but the three that may wait";

    const int client = rawClient();
    ASSERT_TRUE(mayspeak(client)) << "another user is served";
    ASSERT_TRUE(xpc_detail::writeFrame(client, requestFrame(1, "root")));
    std::string payload;
    ASSERT_EQ(xpc_detail::readFrame(client, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::frame);
    EXPECT_EQ(XPCMessage::decode(payload)->stringAt(0), "root");
    ::close(client);
    EXPECT_EQ(flood.spoken(1, std::chrono::milliseconds(200)), 0) << "the flood's waiting ones still wait";

    holding.end();
    EXPECT_EQ(flood.spoken(2), 2) << "as the user's connections end, the first in line are taken";
    EXPECT_EQ(flood.refused(8, std::chrono::milliseconds(200)), 7);
}

// Many users, each with as many connections waiting as a user may have, cannot use up the
// service's descriptors together (its limit lowered here to 256, a quarter of the usual): all
// users' waiting connections stay well below the limit, with places kept for the preferred users,
// and root is taken and answered again and again while the others hold all they may.
TEST(XPCTransportTest, ManyUsersTogetherLeaveTheServiceDescriptorsAndRootItsPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users' clients are started by root";
    testing::MacRoot root({.traversable = true});
    auto options = listenerOptions();
    options.maximumConnectionsPerUser = 4;
    options.maximumWaitingPerUser = 16;
    options.slotsKeptForPreferredUsers = 8;
    options.isPreferredUser = [](uid_t uid) { return uid == 0; };
    options.waitLimit = std::chrono::hours(1);  // no connection gives up its place during the test
    const pid_t service = serviceInItsOwnProcess(echo, options, 256);
    ASSERT_GT(service, 0) << "the service could not listen";
    const testing::KilledAtEnd ended(service);
    std::vector<std::unique_ptr<ClientsOfUser>> users;
    for (uid_t uid = 100; uid < 115; ++uid) users.push_back(std::make_unique<ClientsOfUser>(uid, 20));
    for (auto& user : users) ASSERT_TRUE(user->connected());
    for (int i = 0; i < 8; ++i) {
        const int client = rawClient();
        ASSERT_GE(client, 0);
        ASSERT_TRUE(mayspeak(client)) << "root's connection " << i;
        ASSERT_TRUE(xpc_detail::writeFrame(client, requestFrame(1, "root")));
        std::string payload;
        ASSERT_EQ(xpc_detail::readFrame(client, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::frame) << i;
        EXPECT_EQ(XPCMessage::decode(payload)->stringAt(0), "root");
        ::close(client);
    }
    EXPECT_EQ(::waitpid(service, nullptr, WNOHANG), 0) << "the service ended";
}

// One user's honest clients, four times its share, all started at once beside a busy thread on
// every processor this process may use: each waits its turn, and every one is answered.
TEST(XPCTransportTest, HonestClientsOfOneUserAtFourTimesItsShareAreEveryOneAnswered) {
    testing::MacRoot root;
    auto options = listenerOptions();
    options.maximumConnectionsPerUser = 4;
    options.checkIntervalPerUser = std::chrono::milliseconds(50);
    auto listener = XPCListener::listen(options, echo);
    ASSERT_TRUE(listener);
    testing::BusyCores busy;
    constexpr int clients = 16;
    std::vector<std::optional<Outcome>> outcomes(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&outcomes, i] {
            auto connection = XPCConnection::connect(connectionOptions());
            if (!connection) return;
            Exchange exchange;
            exchange.send(**connection, "echo", {std::to_string(i)});
            outcomes[static_cast<std::size_t>(i)] = exchange.wait();
            (*connection)->invalidate();
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < clients; ++i) {
        const auto& outcome = outcomes[static_cast<std::size_t>(i)];
        ASSERT_TRUE(outcome) << "client " << i << " was never answered";
        ASSERT_TRUE(outcome->reply) << "client " << i << ": " << outcome->error->description;
        EXPECT_EQ(outcome->reply->stringAt(0), std::to_string(i));
    }
}

// A client may begin a long write before the service checks it (before it runs the code that is
// checked, say); the write goes on after the service has dropped what had arrived, and goes on
// from where the kernel cut it: whole frames of a removal at every cut would then be read as
// requests. None is: the first frame read must give back the value the word carried.
TEST(XPCTransportTest, AWriteBegunBeforeTheWordIsNeverReadAsARequest) {
    testing::MacRoot root;
    std::atomic<int> served{0};
    std::atomic<pid_t> writer{0};
    int raw = -1;
    auto listener = XPCListener::listen(listenerOptions([&](const XPCPeer&) {
                                            // Checked once the write is under way and waits for room.
                                            return testing::eventually([&] {
                                                int queued = 0;
                                                return writer != 0 && ::ioctl(raw, SIOCOUTQ, &queued) == 0 &&
                                                       queued > 0 && testing::threadState(writer) == 'S';
                                            });
                                        }),
                                        [&](const XPCPeer&, const XPCMessage&, XPCReply reply) {
                                            ++served;
                                            reply.send({true});
                                        });
    ASSERT_TRUE(listener);
    raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small send buffer: the kernel moves a write in pieces of half of it, less 64 bytes.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(raw, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    int buffer = 0;
    socklen_t length = sizeof buffer;
    ASSERT_EQ(::getsockopt(raw, SOL_SOCKET, SO_SNDBUF, &buffer, &length), 0);
    const std::size_t piece = static_cast<std::size_t>(buffer / 2 - 64);
    // Each piece one whole frame.
    const std::size_t bare = requestFrame(1, "").size() + 4;
    ASSERT_LT(bare, piece);
    std::string frame;
    {
        const std::string payload = requestFrame(1, std::string(piece - bare, 'x'));
        for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
        frame += payload;
    }
    ASSERT_EQ(frame.size(), piece);
    std::string pieces;
    for (int i = 0; i < 64; ++i) pieces += frame;
    auto folderFd = xpc_detail::openServiceFolder(folder, false);
    ASSERT_TRUE(folderFd);
    auto addr = xpc_detail::addressIn(*folderFd, std::string(service) + ".sock");
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(*folderFd);
    std::thread writing([&] {
        writer = static_cast<pid_t>(::syscall(SYS_gettid));
        (void)::send(raw, pieces.data(), pieces.size(), MSG_NOSIGNAL);
    });
    // The connection ends unanswered, beyond the word.
    std::string payload;
    EXPECT_EQ(xpc_detail::readFrame(raw, payload, xpc_detail::maySpeakSize), xpc_detail::ReadOutcome::frame);
    EXPECT_TRUE(xpc_detail::spokenValue(payload)) << payload;
    EXPECT_EQ(xpc_detail::readFrame(raw, payload, XPCMessage::maxSize), xpc_detail::ReadOutcome::endOfStream);
    ::shutdown(raw, SHUT_RDWR);
    writing.join();
    ::close(raw);
    EXPECT_EQ(served, 0);
}

// The service never ends for want of a thread for a connection: that one is closed, the others
// are served, and service resumes once there are threads again. The service runs in a process of
// its own, in a pids control group that leaves room for one connection's thread.
TEST(XPCTransportTest, AConnectionWithoutAThreadNeverEndsTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "limits on threads are set by root";
    testing::MacRoot root;
    auto group = testing::PidsCgroup::make();
    ASSERT_TRUE(group) << "no pids controller";
    const pid_t service = serviceInItsOwnProcess(echo);
    ASSERT_GT(service, 0) << "the service could not listen";
    ASSERT_TRUE(group->add(service));
    // Its threads now, and one more: for the first connection only.
    const auto now = group->current();
    ASSERT_TRUE(now);
    ASSERT_TRUE(group->setMaximum(*now + 1));

    const auto ask = [](int sock, const std::string& text) {
        std::string payload;
        return xpc_detail::writeFrame(sock, requestFrame(1, text)) &&
               xpc_detail::readFrame(sock, payload, XPCMessage::maxSize) == xpc_detail::ReadOutcome::frame &&
               XPCMessage::decode(payload) && XPCMessage::decode(payload)->stringAt(0) == text;
    };
    const int first = rawClient();
    ASSERT_TRUE(mayspeak(first));
    const int second = rawClient();
    ASSERT_GE(second, 0);
    std::string payload;
    EXPECT_EQ(xpc_detail::readFrame(second, payload, xpc_detail::maySpeakSize), xpc_detail::ReadOutcome::endOfStream)
        << "no thread for the second: closed";
    ::close(second);
    EXPECT_EQ(::waitpid(service, nullptr, WNOHANG), 0) << "the service ended";
    EXPECT_TRUE(ask(first, "still served"));
    ::close(first);
    EXPECT_TRUE(testing::eventually([] {
        const int again = rawClient();
        const bool spoke = again >= 0 && mayspeak(again);
        if (again >= 0) ::close(again);
        return spoke;
    })) << "service resumed";
    ::kill(service, SIGKILL);
    ::waitpid(service, nullptr, 0);
}

// Users who are not preferred, however many connections they hold, leave the kept slots to the
// preferred users (root and user 3 here), whose waiting connections are taken before theirs.
TEST(XPCTransportTest, PreferredUsersAreTakenFirstAndKeepTheirSlots) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users' clients are started by root";
    testing::MacRoot root({.traversable = true});
    auto options = listenerOptions();
    options.maximumConnections = 4;
    options.maximumConnectionsPerUser = 2;
    options.maximumWaitingPerUser = 1;
    options.slotsKeptForPreferredUsers = 2;
    options.isPreferredUser = [](uid_t uid) { return uid == 0 || uid == 3; };
    auto listener = XPCListener::listen(options, holdingEcho());
    ASSERT_TRUE(listener);
    ClientsOfUser one(1, 2);
    ASSERT_EQ(one.spoken(2), 2);
    ClientsOfUser two(2, 2);
    EXPECT_EQ(two.spoken(1, std::chrono::milliseconds(200)), 0) << "the slots left are kept";
    const int rootClients[2] = {rawClient(), rawClient()};
    for (int client : rootClients) EXPECT_TRUE(holdsItsPlace(client)) << "root is served in a kept slot";
    // Every slot is taken; a preferred user's connection comes after the other user's, and as two
    // slots come free it is taken first: the other user gets the one left.
    ClientsOfUser three(3, 1);
    ASSERT_TRUE(two.connected() && three.connected());
    // Root's third and fourth connections are beyond its share, and the fourth past what root may
    // have waiting: it is closed as soon as it is taken from the backlog, and then so are the other
    // users' before it.
    const int beyond[2] = {rawClient(), rawClient()};
    std::string payload;
    ASSERT_EQ(xpc_detail::readFrame(beyond[1], payload, xpc_detail::maySpeakSize), xpc_detail::ReadOutcome::endOfStream);
    for (int client : beyond) ::close(client);
    EXPECT_EQ(three.spoken(1, std::chrono::milliseconds(200)), 0);
    one.end();
    EXPECT_EQ(three.spoken(1), 1);
    EXPECT_EQ(two.spoken(1), 1);
    EXPECT_EQ(two.spoken(2, std::chrono::milliseconds(200)), 1);
    for (int client : rootClients) ::close(client);
}

// A user who connects again and again has its connections checked no faster than its rate allows
// (here: its share at first, then not before an hour); those whose client has gone are dropped
// unchecked, and others are served meanwhile.
TEST(XPCTransportTest, AUserWhoConnectsAgainAndAgainIsCheckedOnlyAtItsRate) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users' clients are started by root";
    testing::MacRoot root({.traversable = true});
    std::mutex mutex;
    std::map<uid_t, int> checks;
    auto options = listenerOptions([&](const XPCPeer& peer) {
        std::lock_guard lock(mutex);
        ++checks[peer.uid];
        return true;
    });
    options.maximumConnectionsPerUser = 2;
    options.checkIntervalPerUser = std::chrono::hours(1);
    options.isPreferredUser = [](uid_t uid) { return uid == 0; };
    auto listener = XPCListener::listen(options, [](const XPCPeer&, const XPCMessage&, XPCReply reply) { reply.send({}); });
    ASSERT_TRUE(listener);
    const pid_t flood = ::fork();
    ASSERT_GE(flood, 0);
    if (flood == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(testing::unprivilegedGid) != 0 || ::setuid(1) != 0) ::_exit(1);
        for (int i = 0; i < 500; ++i) {
            const int sock = rawClient();
            if (sock >= 0) ::close(sock);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(flood, &status, 0), flood);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int client = rawClient();
    EXPECT_TRUE(mayspeak(client)) << "root is served";
    ::close(client);
    ClientsOfUser again(1, 1);
    EXPECT_EQ(again.spoken(1, std::chrono::milliseconds(200)), 0) << "the user's next check is an hour away";
    std::lock_guard lock(mutex);
    EXPECT_LE(checks[1], 2) << "checks of the flooding user";
}

}  // namespace
}  // namespace pelko::platform
