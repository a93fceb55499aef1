#include "platform/process/PipeDrainer.hpp"

#include "platform/process/ChildProcess.hpp"
#include "platform/runtime/JoinUnlessCurrent.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace pelko::platform {

struct PipeDrainer::State {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    /// Set under the mutex, so a reader's look at it and its start of a delivery are one step.
    std::atomic<bool> stopped{false};
    /// Chunks being handed to a handler right now; stop() waits for them.
    int delivering = 0;
    std::condition_variable delivered;
    /// Readable once stop() has been called; readers wait on it beside their pipe.
    int stopSignal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~State() {
        if (stopSignal >= 0) ::close(stopSignal);
    }

    void readerEnded() {
        std::lock_guard lock(mutex);
        --running;
        ended.notify_all();
    }
};

namespace {

constexpr std::size_t chunkSize = 65536;
/// Without an eventfd, readers look at the stop flag this often (milliseconds).
constexpr int fallbackPollInterval = 100;
/// The drainer whose handler this thread is running, so stop() from inside it does not wait on itself.
thread_local const void* deliveringFor = nullptr;

}  // namespace

namespace {

std::vector<PipeDrainer::Source> childSources(ChildProcess& child, PipeDrainer::ChunkHandler onStandardOutput,
                                              PipeDrainer::ChunkHandler onStandardError) {
    std::vector<PipeDrainer::Source> sources;
    if (const int fd = child.releaseStandardOutputPipe(); fd >= 0) sources.push_back({fd, std::move(onStandardOutput)});
    if (const int fd = child.releaseStandardErrorPipe(); fd >= 0) sources.push_back({fd, std::move(onStandardError)});
    return sources;
}

}  // namespace

PipeDrainer::PipeDrainer(ChildProcess& child, ChunkHandler onStandardOutput, ChunkHandler onStandardError)
    : PipeDrainer(childSources(child, std::move(onStandardOutput), std::move(onStandardError))) {}

PipeDrainer::PipeDrainer(std::vector<Source> sources) : state_(std::make_shared<State>()) {
    for (auto& source : sources) {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->running;
        }
        try {
            readers_.emplace_back([state = state_, fd = source.fd, onChunk = std::move(source.onChunk)] {
                drain(state, fd, onChunk);
            });
        } catch (...) {
            ::close(source.fd);
            state_->readerEnded();
        }
    }
}

PipeDrainer::~PipeDrainer() {
    stop();
    // A reader whose handler destroyed the drainer ends after it, touching only the shared state.
    for (auto& reader : readers_) joinUnlessCurrent(reader);
}

bool PipeDrainer::waitFor(Clock::Duration timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [&] { return state_->running == 0; });
}

void PipeDrainer::wait() {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->running == 0; });
}

void PipeDrainer::stop() {
    std::unique_lock lock(state_->mutex);
    if (!state_->stopped.exchange(true) && state_->stopSignal >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(state_->stopSignal, &one, sizeof one);
    }
    // A handler still running could reach state its caller is about to destroy.
    if (deliveringFor == state_.get()) return;
    state_->delivered.wait(lock, [&] { return state_->delivering == 0; });
}

void PipeDrainer::drain(const std::shared_ptr<State>& state, int fd, const ChunkHandler& onChunk) {
    std::string buffer(chunkSize, '\0');
    while (!state->stopped.load()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {state->stopSignal, POLLIN, 0}};
        const nfds_t count = state->stopSignal >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, state->stopSignal >= 0 ? -1 : fallbackPollInterval);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 || state->stopped.load()) continue;
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopped.load()) break;
            ++state->delivering;
        }
        deliveringFor = state.get();
        try {
            if (onChunk) onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        } catch (...) {
            // A failing handler must not end the process from a reader thread; keep draining.
        }
        deliveringFor = nullptr;
        {
            std::lock_guard lock(state->mutex);
            --state->delivering;
        }
        state->delivered.notify_all();
    }
    ::close(fd);
    state->readerEnded();
}

}  // namespace pelko::platform
