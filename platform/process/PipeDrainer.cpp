#include "platform/process/PipeDrainer.hpp"

#include "platform/process/ChildProcess.hpp"
#include "platform/runtime/JoinUnlessCurrent.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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
    /// Readers hand over what their pipe holds and end.
    std::atomic<bool> finishing{false};
    /// Chunks being handed to a handler right now; stop() waits for them.
    int delivering = 0;
    std::condition_variable delivered;
    /// Readable once stop() or finish() has been called; readers wait on it beside their pipe.
    int stopSignal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~State() {
        if (stopSignal >= 0) ::close(stopSignal);
    }

    void readerEnded() {
        std::lock_guard lock(mutex);
        --running;
        ended.notify_all();
    }

    /// Wakes the readers waiting on their pipe; called under the mutex, once.
    void wakeReaders() const {
        if (stopSignal < 0) return;
        const std::uint64_t one = 1;
        (void)!::write(stopSignal, &one, sizeof one);
    }
};

namespace {

constexpr std::size_t chunkSize = 65536;
/// Without an eventfd, readers look at the stop flag this often (milliseconds).
constexpr int fallbackPollInterval = 100;
/// The drainer whose handler this thread is running, so stop() from inside it does not wait on itself.
thread_local const void* deliveringFor = nullptr;

std::atomic<PipeDrainerObserver> testObserver{nullptr};

void tellObserver(PipeDrainerEvent event) {
    if (const auto observer = testObserver.load(std::memory_order_relaxed)) observer(event);
}

}  // namespace

void setPipeDrainerObserver(PipeDrainerObserver observer) noexcept {
    testObserver.store(observer, std::memory_order_relaxed);
}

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

void PipeDrainer::finish() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopped.load() && !state_->finishing.exchange(true)) state_->wakeReaders();
    }
    tellObserver(PipeDrainerEvent::finishRequested);
    if (deliveringFor == state_.get()) return;
    // What the pipes hold is bounded by their size, so this wait ends however late the readers run.
    wait();
}

void PipeDrainer::stop() {
    std::unique_lock lock(state_->mutex);
    if (!state_->stopped.exchange(true) && !state_->finishing.load()) state_->wakeReaders();
    lock.unlock();
    tellObserver(PipeDrainerEvent::stopRequested);
    lock.lock();
    // A handler still running could reach state its caller is about to destroy.
    if (deliveringFor == state_.get()) return;
    state_->delivered.wait(lock, [&] { return state_->delivering == 0; });
}

bool PipeDrainer::deliver(const std::shared_ptr<State>& state, const ChunkHandler& onChunk, std::string_view chunk) {
    {
        std::lock_guard lock(state->mutex);
        if (state->stopped.load()) return false;
        ++state->delivering;
    }
    deliveringFor = state.get();
    try {
        if (onChunk) onChunk(chunk);
    } catch (...) {
        // A failing handler must not end the process from a reader thread; keep draining.
    }
    deliveringFor = nullptr;
    {
        std::lock_guard lock(state->mutex);
        --state->delivering;
    }
    state->delivered.notify_all();
    return true;
}

void PipeDrainer::readWhatIsHeld(const std::shared_ptr<State>& state, int fd, const ChunkHandler& onChunk,
                                 std::string& buffer) {
    // Only this many: a writer that goes on writing must not keep the reader here.
    int held = 0;
    if (::ioctl(fd, FIONREAD, &held) != 0) return;
    for (auto left = static_cast<std::size_t>(std::max(held, 0)); left > 0;) {
        const ssize_t n = ::read(fd, buffer.data(), std::min(left, buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        left -= static_cast<std::size_t>(n);
        if (!deliver(state, onChunk, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return;
    }
}

void PipeDrainer::drain(const std::shared_ptr<State>& state, int fd, const ChunkHandler& onChunk) {
    tellObserver(PipeDrainerEvent::readerStarting);
    std::string buffer(chunkSize, '\0');
    while (!state->stopped.load()) {
        if (state->finishing.load()) {
            readWhatIsHeld(state, fd, onChunk, buffer);
            break;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {state->stopSignal, POLLIN, 0}};
        const nfds_t count = state->stopSignal >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, state->stopSignal >= 0 ? -1 : fallbackPollInterval);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 || state->stopped.load() || state->finishing.load()) continue;
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        if (!deliver(state, onChunk, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
    }
    ::close(fd);
    state->readerEnded();
}

}  // namespace pelko::platform
