// PipeDrainer: reads pipes to their end on threads of its own, handing each chunk to a handler;
// stoppable at any time without closing a descriptor under a blocked read, and able to finish
// with what its pipes already hold when their writers may never close them.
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
    /// Makes every reader hand over what its pipe holds when it next looks, however late that is,
    /// and end without waiting for the end of the file; returns once every reader has ended. What
    /// reaches a pipe after its reader has looked is not read. For the owner, never from a handler.
    void finish();
    /// Makes every reader end at its next wait, without delivering further chunks, and returns
    /// once no handler is running any more (at once when called from a handler). Idempotent.
    void stop();

private:
    struct State;
    static void drain(const std::shared_ptr<State>& state, int fd, const ChunkHandler& onChunk);
    static bool deliver(const std::shared_ptr<State>& state, const ChunkHandler& onChunk, std::string_view chunk);
    static void readWhatIsHeld(const std::shared_ptr<State>& state, int fd, const ChunkHandler& onChunk,
                               std::string& buffer);

    std::shared_ptr<State> state_;
    std::vector<std::thread> readers_;
};

/// For tests only: the moments at which a test observer is told, so that it can hold a reader back
/// or order itself after a request.
enum class PipeDrainerEvent {
    readerStarting,   ///< on a reader thread, before its first look at its pipe
    finishRequested,  ///< in finish(), once the readers have been told
    stopRequested,    ///< in stop(), once the readers have been told
};
using PipeDrainerObserver = void (*)(PipeDrainerEvent);
/// Null (what a program runs with) observes nothing.
void setPipeDrainerObserver(PipeDrainerObserver observer) noexcept;

}  // namespace pelko::platform
