#include "platform/notify/DistributedNotificationCenter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/TestClock.hpp"
#include "testing/Announcing.hpp"
#include "testing/ClockDriver.hpp"
#include "testing/Eventually.hpp"
#include "testing/HostileFiles.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Patience.hpp"
#include "testing/QuietThreads.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;
using plist::Value;

/// Collects deliveries from the receiving thread.
struct Inbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Notification> received;

    NotificationHandler handler() {
        return [this](const Notification& n) {
            std::lock_guard lock(mutex);
            received.push_back(n);
            cv.notify_all();
        };
    }
    /// Waits for a notification of that name; returns it.
    std::optional<Notification> waitFor(const std::string& name, std::chrono::milliseconds timeout = testing::patience) {
        std::unique_lock lock(mutex);
        std::optional<Notification> found;
        cv.wait_for(lock, timeout, [&] {
            for (auto& n : received)
                if (n.name == name) found = n;
            return found.has_value();
        });
        return found;
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& n : received) out.push_back(n.name);
        return out;
    }
};

const std::string folder = "/tmp/pelko-test/notifications";

Value info(std::initializer_list<std::pair<std::string, Value>> entries) { return Value(Value::Dictionary(entries)); }

/// Sends raw bytes to every socket in the folder, as a foreign or broken sender would.
void sendRaw(const std::string& hostFolder, const std::string& bytes) {
    auto listing = fs::listDirectory(folder);
    ASSERT_TRUE(listing.ok());
    const std::vector<std::string> names = listing.value();
    int sock = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    int big = 1 << 20;
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    for (auto& n : names) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (hostFolder + "/" + n).c_str(), sizeof(addr.sun_path) - 1);
        auto sent = ::sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        EXPECT_EQ(sent, static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
    }
    ::close(sock);
}

TEST(DistributedNotificationCenterTest, ProcessReceivesItsOwnPostsWithUserInfo) {
    testing::MacRoot root;
    DistributedNotificationCenter center(folder);
    ASSERT_FALSE(center.setupError()) << center.setupError()->description;
    Inbox inbox;
    center.addObserver("io.munvo.pelko.busyState", nullptr, inbox.handler());

    auto userInfo = info({{"active", true}, {"source", "scan"}, {"expiresAt", 1234.5}});
    ASSERT_TRUE(center.post("io.munvo.pelko.busyState", userInfo));
    auto got = inbox.waitFor("io.munvo.pelko.busyState");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->userInfo, userInfo);

    // The folder is private to the user.
    auto st = fs::stat(folder);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->permissions(), 0700u);
}

TEST(DistributedNotificationCenterTest, TwoProcessesExchangeNotifications) {
    testing::MacRoot root;
    // The partner is forked before this process starts any thread of its own.
    pid_t partner = ::fork();
    ASSERT_GE(partner, 0);
    if (partner == 0) {
        // Partner: answers each "ping" with a "pong" echoing its user info, and announces itself
        // until the first ping arrives.
        std::mutex m;
        std::condition_variable cv;
        bool pinged = false;
        bool done = false;
        {
            DistributedNotificationCenter center(folder);
            testing::AwaitedPost testDone(center, "test.done");
            center.addObserver("test.ping", nullptr, [&](const Notification& n) {
                center.post("test.pong", info({{"echo", n.userInfo}, {"from", static_cast<std::int64_t>(::getpid())}}));
                std::lock_guard lock(m);
                pinged = true;
                cv.notify_all();
            });
            std::unique_lock lock(m);
            testing::announceUntil(center, "test.ready", lock, cv, [&] { return pinged; });
            lock.unlock();
            done = testDone.wait();  // the test has the pong
        }
        ::_exit(pinged && done ? 0 : 1);
    }

    DistributedNotificationCenter center(folder);
    Inbox inbox;
    center.addObserver("", nullptr, inbox.handler());
    ASSERT_TRUE(inbox.waitFor("test.ready")) << "the partner process never announced itself";
    auto payload = info({{"paths", Value(Value::Array{"/Applications/A.app", "/Applications/B.app"})}});
    center.post("test.ping", payload);

    auto pong = inbox.waitFor("test.pong");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->userInfo["echo"], payload);
    EXPECT_EQ(pong->userInfo["from"].asInt64(), partner);
    EXPECT_TRUE(inbox.waitFor("test.ping")) << "the poster receives its own post";
    center.post("test.done");

    int status = 0;
    ASSERT_EQ(::waitpid(partner, &status, 0), partner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/// A receiver that has fallen behind, as a busy machine's late thread does: a socket in the folder
/// whose queue another sender has filled, read only when the test says.
class LateReceiver {
public:
    explicit LateReceiver(std::string name = "late.sock")
        : name_(std::move(name)), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        auto addr = address();
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    }
    ~LateReceiver() { ::close(fd_); }
    LateReceiver(const LateReceiver&) = delete;
    LateReceiver& operator=(const LateReceiver&) = delete;

    /// Sends "test.filler" until the queue takes no more; returns how many it holds.
    int fillUp() {
        const auto filler = *DistributedNotificationCenter::encode({"test.filler", {}});
        int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        auto addr = address();
        int count = 0;
        while (::sendto(sender, filler.data(), filler.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr),
                        sizeof addr) == static_cast<ssize_t>(filler.size()))
            ++count;
        EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
        ::close(sender);
        return count;
    }
    /// The next message; none when nothing comes within `wait`.
    std::optional<Notification> next(std::chrono::milliseconds wait = testing::patience) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        std::string buffer(DistributedNotificationCenter::maxMessageSize, '\0');
        auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        return DistributedNotificationCenter::decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    /// Reads the fillers fillUp() sent.
    void readFillers(int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(next().value_or(Notification{}).name, "test.filler") << i;
    }
    /// Reads up to and including the first message `last` accepts, or until nothing more comes.
    std::vector<Notification> readUntil(const std::function<bool(const Notification&)>& last) {
        std::vector<Notification> got;
        while (auto n = next()) {
            got.push_back(*n);
            if (last(*n)) break;
        }
        return got;
    }

private:
    sockaddr_un address() const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (fs::hostPath(folder) + "/" + name_).c_str(), sizeof(addr.sun_path) - 1);
        return addr;
    }
    std::string name_;
    int fd_;
};

std::vector<std::string> namesOf(const std::vector<Notification>& notifications) {
    std::vector<std::string> names;
    for (const auto& n : notifications) names.push_back(n.name);
    return names;
}

bool hasEnded(std::future<void>& ending) { return ending.wait_for(0s) == std::future_status::ready; }

/// Waits until `ending` waits on its clock; false when it ended instead.
bool untilTheEndWaits(std::future<void>& ending, const TestClock& clock) {
    EXPECT_TRUE(testing::eventually([&] { return hasEnded(ending) || clock.sleeperCount() > 0; }));
    return !hasEnded(ending);
}

/// Whether `ending` has ended with the clock at `by`, rather than going on to wait past it. An end
/// that waits on is then let run out on the clock, so that a failing test ends too.
bool endedBy(std::future<void>& ending, TestClock& clock, Clock::TimePoint by) {
    EXPECT_TRUE(testing::eventually([&] { return hasEnded(ending) || clock.nextWaiterDeadline() > by; }));
    const bool endedInTime = hasEnded(ending);
    EXPECT_TRUE(testing::driveUntilReady(clock, ending)) << "the end waits for something besides its clock";
    return endedInTime;
}

TEST(DistributedNotificationCenterTest, AReceiverThatFellBehindGetsEveryPostInOrder) {
    testing::MacRoot root;
    DistributedNotificationCenter center(folder);
    LateReceiver late;
    const int fillers = late.fillUp();
    for (const char* name : {"test.first", "test.second", "test.third"}) ASSERT_TRUE(center.post(name));
    late.readFillers(fillers);
    // The receiver has room again: had the earlier posts been dropped, this one would come next.
    ASSERT_TRUE(center.post("test.fourth"));

    EXPECT_EQ(namesOf(late.readUntil([](const Notification& n) { return n.name == "test.fourth"; })),
              (std::vector<std::string>{"test.first", "test.second", "test.third", "test.fourth"}));
}

TEST(DistributedNotificationCenterTest, WhatAProcessPostedReachesAReceiverThatFellBehindThoughTheProcessEnds) {
    testing::MacRoot root;
    root.createDirectory(folder, 0700);
    LateReceiver late;
    const int fillers = late.fillUp();
    int said[2];
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    testing::waitForQuietThreads();
    const pid_t poster = ::fork();
    ASSERT_GE(poster, 0);
    if (poster == 0) {
        // Says 'w' once its center's end waits for the receiver (its sending thread stopped by
        // then), or 'e' when the end never waited: the receiver reads again only after that.
        auto clock = std::make_shared<TestClock>();
        std::atomic<bool> ended{false};
        std::thread watcher([&] {
            testing::eventually([&] { return ended || clock->sleeperCount() > 0; });
            const char state = ended ? 'e' : 'w';
            (void)!::write(said[1], &state, 1);
        });
        bool posted = false;
        {
            DistributedNotificationCenter center(folder, clock);
            posted = center.post("test.last");
        }
        ended = true;
        watcher.join();
        ::_exit(posted ? 0 : 1);
    }
    ::close(said[1]);
    char state = 0;
    EXPECT_EQ(::read(said[0], &state, 1), 1);
    ::close(said[0]);
    EXPECT_EQ(state, 'w') << "the center's end did not wait for the receiver";
    late.readFillers(fillers);

    int status = 0;
    ASSERT_EQ(::waitpid(poster, &status, 0), poster);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Only the end could send it, and whatever the ended process sent is in the queue by now.
    EXPECT_EQ(late.next(0ms).value_or(Notification{}).name, "test.last");
}

// A program's end waits for each receiver only while it takes what is kept, on the center's clock.
TEST(DistributedNotificationCenterTest, AnEndingCenterGivesUpOnAReceiverThatTakesNothingWhileAnotherTakes) {
    testing::MacRoot root;
    auto clock = std::make_shared<TestClock>();
    auto center = std::make_unique<DistributedNotificationCenter>(folder, clock);
    LateReceiver stopped("stopped.sock");
    LateReceiver reading("reading.sock");
    const int stoppedFillers = stopped.fillUp();
    const int readingFillers = reading.fillUp();
    const std::vector<std::string> posts{"test.first", "test.second", "test.third"};
    for (const auto& name : posts) ASSERT_TRUE(center->post(name));
    const auto start = clock->now();
    auto ending = std::async(std::launch::async, [&] { center.reset(); });
    ASSERT_TRUE(untilTheEndWaits(ending, *clock));

    // The reading receiver takes all that was kept for it a while into the end.
    clock->advance(DistributedNotificationCenter::endingStall * 3 / 5);
    reading.readFillers(readingFillers);
    EXPECT_EQ(namesOf(reading.readUntil([](const Notification& n) { return n.name == "test.third"; })), posts);
    // The stopped one, which has taken nothing since the end began, is given up on at endingStall.
    clock->advanceTo(start + DistributedNotificationCenter::endingStall);
    EXPECT_TRUE(endedBy(ending, *clock, start + DistributedNotificationCenter::endingStall))
        << "the end waited on for the stopped receiver because another took something";
    stopped.readFillers(stoppedFillers);
    EXPECT_FALSE(stopped.next(0ms)) << "what was kept for it went when it was given up on";
}

TEST(DistributedNotificationCenterTest, AnEndingCenterServesAReceiverThatKeepsTakingUntilItsLimit) {
    testing::MacRoot root;
    auto clock = std::make_shared<TestClock>();
    auto center = std::make_unique<DistributedNotificationCenter>(folder, clock);
    LateReceiver slow;
    const int fillers = slow.fillUp();
    const std::int64_t posted = 3 * fillers;
    for (std::int64_t n = 0; n < posted; ++n) ASSERT_TRUE(center->post({"test.numbered", info({{"n", n}})}));
    const auto start = clock->now();
    const auto limit = start + DistributedNotificationCenter::endingLimit;
    auto ending = std::async(std::launch::async, [&] { center.reset(); });
    ASSERT_TRUE(untilTheEndWaits(ending, *clock));

    // The receiver makes room for one message at every step, each well within endingStall of the
    // last; its queue holds more than the steps up to the limit take.
    std::vector<std::int64_t> got;
    const auto take = [&](std::chrono::milliseconds wait) {
        const auto n = slow.next(wait);
        if (n) got.push_back(n->userInfo["n"].asInt64().value_or(-1));
        return n.has_value();
    };
    slow.readFillers(fillers);
    while (clock->now() < limit) {
        clock->advance(DistributedNotificationCenter::endingStall * 3 / 5);
        ASSERT_TRUE(take(testing::patience));
    }
    EXPECT_TRUE(endedBy(ending, *clock, limit)) << "the end went on past its limit";
    while (take(0ms)) {
    }

    // In order with nothing missing, served on past endingStall, and cut off at the limit.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<std::int64_t>(i));
    EXPECT_GT(got.size(), static_cast<std::size_t>(fillers) + 1);
    EXPECT_LT(got.size(), static_cast<std::size_t>(posted));
}

// A process may fork while the center's sending thread holds its lock; the child's posts must not
// wait for a thread that the child does not have.
TEST(DistributedNotificationCenterTest, AForkedChildPostsThoughItsParentsSendingThreadHeldTheLock) {
    testing::MacRoot root;
    DistributedNotificationCenter center(folder);
    LateReceiver late;
    const int fillers = late.fillUp();
    static std::mutex holdMutex;
    static std::condition_variable holdChanged;
    static bool holding = false;
    static bool released = false;
    holding = released = false;
    // Holds the sending thread inside the lock until the test has forked.
    setNotificationSenderObserver([] {
        std::unique_lock lock(holdMutex);
        holding = true;
        holdChanged.notify_all();
        holdChanged.wait(lock, [] { return released; });
    });
    const auto release = [] {
        std::lock_guard lock(holdMutex);
        released = true;
        holdChanged.notify_all();
    };
    ASSERT_TRUE(center.post("test.kept"));  // kept for the late receiver: the sending thread starts
    {
        std::unique_lock lock(holdMutex);
        ASSERT_TRUE(holdChanged.wait_for(lock, testing::patience, [] { return holding; }));
    }
    testing::waitForQuietThreads();
    const pid_t child = ::fork();
    if (child == 0) {
        setNotificationSenderObserver(nullptr);
        ::_exit(center.post("test.fromChild") ? 0 : 1);
    }
    release();
    setNotificationSenderObserver(nullptr);
    ASSERT_GE(child, 0);
    int status = 0;
    const bool exited = testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(exited) << "the child's post waited for its parent's lock";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    late.readFillers(fillers);
    EXPECT_EQ(late.next().value_or(Notification{}).name, "test.kept") << "the parent's center goes on";
}

TEST(DistributedNotificationCenterTest, WhatWaitsForAReceiverThatStopsReadingIsBoundedAndKeepsTheLatest) {
    testing::MacRoot root;
    DistributedNotificationCenter center(folder);
    LateReceiver late;
    const int fillers = late.fillUp();
    const std::string blob(DistributedNotificationCenter::maxMessageSize / 2, 'b');
    auto numbered = [&](std::int64_t n) { return Notification{"test.numbered", info({{"n", n}, {"blob", blob}})}; };
    // Numbers below 256 take one byte each, so every message has the same size.
    const std::size_t size = DistributedNotificationCenter::encode(numbered(0))->size();
    const std::int64_t kept = static_cast<std::int64_t>(DistributedNotificationCenter::maxPendingBytes / size);
    const std::int64_t posted = kept + 3;
    ASSERT_LT(posted, 256);
    for (std::int64_t n = 0; n < posted; ++n) ASSERT_TRUE(center.post(numbered(n)));
    late.readFillers(fillers);

    std::vector<std::int64_t> got;
    for (auto& n : late.readUntil([&](const Notification& n) { return n.userInfo["n"].asInt64() == posted - 1; }))
        got.push_back(n.userInfo["n"].asInt64().value_or(-1));
    std::vector<std::int64_t> latest;
    for (std::int64_t n = posted - kept; n < posted; ++n) latest.push_back(n);
    EXPECT_EQ(got, latest);
}

TEST(DistributedNotificationCenterTest, DropsForeignOversizedAndMalformedMessages) {
    testing::MacRoot root({.traversable = true});
    DistributedNotificationCenter center(folder);
    Inbox inbox;
    center.addObserver("", nullptr, inbox.handler());
    auto hostFolder = fs::hostPath(folder);

    // Open the way for another user on purpose, so only the sender check stands in its way.
    ASSERT_EQ(::chmod(fs::hostPath("/tmp/pelko-test").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(hostFolder.c_str(), 0777), 0);
    auto sockets = fs::listDirectory(folder);
    ASSERT_TRUE(sockets.ok());
    for (auto& n : sockets.value()) ::chmod((hostFolder + "/" + n).c_str(), 0777);

    auto foreign = *DistributedNotificationCenter::encode({"test.foreign", {}});
    testing::runUnprivileged([&] { sendRaw(hostFolder, foreign); });

    std::string big(DistributedNotificationCenter::maxMessageSize, 'x');
    auto oversized = plist::writeBinary(info({{"name", "test.oversized"}, {"userInfo", info({{"blob", big}})}}));
    ASSERT_TRUE(oversized);
    ASSERT_GT(oversized->size(), DistributedNotificationCenter::maxMessageSize);
    sendRaw(hostFolder, *oversized);

    const std::string malformed[] = {
        "not a property list",
        *plist::writeBinary(Value(Value::Array{"test.array"})),
        *plist::writeBinary(info({{"name", ""}})),
        *plist::writeBinary(info({{"name", "test.badinfo"}, {"userInfo", "text"}})),
        *plist::writeBinary(info({{"name", 42}})),
        testing::sharedObjectNotification(16),  // a few bytes standing for 2^17 values
    };
    for (auto& m : malformed) sendRaw(hostFolder, m);

    // Messages from one socket arrive in order: once the marker is in, the rest was handled.
    sendRaw(hostFolder, *DistributedNotificationCenter::encode({"test.marker", {}}));
    ASSERT_TRUE(inbox.waitFor("test.marker"));
    EXPECT_EQ(inbox.names(), std::vector<std::string>{"test.marker"});
}

TEST(DistributedNotificationCenterTest, AMessageIsReadNoFurtherThanItsDatagramCouldHold) {
    // Any local process may send a message whose objects are shared to stand for far more than it
    // holds; it is refused before anything is copied. (Well under a millisecond: the bound only
    // guards against copying, with room for a loaded machine and the sanitizers.)
    const std::string bomb = testing::sharedObjectNotification(16);
    ASSERT_LT(bomb.size(), 200u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DistributedNotificationCenter::decode(bomb));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(plist::parse(bomb, nullptr, DistributedNotificationCenter::messageExpansion));
    EXPECT_TRUE(plist::parse(testing::sharedObjectNotification(3), nullptr, DistributedNotificationCenter::messageExpansion))
        << "the same shape, within the bound";

    // The names and paths of a real message, shared between its entries, still read.
    const Notification drop{"io.munvo.pelko.openQuarantineDrop",
                            info({{"paths", Value(Value::Array(50, "/Users/ann/Library/Caches/com.example.app"))},
                                  {"names", Value(Value::Array(50, "/Users/ann/Library/Caches/com.example.app"))}})};
    const auto encoded = DistributedNotificationCenter::encode(drop);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(DistributedNotificationCenter::decode(*encoded), drop);

    // One that repeats a text past what a datagram holds is not sent: its receivers would refuse it.
    const Notification repeated{"test.repeated", info({{"paths", Value(Value::Array(100, std::string(1000, 'p')))}})};
    EXPECT_FALSE(DistributedNotificationCenter::encode(repeated));
    testing::MacRoot root;
    DistributedNotificationCenter center(folder);
    EXPECT_FALSE(center.post(repeated));
}

TEST(DistributedNotificationCenterTest, PostRefusesWhatCannotBeSent) {
    testing::MacRoot root;
    DistributedNotificationCenter center(folder);
    std::string big(DistributedNotificationCenter::maxMessageSize, 'x');
    EXPECT_FALSE(center.post("test.big", info({{"blob", big}})));
    EXPECT_FALSE(center.post("", {}));
    EXPECT_FALSE(center.post("test.notdict", Value("text")));
    EXPECT_TRUE(center.post("test.fine", {}));
}

TEST(DistributedNotificationCenterTest, RefusesAFolderOthersCanReach) {
    testing::MacRoot root;
    root.createDirectory("/tmp/open/notifications", 0755);
    root.createDirectory("/tmp/theirs/notifications", 0700);
    root.createDirectory("/tmp/shared", 0777);
    root.createDirectory("/tmp/shared/notifications", 0700);
    ASSERT_EQ(::chown(root.hostPath("/tmp/theirs/notifications").c_str(), testing::unprivilegedUid,
                      testing::unprivilegedGid),
              0);
    struct Case {
        std::string folder;
        std::string says;
    };
    const Case cases[] = {{"/tmp/open/notifications", "open to other users"},
                          {"/tmp/theirs/notifications", "another user"},
                          {"/tmp/shared/notifications", "other users can change"}};
    for (auto& c : cases) {
        DistributedNotificationCenter center(c.folder);
        ASSERT_TRUE(center.setupError()) << c.folder;
        EXPECT_NE(center.setupError()->description.find(c.says), std::string::npos) << center.setupError()->description;
        EXPECT_FALSE(center.post("test.x", {}));
    }
}

TEST(DistributedNotificationCenterTest, StaleSocketOfAnEndedProcessIsRemoved) {
    testing::MacRoot root;
    DistributedNotificationCenter center(folder);
    {
        DistributedNotificationCenter gone(folder);
        gone.addObserver("x", nullptr, [](const Notification&) {});
    }
    // A process that died without cleaning up leaves its socket file behind.
    int sock = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (fs::hostPath(folder) + "/999-dead.sock").c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
    ASSERT_TRUE(fs::exists(folder + "/999-dead.sock", false));

    EXPECT_TRUE(center.post("test.x", {}));
    EXPECT_FALSE(fs::exists(folder + "/999-dead.sock", false));
    auto left = fs::listDirectory(folder);
    ASSERT_TRUE(left.ok());
    EXPECT_TRUE(left.value().empty()) << "a center removes its own socket when it ends";
}

TEST(DistributedNotificationCenterTest, RemovedObserverGetsNothingMore) {
    testing::MacRoot root;
    DistributedNotificationCenter center(folder);
    Inbox kept, removed;
    center.addObserver("test.x", nullptr, kept.handler());
    auto token = center.addObserver("test.x", nullptr, removed.handler());
    center.removeObserver(token);
    center.post("test.x");
    ASSERT_TRUE(kept.waitFor("test.x"));
    EXPECT_TRUE(removed.names().empty());
}

TEST(DistributedNotificationCenterTest, TheDefaultFolderIsTheUsersOwnBelowTheHomeWhereNobodyElseMakesIt) {
    testing::MacRoot root({.traversable = true, .home = "/Users/ann"});
    root.setOwner("/Users/ann", testing::unprivilegedUid, testing::unprivilegedGid);
    // Another user made the folders that were once used below /tmp.
    root.createDirectory("/tmp/pelko-" + std::to_string(testing::unprivilegedUid) + "/notifications", 0777);

    // Root run with the user's home makes nothing there, and says why.
    {
        auto center = DistributedNotificationCenter::makeDefault();
        ASSERT_TRUE(center->setupError());
        EXPECT_EQ(center->setupError()->description, "The folder “/Users/ann” belongs to another user.");
        EXPECT_FALSE(center->post("io.example.ping"));
        EXPECT_FALSE(fs::exists("/Users/ann/Library"));
    }
    testing::runUnprivileged([] {
        auto center = DistributedNotificationCenter::makeDefault();
        ASSERT_FALSE(center->setupError()) << center->setupError()->description;
        EXPECT_EQ(DistributedNotificationCenter::defaultFolder(), "/Users/ann/Library/Caches/io.munvo.pelko.notifications");
        EXPECT_EQ(fs::lstat(DistributedNotificationCenter::defaultFolder())->permissions(), 0700u);
        Inbox inbox;
        auto token = center->addObserver("io.example.ping", nullptr, inbox.handler());
        ASSERT_TRUE(center->post("io.example.ping"));
        EXPECT_TRUE(inbox.waitFor("io.example.ping"));
        center->removeObserver(token);
    });
}

}  // namespace
}  // namespace pelko::platform
