// InotifyFSEvents: the event service on Linux, over recursive inotify watches.
#pragma once

#include "platform/fsevents/FSEventStream.hpp"

namespace pelko::platform {

/// What inotify cannot give is made up as follows:
/// - identifiers come from one process-wide counter that starts at the wall-clock time in
///   microseconds, so identifiers of a later run are larger;
/// - there is no history: a stream asked to replay (since an identifier below the current one)
///   delivers, at its start, one event on its first path flagged must-scan, user-dropped and
///   history-done, which asks its owner for a full refresh;
/// - a queue overflow is one kernel-dropped event, running out of watches while running one
///   user-dropped event (both must-scan, on the first path); running out of watches while
///   starting fails the start;
/// - there is no "ignore self": the ignored paths of the options are skipped here instead;
/// - a folder created or moved in is watched at once and its items are reported as created, so
///   nothing made in it before its watch existed is lost.
class InotifyFSEvents final : public FSEvents {
public:
    FSEventStreamEventId currentEventId() override;
    /// None when no inotify instance can be made.
    std::unique_ptr<FSEventStream> createStream(const FSEventStreamOptions& options, SerialQueue& queue,
                                                FSEventCallback callback) override;
};

}  // namespace pelko::platform
