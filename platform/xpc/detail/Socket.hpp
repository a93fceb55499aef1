// Internals of the helper transport: the service folder, framing and socket addresses.
#pragma once

#include <sys/un.h>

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

enum class ReadOutcome { frame, endOfStream, malformed };
/// Reads one frame into `payload`: endOfStream at a clean end or an error, malformed when the
/// length exceeds the limit or the stream ends inside a frame.
ReadOutcome readFrame(int fd, std::string& payload, std::size_t maxSize);

}  // namespace pelko::platform::xpc_detail
