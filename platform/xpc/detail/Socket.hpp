// Internals of the helper transport: the service folder, framing and socket addresses.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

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

/// Writes one length-prefixed frame; false when the peer is gone.
bool writeFrame(int fd, std::string_view payload);

/// The frame a listener sends once it has verified its peer; a client writes nothing before it.
inline constexpr std::string_view maySpeakWord = "may speak";

/// Reads and drops whatever has arrived so far, without waiting.
void discardPending(int fd);

/// Decides whether bytes written by the process with these kernel credentials may be read.
using SenderCheck = std::function<bool(const ucred& sender)>;

enum class ReadOutcome { frame, endOfStream, malformed, foreignSender };
/// Reads one frame into `payload`: endOfStream at a clean end or an error, malformed when the
/// length exceeds the limit or the stream ends inside a frame. With a sender check (the socket
/// must have SO_PASSCRED), every read carries the writer's credentials, and bytes from a writer
/// the check refuses, or without credentials, give foreignSender.
ReadOutcome readFrame(int fd, std::string& payload, std::size_t maxSize, const SenderCheck* senderCheck = nullptr);

}  // namespace pelko::platform::xpc_detail
