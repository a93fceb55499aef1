// FSEventStream: a stream of file-system events below a set of folders, with event identifiers and
// the Mac's event flags, delivered in batches on a serial queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/SerialQueue.hpp"

namespace pelko::platform {

using FSEventStreamEventId = std::uint64_t;

/// "Since now": the stream reports only events after its creation.
inline constexpr FSEventStreamEventId kFSEventStreamEventIdSinceNow = 0xFFFFFFFFFFFFFFFFull;

/// The flags of one event, with the Mac's values (they are stored nowhere, but the watcher's masks
/// are written in them).
namespace FSEventFlag {
inline constexpr std::uint32_t mustScanSubDirs = 0x01;
inline constexpr std::uint32_t userDropped = 0x02;
inline constexpr std::uint32_t kernelDropped = 0x04;
inline constexpr std::uint32_t eventIdsWrapped = 0x08;
inline constexpr std::uint32_t historyDone = 0x10;
inline constexpr std::uint32_t rootChanged = 0x20;
inline constexpr std::uint32_t mount = 0x40;
inline constexpr std::uint32_t unmount = 0x80;
inline constexpr std::uint32_t itemCreated = 0x100;
inline constexpr std::uint32_t itemRemoved = 0x200;
inline constexpr std::uint32_t itemInodeMetaMod = 0x400;
inline constexpr std::uint32_t itemRenamed = 0x800;
inline constexpr std::uint32_t itemModified = 0x1000;
inline constexpr std::uint32_t itemFinderInfoMod = 0x2000;
inline constexpr std::uint32_t itemChangeOwner = 0x4000;
inline constexpr std::uint32_t itemXattrMod = 0x8000;
inline constexpr std::uint32_t itemIsFile = 0x10000;
inline constexpr std::uint32_t itemIsDir = 0x20000;
inline constexpr std::uint32_t itemIsSymlink = 0x40000;
inline constexpr std::uint32_t ownEvent = 0x80000;
inline constexpr std::uint32_t itemIsHardlink = 0x100000;
inline constexpr std::uint32_t itemIsLastHardlink = 0x200000;
inline constexpr std::uint32_t itemCloned = 0x400000;
}  // namespace FSEventFlag

/// One delivery. `count` events have flags and identifiers; `paths` normally holds one path per
/// event, but a receiver must not rely on it (a path that could not be read leaves a gap).
struct FSEventBatch {
    std::vector<std::string> paths{};
    std::vector<std::uint32_t> flags{};
    std::vector<FSEventStreamEventId> eventIds{};
    std::size_t count = 0;
};

using FSEventCallback = std::function<void(const FSEventBatch&)>;

struct FSEventStreamOptions {
    /// Mac paths of the folders watched, each with everything below it.
    std::vector<std::string> paths{};
    /// Replay from after this identifier; kFSEventStreamEventIdSinceNow for none.
    FSEventStreamEventId sinceWhen = kFSEventStreamEventIdSinceNow;
    /// Seconds between deliveries; the first event of a quiet period is delivered at once.
    double latency = 1.0;
    /// Events at or below these Mac paths are never reported. The stream's owner lists its own
    /// folders here, so that its writes do not come back to it as events.
    std::vector<std::string> ignoredPaths{};
};

/// A created stream. Every operation runs on the delivery queue; after invalidate() returns, the
/// callback is not called again.
class FSEventStream {
public:
    virtual ~FSEventStream() = default;
    /// Begins delivering; false when the stream cannot run (then it delivers nothing).
    virtual bool start() = 0;
    /// Stops for good.
    virtual void invalidate() = 0;
    /// Delivers what is held back by the latency at once; the identifier of the last event ever
    /// queued for this stream, 0 when there was none.
    virtual FSEventStreamEventId flushAsync() = 0;
};

/// The system's event service: the current identifier and stream creation.
class FSEvents {
public:
    virtual ~FSEvents() = default;
    /// The identifier of the most recent event system-wide; never 0.
    virtual FSEventStreamEventId currentEventId() = 0;
    /// A stream that calls `callback` on `queue`; none when no stream can be made.
    virtual std::unique_ptr<FSEventStream> createStream(const FSEventStreamOptions& options, SerialQueue& queue,
                                                        FSEventCallback callback) = 0;

    /// The Linux backend (InotifyFSEvents), one per process.
    static std::shared_ptr<FSEvents> shared();
};

}  // namespace pelko::platform
