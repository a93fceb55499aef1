// PipeDrainer: reads pipes to their end on threads of its own, handing each chunk to a handler;
// stoppable at any time without closing a descriptor under a blocked read.
#pragma once

#include "platform/runtime/Clock.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace pelko::platform {

class ChildProcess;

class PipeDrainer {
public:
    /// Receives one chunk (at most 65,536 bytes, never empty) on a reader thread.
    using ChunkHandler = std::function<void(std::string_view chunk)>;

    struct Source {
        int fd;  ///< read end, owned by the drainer from now on (closed even when starting fails)
        ChunkHandler onChunk;
    };

    /// Starts one reader thread per source. A reader ends at end of file, a read error or stop(),
    /// and then closes its descriptor.
    explicit PipeDrainer(std::vector<Source> sources);
    /// Takes over the child's output pipes (the streams launched as pipes) and reads them; a null
    /// handler reads a stream only so that the child never blocks on it.
    PipeDrainer(ChildProcess& child, ChunkHandler onStandardOutput, ChunkHandler onStandardError);
    /// Stops the readers and waits until they have ended, their handlers released: nothing of the
    /// drainer runs on after it (when a handler destroys it, that reader ends once the handler
    /// returns, touching only the drainer's own state).
    ~PipeDrainer();
    PipeDrainer(const PipeDrainer&) = delete;
    PipeDrainer& operator=(const PipeDrainer&) = delete;

    /// Waits until every reader has ended or `timeout` has passed; true when all have ended.
    bool waitFor(Clock::Duration timeout);
    /// Waits until every reader has ended.
    void wait();
    /// Makes every reader end at its next wait, without delivering further chunks, and returns
    /// once no handler is running any more (at once when called from a handler). Idempotent.
    void stop();

private:
    struct State;
    static void drain(const std::shared_ptr<State>& state, int fd, const ChunkHandler& onChunk);

    std::shared_ptr<State> state_;
    std::vector<std::thread> readers_;
};

}  // namespace pelko::platform
