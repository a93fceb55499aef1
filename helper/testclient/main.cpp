// PelkoHelperTestClient: a client of the helper for the end-to-end tests, run as a real process
// from a (signed or unsigned) place inside a test root. Prints one line per answer:
// "<0|1>|<version>|<build>|<message>" for info, "<0|1>|<message>" for remove and trash.
// The attack commands speak the wire form themselves, as a hostile program would: they write a
// removal request and then run the signed program in their place ("hold"), which reports
// whether its own request was answered.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "models/PelkoHelperProtocol.hpp"
#include "models/PelkoIdentifiers.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/xpc/XPCListener.hpp"
#include "platform/xpc/XPCMessage.hpp"
#include "system/management/HelperClient.hpp"

using namespace pelko;

namespace {

/// A raw connection to the helper, inherited by the programs this one runs.
int connectRaw() {
    const std::string path = fs::hostPath(std::string(platform::defaultXPCSocketFolder) + "/" +
                                          std::string(PelkoIdentifiers::helperMachService) + ".sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? sock : -1;
}

/// The transport's frame: a 32-bit big-endian length, then the payload.
bool writeFrame(int sock, const std::string& payload) {
    std::string frame;
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
    frame += payload;
    return ::send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

std::optional<std::string> readFrame(int sock) {
    auto readExactly = [sock](char* out, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const auto n = ::recv(sock, out + done, size - done, 0);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    unsigned char header[4];
    if (!readExactly(reinterpret_cast<char*>(header), 4)) return std::nullopt;
    const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | header[3];
    if (size > platform::XPCMessage::maxSize) return std::nullopt;
    std::string payload(size, '\0');
    if (!readExactly(payload.data(), size)) return std::nullopt;
    return payload;
}

std::string request(std::uint64_t id, std::string_view selector, std::vector<platform::XPCValue> values) {
    return *platform::XPCMessage{platform::XPCMessage::Kind::request, id, std::string(selector), std::move(values)}.encode();
}

std::string removal(const char* path) {
    return request(7, PelkoHelperProtocol::operations[1].selector, {std::string(path)});
}

/// Runs the signed program as "hold <fd>" in this process's place.
int becomeSigned(const char* signedProgram, int sock) {
    const std::string host = fs::hostPath(signedProgram);
    const std::string fd = std::to_string(sock);
    const char* arguments[] = {host.c_str(), "hold", fd.c_str(), nullptr};
    ::execv(host.c_str(), const_cast<char* const*>(arguments));
    return 70;
}

/// Waits for the helper's word, asks for its information and prints whether it was answered.
int hold(int sock) {
    timeval limit{20, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Whatever the helper sends first must come before any request of this program.
    if (!readFrame(sock) || !writeFrame(sock, request(8, PelkoHelperProtocol::operations[5].selector, {}))) {
        std::printf("refused\n");
        return 0;
    }
    while (auto payload = readFrame(sock)) {
        auto reply = platform::XPCMessage::decode(*payload);
        if (reply && reply->requestID == 8) {
            std::printf("answered\n");
            return 0;
        }
    }
    std::printf("closed\n");
    return 0;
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
    if (command == "remove" && argc == 3) {
        auto r = client.removeItem(argv[2], 10.0);
        std::printf("%d|%s\n", r.success ? 1 : 0, r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "trash" && argc == 4) {
        auto r = client.trashItem(argv[2], std::atoi(argv[3]), 10.0);
        std::printf("%d|%s\n", r.success ? 1 : 0, r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "hold" && argc == 3) return hold(std::atoi(argv[2]));
    if (command == "attack-exec" && argc == 4) {
        // Writes at once, then becomes the signed program.
        const int sock = connectRaw();
        if (sock < 0 || !writeFrame(sock, removal(argv[2]))) return 69;
        return becomeSigned(argv[3], sock);
    }
    if (command == "attack-fork" && argc == 4) {
        // A child keeps the socket and writes once this process runs the signed program.
        const int sock = connectRaw();
        int execed[2];
        if (sock < 0 || ::pipe2(execed, O_CLOEXEC) != 0) return 69;
        const std::string frame = removal(argv[2]);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(execed[1]);
            char byte;
            (void)!::read(execed[0], &byte, 1);  // the end of input: the parent's exec closed it
            ::_exit(writeFrame(sock, frame) ? 0 : 1);
        }
        ::close(execed[0]);
        return becomeSigned(argv[3], sock);
    }
    std::fprintf(stderr, "usage: info <timeout> | remove <path> | trash <path> <uid>\n");
    return 64;
}
