/*
 * Fakes the event service for tests without touching the file system. Each created stream gets a
 * slot in slots_ holding its record, queue, callback and alive flag; the stream object keeps only
 * its owner and slot index, and every call locks the owner's mutex, so the owner must outlive its
 * streams. Tests script failures and answers through the setters, push batches with deliver, and
 * read back what happened through streams and isRunning.
 */
#include "platform/fsevents/ScriptedFSEvents.hpp"

#include <utility>

namespace pelko::platform {

class ScriptedFSEvents::Stream final : public FSEventStream {
public:
    // An index rather than a reference into slots_, since the vector may reallocate as more
    // streams are created.
    Stream(ScriptedFSEvents& owner, std::size_t index) : owner_(owner), index_(index) {}
    ~Stream() override { invalidate(); }

    // An invalidated stream fails without using up a scripted failure; otherwise each failure left
    // takes one start. Starting a running stream again succeeds.
    bool start() override {
        std::lock_guard lock(owner_.mutex_);
        auto& slot = owner_.slots_[index_];
        if (slot.record.invalidated) return false;
        if (owner_.failingStarts_ > 0) {
            --owner_.failingStarts_;
            return false;
        }
        slot.record.started = true;
        return true;
    }

    // Clearing the alive flag drops batches already queued for this stream.
    void invalidate() override {
        std::lock_guard lock(owner_.mutex_);
        auto& slot = owner_.slots_[index_];
        slot.record.invalidated = true;
        *slot.alive = false;
    }

    // Counts every call, whatever the stream's state, and answers the scripted value.
    FSEventStreamEventId flushAsync() override {
        std::lock_guard lock(owner_.mutex_);
        ++owner_.slots_[index_].record.flushCount;
        return owner_.flushResult_;
    }

private:
    ScriptedFSEvents& owner_;
    std::size_t index_;
};

FSEventStreamEventId ScriptedFSEvents::currentEventId() {
    std::lock_guard lock(mutex_);
    return currentEventId_;
}

std::unique_ptr<FSEventStream> ScriptedFSEvents::createStream(const FSEventStreamOptions& options, SerialQueue& queue,
                                                              FSEventCallback callback) {
    std::lock_guard lock(mutex_);
    // A failed creation makes no slot, so streams() lists only streams actually made.
    if (failingCreations_ > 0) {
        --failingCreations_;
        return nullptr;
    }
    Slot slot;
    slot.record.options = options;
    slot.queue = &queue;
    slot.callback = std::move(callback);
    slot.alive = std::make_shared<std::atomic<bool>>(true);
    slots_.push_back(std::move(slot));
    return std::make_unique<Stream>(*this, slots_.size() - 1);
}

void ScriptedFSEvents::setCurrentEventId(FSEventStreamEventId id) {
    std::lock_guard lock(mutex_);
    currentEventId_ = id;
}

// Replaces any count left rather than adding to it; failNextStarts does the same.
void ScriptedFSEvents::failNextCreations(int count) {
    std::lock_guard lock(mutex_);
    failingCreations_ = count;
}

void ScriptedFSEvents::failNextStarts(int count) {
    std::lock_guard lock(mutex_);
    failingStarts_ = count;
}

void ScriptedFSEvents::setFlushResult(FSEventStreamEventId id) {
    std::lock_guard lock(mutex_);
    flushResult_ = id;
}

bool ScriptedFSEvents::deliver(FSEventBatch batch) {
    std::lock_guard lock(mutex_);
    // Searches newest first, so the batch goes to the latest running stream only; older running
    // streams get nothing.
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
        if (!it->record.started || it->record.invalidated) continue;
        it->queue->async([alive = it->alive, callback = it->callback, batch = std::move(batch)] {
            if (*alive) callback(batch);
        });
        return true;
    }
    return false;
}

bool ScriptedFSEvents::deliver(const std::vector<std::string>& paths, std::uint32_t flags, FSEventStreamEventId firstId) {
    FSEventBatch batch;
    batch.paths = paths;
    batch.count = paths.size();
    // e.g. three paths from firstId 10 get identifiers 10, 11 and 12, all with the same flags.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        batch.flags.push_back(flags);
        batch.eventIds.push_back(firstId + i);
    }
    return deliver(std::move(batch));
}

std::vector<ScriptedFSEvents::StreamRecord> ScriptedFSEvents::streams() const {
    std::lock_guard lock(mutex_);
    std::vector<StreamRecord> out;
    for (const auto& slot : slots_) out.push_back(slot.record);
    return out;
}

bool ScriptedFSEvents::isRunning() const {
    std::lock_guard lock(mutex_);
    for (const auto& slot : slots_) {
        if (slot.record.started && !slot.record.invalidated) return true;
    }
    return false;
}

}  // namespace pelko::platform
