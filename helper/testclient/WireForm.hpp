// The helper transport's wire form as hostile code speaks it, for the test programs that bypass
// the client: frames of a 32-bit big-endian length and a payload, and one request's outcome.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "testing/Patience.hpp"

namespace pelko::testclient {

/// Larger frames are never the helper's.
inline constexpr std::size_t maximumFrame = 16 * 1024 * 1024;

/// A connection to the socket at the host path, inherited by the programs this one runs; -1 when
/// there is none.
inline int connectTo(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return sock;
    if (sock >= 0) ::close(sock);
    return -1;
}

/// The payload as one frame: its length, then itself.
inline std::string framed(const std::string& payload) {
    std::string frame;
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
    return frame + payload;
}

inline bool writeFrame(int sock, const std::string& payload) {
    const std::string frame = framed(payload);
    return ::send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

inline std::optional<std::string> readFrame(int sock) {
    auto readExactly = [sock](char* out, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const auto n = ::recv(sock, out + done, size - done, 0);
            // With a receive time limit set, a signal (seen: a child of this process ending) may
            // interrupt the wait: the connection is still there.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    unsigned char header[4];
    if (!readExactly(reinterpret_cast<char*>(header), 4)) return std::nullopt;
    const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | header[3];
    if (size > maximumFrame) return std::nullopt;
    std::string payload(size, '\0');
    if (!readExactly(payload.data(), size)) return std::nullopt;
    return payload;
}

/// A one-byte message with room for one descriptor, to hand it to another process.
struct DescriptorMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

/// Hands a descriptor to the process at the other end of a local socket.
inline bool sendDescriptor(int channel, int fd) {
    DescriptorMessage m;
    cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(channel, &m.message, MSG_NOSIGNAL) == 1;
}

inline int receiveDescriptor(int channel) {
    DescriptorMessage m;
    if (::recvmsg(channel, &m.message, 0) != 1) return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

/// Bytes from the text of their hex digits, two a byte.
inline std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

/// Says what became of the connection, at once: the program may end in ways that skip the flush
/// of buffered output. Written in one call, so lines of two reporters never mix.
inline int report(const char* outcome, const char* prefix = "") {
    const std::string line = std::string(prefix) + outcome + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    return 0;
}

/// Gives up the reads on `sock` after the tests' patience: a guard against a helper that hangs,
/// which the helper's own limits, far shorter, never leave waiting that long.
inline void readPatiently(int sock) {
    timeval limit{std::chrono::duration_cast<std::chrono::seconds>(testing::patience).count(), 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

/// Waits for the helper's word that this program may speak and gives back the value it carries,
/// as a client's first frame does: false when the helper closes first.
inline bool awaitWord(int sock) {
    readPatiently(sock);
    const auto word = readFrame(sock);
    constexpr std::string_view prefix = "may speak ";
    return word && word->size() > prefix.size() && word->compare(0, prefix.size(), prefix) == 0 &&
           writeFrame(sock, word->substr(prefix.size()));
}

/// Waits for the helper's word that this program may speak, sends one request and reports
/// "refused" (closed before the word), "answered" (a reply came) or "closed" (closed after the
/// word, unanswered). The helper sends nothing but the word and replies.
inline int speak(int sock, const std::string& request, const char* prefix = "") {
    if (!awaitWord(sock) || !writeFrame(sock, request)) return report("refused", prefix);
    return report(readFrame(sock) ? "answered" : "closed", prefix);
}

}  // namespace pelko::testclient
