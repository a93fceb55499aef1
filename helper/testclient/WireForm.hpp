// The helper transport's wire form as hostile code speaks it, for the test programs that bypass
// the client: frames of a 32-bit big-endian length and a payload, and one request's outcome.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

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

inline bool writeFrame(int sock, const std::string& payload) {
    std::string frame;
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
    frame += payload;
    return ::send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

inline std::optional<std::string> readFrame(int sock) {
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
    if (size > maximumFrame) return std::nullopt;
    std::string payload(size, '\0');
    if (!readExactly(payload.data(), size)) return std::nullopt;
    return payload;
}

/// Says what became of the connection, at once: the program may end in ways that skip the flush
/// of buffered output.
inline int report(const char* outcome) {
    std::printf("%s\n", outcome);
    std::fflush(stdout);
    return 0;
}

/// Waits for the helper's word that this program may speak, sends one request and reports
/// "refused" (closed before the word), "answered" (a reply came) or "closed" (closed after the
/// word, unanswered). The helper sends nothing but the word and replies.
inline int speak(int sock, const std::string& request) {
    timeval limit{20, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!readFrame(sock) || !writeFrame(sock, request)) return report("refused");
    return report(readFrame(sock) ? "answered" : "closed");
}

}  // namespace pelko::testclient
