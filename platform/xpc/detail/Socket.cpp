/*
 * Carries out the socket steps under the helper transport: checking a service name, opening the
 * socket's folder, building the address and moving frames. A frame is a 4-byte big-endian length
 * and then that many payload bytes. writeFrame builds one, and readFrame reads one through
 * readExactly and receive. Those can check the credential the kernel attaches to each read, and
 * they wait through awaitReady when given a deadline.
 */
#include "platform/xpc/detail/Socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"

namespace pelko::platform::xpc_detail {

// Accepts 1 to 64 letters, digits, '.', '_' or '-', but not "." or "..", so the name holds no
// slash and names one entry inside the folder.
bool isServiceName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// With create set, the folder is made first with mode 0755. It is then opened for lookups only
// (O_PATH), and a symbolic link as its last part is refused.
fs::Result<int> openServiceFolder(const std::string& folderMacPath, bool create) {
    if (create) {
        fs::CreateDirectoryOptions options;
        options.mode = 0755;
        if (auto made = fs::createDirectory(folderMacPath, options); !made) return made.error();
    }
    auto host = fs::hostPath(folderMacPath);
    int fd = ::open(host.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error::posix(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Error::posix(err);
    }
    // Whoever may write the folder could put a socket of their own in the service's place.
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & 022) != 0) {
        ::close(fd);
        return Error::posix(EPERM, "The service folder “" + folderMacPath + "” can be changed by other users.");
    }
    return fd;
}

// The address reaches the socket through the folder's descriptor under /proc/self/fd, so a bind
// lands in the folder opened and checked earlier. addr starts zeroed and at most sun_path's size
// less one is copied, so the path stays terminated.
sockaddr_un addressIn(int folderFd, const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
}

// Returns true when fd is ready, or when poll fails other than by interruption, and false only
// once the deadline passes with nothing ready. Each poll waits at most 60 s and the time left is
// measured again each round: a deadline 150 s away polls for 60 000, 60 000 and 30 000 ms, then
// once with 0.
bool awaitReady(int fd, short events, Deadline deadline) {
    for (;;) {
        int wait = -1;
        if (deadline != noDeadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Past the deadline, what had arrived is still taken: only this thread may have come late.
            wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        }
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, wait);
        // An error or a hang-up is ready too: the next call on the socket reports it.
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
        // Only a zero-length poll that found nothing ends the wait, so an interrupted poll or one
        // that woke early tries again.
        if (wait == 0 && ready == 0) return false;
    }
}

// Sends the length and the payload as one buffer: a 300-byte payload follows 00 00 01 2C. False
// means the peer failed or the deadline passed, possibly after part of the frame went out.
bool writeFrame(int fd, std::string_view payload, Deadline deadline) {
    std::string frame;
    frame.reserve(payload.size() + 4);
    auto size = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
    frame.append(payload);
    std::size_t done = 0;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process. With a deadline, sends do not block and awaitReady does the waiting.
    const int flags = MSG_NOSIGNAL | (deadline == noDeadline ? 0 : MSG_DONTWAIT);
    while (done < frame.size()) {
        auto n = ::send(fd, frame.data() + done, frame.size() - done, flags);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && deadline != noDeadline) {
            if (!awaitReady(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Sixteen bytes from getrandom, retried after interruptions and short reads, written as 32
// lowercase hex digits; none when the random source fails.
std::optional<std::string> freshSpeakingValue() {
    unsigned char bytes[16];
    std::size_t done = 0;
    while (done < sizeof bytes) {
        const auto n = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string value;
    for (unsigned char b : bytes) value += {digits[b >> 4], digits[b & 15]};
    return value;
}

std::string maySpeak(std::string_view value) {
    std::string word(maySpeakWord);
    word += ' ';
    word += value;
    return word;
}

std::optional<std::string> spokenValue(std::string_view frame) {
    // A frame of only the word and a space is refused, so a value read back is never empty.
    if (frame.size() <= maySpeakWord.size() + 1 || !frame.starts_with(maySpeakWord) || frame[maySpeakWord.size()] != ' ') {
        return std::nullopt;
    }
    return std::string(frame.substr(maySpeakWord.size() + 1));
}

// Reads and discards what is queued now without waiting, until nothing is left, the stream ends or
// a read fails.
void discardPending(int fd) {
    char buffer[4096];
    for (;;) {
        auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

namespace {

// These negatives differ from recv's -1, so callers can tell a refused writer or a timeout from an
// error.
constexpr ssize_t refusedWriter = -2;
constexpr ssize_t pastDeadline = -3;

/// One read, with the writer's credentials checked when asked: n > 0 bytes, 0 at the end, -1 on
/// an error, refusedWriter for bytes of a refused writer, pastDeadline when none came in time.
ssize_t receive(int fd, char* out, std::size_t size, const SenderCheck* senderCheck, Deadline deadline) {
    int flags = 0;
    if (deadline != noDeadline) {
        // With a deadline the read waits first and then reads without blocking, so it never
        // outlasts the deadline.
        if (!awaitReady(fd, POLLIN, deadline)) return pastDeadline;
        flags = MSG_DONTWAIT;
    }
    if (!senderCheck) return ::recv(fd, out, size, flags);
    iovec io{out, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The kernel never joins bytes of two writers in one read, so one credential covers them all.
    auto n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | flags);
    if (n <= 0) return n;
    // The first credential message of the expected size decides; bytes that come with none count
    // as a refused writer.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS || c->cmsg_len != CMSG_LEN(sizeof(ucred))) {
            continue;
        }
        ucred sender{};
        std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
        return (*senderCheck)(sender) ? n : refusedWriter;
    }
    return refusedWriter;
}

/// Reads exactly `size` bytes; 1 done, 0 end before the first byte, -1 end or error midway,
/// refusedWriter, or pastDeadline.
int readExactly(int fd, char* out, std::size_t size, const SenderCheck* senderCheck, Deadline deadline) {
    std::size_t done = 0;
    while (done < size) {
        auto n = receive(fd, out + done, size - done, senderCheck, deadline);
        if (n == refusedWriter || n == pastDeadline) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        // Ready yet nothing to read (another reader took it): wait again, within the deadline.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && deadline != noDeadline) continue;
        // None read yet is a clean end; some read means a torn frame.
        if (n <= 0) return done == 0 ? 0 : -1;
        done += static_cast<std::size_t>(n);
    }
    return 1;
}

ReadOutcome outcomeOf(int got) {
    if (got == refusedWriter) return ReadOutcome::foreignSender;
    if (got == pastDeadline) return ReadOutcome::timedOut;
    if (got == 0) return ReadOutcome::endOfStream;
    return ReadOutcome::malformed;
}

}  // namespace

ReadOutcome readFrame(int fd, std::string& payload, std::size_t maxSize, const SenderCheck* senderCheck,
                      Deadline deadline) {
    unsigned char header[4];
    // Four header bytes first; a clean end here is the peer closing between frames.
    int got = readExactly(fd, reinterpret_cast<char*>(header), sizeof header, senderCheck, deadline);
    if (got != 1) return outcomeOf(got);
    std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                         (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // Refused before allocating, so a header claiming nearly 4 GiB costs nothing.
    if (size > maxSize) return ReadOutcome::malformed;
    payload.assign(size, '\0');
    if (size > 0) {
        got = readExactly(fd, payload.data(), size, senderCheck, deadline);
        // An end right after the header is a torn frame rather than a clean close, so it maps to
        // malformed.
        if (got != 1) return got == 0 ? ReadOutcome::malformed : outcomeOf(got);
    }
    return ReadOutcome::frame;
}

}  // namespace pelko::platform::xpc_detail
