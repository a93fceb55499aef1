// Internals of the helper transport: the service folder, framing and socket addresses.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.hpp"
#include "platform/fs/Result.hpp"

namespace pelko::platform::xpc_detail {

/// A plain service name: letters, digits, ".", "_" and "-", not "." or "..".
bool isServiceName(std::string_view name);

/// Opens the service folder (creating it 0755 when `create`) as an O_PATH descriptor, refusing one
/// that is a link, not owned by root or this user, or writable by others.
fs::Result<int> openServiceFolder(const std::string& folderMacPath, bool create);

/// An address for `name` inside the folder open as `folderFd`; the /proc/self/fd form keeps it
/// short and pinned to the folder that was checked.
sockaddr_un addressIn(int folderFd, const std::string& name);

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline noDeadline = Deadline::max();

/// Writes one length-prefixed frame; false when the peer is gone or has not taken it all by the
/// deadline (a peer that never reads cannot hold the writer).
bool writeFrame(int fd, std::string_view payload, Deadline deadline = noDeadline);

/// The frame a listener sends once it has verified its peer is this word, a space and a value
/// fresh to the connection; a client writes nothing before it, and its first frame is that value.
/// Bytes the peer wrote before the word (a write begun earlier goes on past any discard) then never
/// read as a request: they cannot hold a value not yet made.
inline constexpr std::string_view maySpeakWord = "may speak";

/// A value for one connection's word: 32 hexadecimal digits of the kernel's random numbers; none
/// when the kernel gives none.
std::optional<std::string> freshSpeakingValue();
/// The word that carries the value.
std::string maySpeak(std::string_view value);
/// The value a word carries; none when the frame is no word.
std::optional<std::string> spokenValue(std::string_view frame);
/// The largest word a listener sends.
inline constexpr std::size_t maySpeakSize = 64;
/// The frame a listener sends as it closes an idle connection: it read nothing after its last
/// reply, so a request still unanswered then was never served and is sent again.
inline constexpr std::string_view lastWord = "closing idle";

/// Waits until the socket is ready for `events` (POLLIN, POLLOUT) or the deadline passes; false
/// when it passed.
bool awaitReady(int fd, short events, Deadline deadline);

/// Reads and drops whatever has arrived so far, without waiting.
void discardPending(int fd);

/// Decides whether bytes written by the process with these kernel credentials may be read.
using SenderCheck = std::function<bool(const ucred& sender)>;

enum class ReadOutcome { frame, endOfStream, malformed, foreignSender, timedOut };
/// Reads one frame into `payload`: endOfStream at a clean end or an error, malformed when the
/// length exceeds the limit or the stream ends inside a frame, timedOut when the whole frame has
/// not come by the deadline. With a sender check (the socket must have SO_PASSCRED), every read
/// carries the writer's credentials, and bytes from a writer the check refuses, or without
/// credentials, give foreignSender.
ReadOutcome readFrame(int fd, std::string& payload, std::size_t maxSize, const SenderCheck* senderCheck = nullptr,
                      Deadline deadline = noDeadline);

}  // namespace pelko::platform::xpc_detail
