// PelkoHelperTestClient: a client of the helper for the end-to-end tests, run as a real process
// from a (signed or unsigned) place inside a test root. Prints one line per answer:
// "<0|1>|<version>|<build>|<message>" for info, "<0|1>|<message>" for remove, trash and bootout,
// "<0|1>|<message> <0|1>|<message>" for ping-remove (the information, then the removal),
// "<0|1>|<allocated>|<logical>|<message>" for size and "<0|1>|<allocated>|<message>" for allocated
// ("-" for what the answer lacks); "localized" prints a text as the program's main bundle
// translates it.
// The attack commands speak the wire form themselves, as hostile code would: "attack-exec" and
// "attack-fork" write a removal request and then run the signed program (PelkoHelperTestHold) in
// their place, a given number of times. Each try prints what the helper did with its connection:
// "refused", "answered" or "closed" (see WireForm.hpp).
// "end-while-checking" ends while a connection of it is still checking its service's code on the
// connection's own thread, and prints "checking" as that check begins.

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/PelkoHelperProtocol.hpp"
#include "models/PelkoIdentifiers.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/process/RaisedStartSanitizerOptions.hpp"
#include "platform/text/Localized.hpp"
#include "platform/xpc/XPCConnection.hpp"
#include "platform/xpc/XPCListener.hpp"
#include "platform/xpc/XPCMessage.hpp"
#include "helper/testclient/WireForm.hpp"
#include "system/management/HelperClient.hpp"
#include "testing/Patience.hpp"

using namespace pelko;

namespace {

/// A raw connection to the helper, inherited by the programs this one runs.
int connectRaw() {
    return testclient::connectTo(fs::hostPath(std::string(platform::defaultXPCSocketFolder) + "/" +
                                              std::string(PelkoIdentifiers::helperMachService) + ".sock"));
}

std::string request(std::uint64_t id, std::string_view selector, std::vector<platform::XPCValue> values) {
    return *platform::XPCMessage{platform::XPCMessage::Kind::request, id, std::string(selector), std::move(values)}.encode();
}

std::string removal(const char* path) {
    return request(7, PelkoHelperProtocol::operations[1].selector, {std::string(path)});
}

/// The request as the text of its bytes in hex, for a command line.
std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
    return text;
}

/// Runs the signed program in this process's place, with the socket, to ask for the helper's
/// information.
int becomeSigned(const char* signedProgram, int sock) {
    const std::string host = fs::hostPath(signedProgram);
    const std::string fd = std::to_string(sock);
    const std::string info = hex(request(8, PelkoHelperProtocol::operations[5].selector, {}));
    const char* arguments[] = {host.c_str(), fd.c_str(), info.c_str(), nullptr};
    ::execv(host.c_str(), const_cast<char* const*>(arguments));
    return 70;
}

/// Writes the request at once, then becomes the signed program.
int attackByExec(const std::string& frame, const char* signedProgram) {
    const int sock = connectRaw();
    if (sock < 0) return 69;
    // A helper that has already closed the connection refused this program as it is.
    if (!testclient::writeFrame(sock, frame)) return testclient::report("refused");
    return becomeSigned(signedProgram, sock);
}

/// A child writes the request on the socket once this process runs the signed program. The child
/// is made before the connection and handed the socket, so that the exec follows the connection
/// as closely as in the attack above.
int attackByFork(const std::string& frame, const char* signedProgram) {
    int channel[2], execed[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0 || ::pipe2(execed, O_CLOEXEC) != 0) return 69;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::close(execed[1]);
        const int sock = testclient::receiveDescriptor(channel[1]);
        char byte;
        (void)!::read(execed[0], &byte, 1);  // the end of input: the parent's exec closed it
        ::_exit(sock >= 0 && testclient::writeFrame(sock, frame) ? 0 : 1);
    }
    ::close(channel[1]);
    ::close(execed[0]);
    const int sock = connectRaw();
    if (sock < 0 || !testclient::sendDescriptor(channel[0], sock)) return 69;
    return becomeSigned(signedProgram, sock);
}

/// Starts the signed program (which asks for the request itself) traced, and lets it run on its
/// own from its exec stop: it is not traced while the helper checks it.
int attackTraced(const char* signedProgram, const std::string& socket, const std::string& requestHex) {
    const std::string host = fs::hostPath(signedProgram);
    const pid_t child = ::fork();
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        const char* arguments[] = {host.c_str(), socket.c_str(), requestHex.c_str(), nullptr};
        ::execv(host.c_str(), const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 69;
    ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    ::waitpid(child, &status, 0);
    return 0;
}

/// Writes a frame with credentials that name another process.
bool writeFrameAs(int sock, const std::string& payload, pid_t pid) {
    std::string frame = testclient::framed(payload);
    iovec data{frame.data(), frame.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_CREDENTIALS;
    header->cmsg_len = CMSG_LEN(sizeof(ucred));
    const ucred claimed{pid, ::getuid(), ::getgid()};
    std::memcpy(CMSG_DATA(header), &claimed, sizeof claimed);
    return ::sendmsg(sock, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool writeText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return written;
}

/// In a user and pid namespace of its own, starts the signed program there, which connects and
/// hands its socket over once the helper lets it speak; then writes the request in its name.
int attackFromNamespace(const char* signedProgram, const std::string& socket, const std::string& frame) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Its own maps are closed to a non-dumpable process, as this program makes itself at its start.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return testclient::report("no namespace");
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        return testclient::report("no namespace");
    }
    // The first child is the namespace's first process; the signed program is its child.
    const pid_t first = ::fork();
    if (first < 0) return 69;
    if (first > 0) {
        int status = 0;
        ::waitpid(first, &status, 0);
        return 0;
    }
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) ::_exit(69);
    const std::string host = fs::hostPath(signedProgram);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(channel[0]);
        const std::string fd = std::to_string(channel[1]);
        const char* arguments[] = {host.c_str(), "hand", socket.c_str(), fd.c_str(), nullptr};
        ::execv(host.c_str(), const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    ::close(channel[1]);
    const int sock = testclient::receiveDescriptor(channel[0]);
    if (sock < 0) {
        testclient::report("refused");
    } else if (!writeFrameAs(sock, frame, holder)) {
        testclient::report("claim refused");
    } else {
        testclient::readPatiently(sock);
        testclient::report(testclient::readFrame(sock) ? "answered" : "closed");
    }
    ::close(channel[0]);
    ::waitpid(holder, nullptr, 0);
    ::_exit(0);
}

/// A flood: `processes` at once, each running the program with the arguments (it connects to the
/// helper again and again, in one way or another); their output is dropped. Waits for them all.
int flood(int processes, const char* program, const std::vector<std::string>& arguments) {
    const std::string host = fs::hostPath(program);
    std::vector<const char*> argv{host.c_str()};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        if (child < 0) break;
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, STDOUT_FILENO);
            ::execv(host.c_str(), const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        children.push_back(child);
    }
    int failed = 0;
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failed == 0 && static_cast<int>(children.size()) == processes ? 0 : 1;
}

/// Makes each try in a child of this process, a few at once, and waits for them all: a fork costs
/// far less than starting the program anew. Each try reports its own outcome.
int repeat(int tries, const std::function<int()>& attack) {
    constexpr int together = 4;
    const auto reapOne = [] {
        while (::wait(nullptr) < 0 && errno == EINTR) {
        }
    };
    int running = 0;
    for (int t = 0; t < tries; ++t) {
        if (running == together) {
            reapOne();
            --running;
        }
        const pid_t child = ::fork();
        if (child < 0) return 69;
        if (child == 0) ::_exit(attack());
        ++running;
    }
    for (; running > 0; --running) reapOne();
    return 0;
}

/// A step of "end-while-checking" that can stop it short: its own exit code and its name.
struct EndingStep {
    int code;
    const char* name;
};
constexpr EndingStep listening{71, "listening"}, connecting{72, "connecting"},
    firstAnswer{73, "the first request's answer"}, closedAfterAnswer{74, "the close after the answer"},
    checkBegun{75, "the reconnect's check"};

/// Says on standard error which step failed and why, so that a failed run names its cause; the
/// step's exit code.
int stoppedAt(const EndingStep& step, const std::string& why) {
    std::fprintf(stderr, "end-while-checking: %s failed (exit %d): %s\n", step.name, step.code, why.c_str());
    return step.code;
}

/// How a step that the connection's handlers see came out, as the first of them says.
class StepOutcome {
public:
    void succeeded() { settle(std::nullopt); }
    void failed(std::string why) { settle(std::move(why)); }
    /// What went wrong, if anything; waited for as long as a test waits for anything.
    std::optional<std::string> await() {
        if (outcome_.wait_for(testing::patience) != std::future_status::ready) {
            return "nothing came within the test's patience";
        }
        return outcome_.get();
    }

private:
    void settle(std::optional<std::string> why) {
        if (!settled_.exchange(true)) promise_.set_value(std::move(why));
    }
    std::atomic<bool> settled_{false};
    std::promise<std::optional<std::string>> promise_;
    std::future<std::optional<std::string>> outcome_ = promise_.get_future();
};

/// Ends while a connection of this program is checking its service's code on the connection's own
/// thread. The service runs in this program, which is signed, so the check reads as much as one of
/// the helper does; it closes a connection as soon as it is idle, so a request sent after the
/// connection that answered the first one has closed connects again, and the check of a reconnect
/// runs on the connection's thread. Says "checking" once that check has begun and returns from
/// main at once. Each step waits for the event it needs, never for a time, however late any thread
/// of this program runs.
int endWhileChecking() {
    platform::XPCListenerOptions service;
    // A name of its own: several runs may be under way at once.
    service.serviceName = "io.munvo.pelko.ending-" + std::to_string(::getpid());
    service.shouldAccept = [](const platform::XPCPeer&) { return true; };
    service.idleLimit = std::chrono::milliseconds(1);
    // The other limits of the service and of the connection only guard against a hang: the answer
    // to the service's word comes only after the connect's own check of the service, which a busy
    // machine can hold back for seconds, and a connection closed for coming late fails its
    // requests instead of sending them again.
    service.frameLimit = testing::patience;
    service.waitLimit = testing::patience;
    auto listener = platform::XPCListener::listen(
        service, [](const platform::XPCPeer&, const platform::XPCMessage&, platform::XPCReply reply) { reply.send({true}); });
    if (!listener) return stoppedAt(listening, listener.error().description);
    platform::XPCConnectionOptions options;
    options.serviceName = service.serviceName;
    options.acceptanceTimeout = testing::patience;
    // Every check admits the service whatever it finds; the first one begun after the second
    // request went says so. (The connect's own check runs here; reconnects of the first request,
    // when the connection closed before it was read, check on the connection's thread unmarked.)
    auto secondSent = std::make_shared<std::atomic<bool>>(false);
    auto checking = std::make_shared<StepOutcome>();
    options.serviceRequirement = [secondSent, checking](const platform::XPCPeer& peer) {
        if (*secondSent) checking->succeeded();
        (void)isGenuineHelper(peer, platform::CodeSigning::production());
        return true;
    };
    auto connection = platform::XPCConnection::connect(options);
    if (!connection) return stoppedAt(connecting, connection.error().description);
    // The connection's handlers run on its thread one after another: an interruption after the
    // answer is the close of the connection that gave it (or of a later one), which leaves none
    // open.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = std::make_shared<StepOutcome>();
    auto closed = std::make_shared<StepOutcome>();
    (*connection)->setInterruptionHandler([answered, closed] {
        if (*answered) closed->succeeded();
    });
    (*connection)->send(
        "ping", {},
        [answered, answer](const platform::XPCMessage&) {
            *answered = true;
            answer->succeeded();
        },
        [answer](const platform::Error& error) { answer->failed(error.description); });
    if (const auto why = answer->await()) return stoppedAt(firstAnswer, *why);
    if (const auto why = closed->await()) return stoppedAt(closedAfterAnswer, *why);
    *secondSent = true;
    (*connection)->send(
        "ping", {},
        [checking](const platform::XPCMessage&) { checking->failed("answered without a check of the service"); },
        [checking](const platform::Error& error) { checking->failed(error.description); });
    if (const auto why = checking->await()) return stoppedAt(checkBegun, *why);
    return testclient::report("checking");
}

}  // namespace

int main(int argc, char** argv) {
    platform::protectThisProcess();
    const std::string command = argc > 1 ? argv[1] : "";
    HelperClient client;
    if (command == "info" && argc == 3) {
        auto r = client.helperInfo(std::atof(argv[2]));
        std::printf("%d|%s|%s|%s\n", r.success ? 1 : 0, r.version.value_or("-").c_str(), r.build.value_or("-").c_str(),
                    r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "remove" && (argc == 3 || argc == 4)) {
        // A time-out given by the test is how long the removal may take, connecting included.
        auto r = client.removeItem(argv[2], argc == 4 ? std::atof(argv[3]) : 10.0);
        std::printf("%d|%s\n", r.success ? 1 : 0, r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "ping-remove" && argc == 3) {
        // As the removal executor asks, from a process that knows the helper already (as the agent
        // does): its availability ping with 1 s, then its removal with 10 s, each on a connection
        // of its own. Prints both answers on one line.
        (void)client.helperInfo(10.0);
        client.invalidateConnection();
        const auto ping = client.helperInfo(1.0);
        client.invalidateConnection();
        const auto removal = client.removeItem(argv[2], 10.0);
        std::printf("%d|%s %d|%s\n", ping.success ? 1 : 0, ping.message.value_or("-").c_str(), removal.success ? 1 : 0,
                    removal.message.value_or("-").c_str());
        return 0;
    }
    if (command == "trash" && argc == 4) {
        auto r = client.trashItem(argv[2], std::atoi(argv[3]), 10.0);
        std::printf("%d|%s\n", r.success ? 1 : 0, r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "bootout" && argc == 4) {
        auto r = client.bootoutLaunchd(argv[2], argv[3], 10.0);
        std::printf("%d|%s\n", r.success ? 1 : 0, r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "size" && argc == 3) {
        auto r = client.directorySize(argv[2], 10.0);
        std::printf("%d|%s|%s|%s\n", r.success ? 1 : 0, r.size ? std::to_string(r.size->allocatedBytes).c_str() : "-",
                    r.size ? std::to_string(r.size->logicalBytes).c_str() : "-", r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "allocated" && argc == 3) {
        auto r = client.directoryAllocatedSize(argv[2], {}, 10.0);
        std::printf("%d|%s|%s\n", r.success ? 1 : 0, r.allocatedBytes ? std::to_string(*r.allocatedBytes).c_str() : "-",
                    r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "localized" && argc == 3) {
        // What a text reads as in the user's language, from this program's main bundle.
        std::printf("%s\n", text::localized(argv[2]).c_str());
        return 0;
    }
    if ((command == "attack-exec" || command == "attack-fork") && argc == 5) {
        const std::string frame = removal(argv[2]);
        const char* signedProgram = argv[3];
        return repeat(std::atoi(argv[4]), [&] {
            return command == "attack-exec" ? attackByExec(frame, signedProgram) : attackByFork(frame, signedProgram);
        });
    }
    if (command == "attack-traced" && argc == 6) {
        const std::string socket = argv[3], requestHex = argv[4];
        return repeat(std::atoi(argv[5]), [&] { return attackTraced(argv[2], socket, requestHex); });
    }
    if (command == "attack-namespace" && argc == 6) {
        const std::string socket = argv[3], frame = testclient::fromHex(argv[4]);
        return repeat(std::atoi(argv[5]), [&] { return attackFromNamespace(argv[2], socket, frame); });
    }
    if (command == "end-while-checking" && argc == 2) return endWhileChecking();
    if (command == "flood" && argc >= 4) {
        return flood(std::atoi(argv[2]), argv[3], std::vector<std::string>(argv + 4, argv + argc));
    }
    std::fprintf(stderr,
                 "usage: info <timeout> | remove <path> [<timeout>] | ping-remove <path> | trash <path> <uid> |"
                 " bootout <domain> <label> |"
                 " size <path> | allocated <path> | localized <text> |"
                 " attack-exec|attack-fork <path> <signed program> <tries> |"
                 " attack-traced|attack-namespace <signed program> <socket host path> <request hex> <tries> |"
                 " flood <processes> <program> <arguments>... | end-while-checking\n");
    return 64;
}
