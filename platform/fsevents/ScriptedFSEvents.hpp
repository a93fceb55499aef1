// ScriptedFSEvents: the event service's fake for tests: scripted failures, identifiers, flush
// answers and batches, and a record of every stream made.
#pragma once

#include "platform/fsevents/FSEventStream.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace pelko::platform {

class ScriptedFSEvents final : public FSEvents {
public:
    /// What became of one created stream.
    struct StreamRecord {
        FSEventStreamOptions options{};
        bool started = false;
        bool invalidated = false;
        int flushCount = 0;
    };

    FSEventStreamEventId currentEventId() override;
    std::unique_ptr<FSEventStream> createStream(const FSEventStreamOptions& options, SerialQueue& queue,
                                                FSEventCallback callback) override;

    void setCurrentEventId(FSEventStreamEventId id);
    /// The next `count` creations give no stream.
    void failNextCreations(int count);
    /// The next `count` starts fail.
    void failNextStarts(int count);
    /// What flushAsync answers from now on.
    void setFlushResult(FSEventStreamEventId id);

    /// Hands the batch to the stream that runs now (started, not invalidated), on its queue; false
    /// when none runs. The batch goes as given, so its paths may be fewer than its count.
    bool deliver(FSEventBatch batch);
    /// One event per path, each with the flags and the identifiers first, first + 1, ...
    bool deliver(const std::vector<std::string>& paths, std::uint32_t flags, FSEventStreamEventId firstId);

    /// Every stream created so far, oldest first.
    std::vector<StreamRecord> streams() const;
    /// Whether a stream runs now.
    bool isRunning() const;

private:
    class Stream;
    struct Slot {
        StreamRecord record;
        SerialQueue* queue = nullptr;
        FSEventCallback callback;
        std::shared_ptr<std::atomic<bool>> alive;
    };

    mutable std::mutex mutex_;
    FSEventStreamEventId currentEventId_ = 1;
    int failingCreations_ = 0;
    int failingStarts_ = 0;
    FSEventStreamEventId flushResult_ = 0;
    std::vector<Slot> slots_;
};

}  // namespace pelko::platform
