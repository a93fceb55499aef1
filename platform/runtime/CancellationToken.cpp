/*
 * Implements CancellationToken as a shared State holding an atomic flag and callbacks keyed by
 * increasing ids, guarded by one mutex. cancel() sets the flag once and runs each registered
 * callback outside the lock, while removeCallback() waits for a callback still running on another
 * thread. A thread_local token, swapped in and out by ScopedCurrentCancellation, is the current
 * task's token read by the free functions.
 */
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/RethrowIfCancelled.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace pelko::platform {

struct CancellationToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable callbacksDone;
    // Ordered by id, so cancel() runs callbacks in the order they were added.
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t nextId = 1;
    /// The callback being run by cancel(), so removeCallback can wait for it to finish.
    std::uint64_t runningId = 0;
    std::thread::id runningThread;
};

CancellationToken CancellationToken::make() {
    CancellationToken token;
    token.state_ = std::make_shared<State>();
    return token;
}

void CancellationToken::cancel() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    // The exchange under the lock lets only the first cancel() run callbacks; later calls return
    // at once.
    if (state_->cancelled.exchange(true)) return;
    // Callbacks run one by one without the lock held, so a callback may touch the token.
    while (!state_->callbacks.empty()) {
        auto it = state_->callbacks.begin();
        auto id = it->first;
        auto callback = std::move(it->second);
        // Erasing before unlocking means removeCallback cannot find this id in the map and waits
        // on runningId instead.
        state_->callbacks.erase(it);
        state_->runningId = id;
        state_->runningThread = std::this_thread::get_id();
        lock.unlock();
        callback();
        lock.lock();
        state_->runningId = 0;
        state_->runningThread = {};
        state_->callbacksDone.notify_all();
    }
}

bool CancellationToken::isCancelled() const noexcept {
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

std::uint64_t CancellationToken::addCallback(std::function<void()> callback) const {
    if (!state_) return 0;
    {
        std::lock_guard lock(state_->mutex);
        // The flag is read under the same lock cancel() sets it under, so a callback is either
        // queued before cancel() drains the map or run below, never lost.
        if (!state_->cancelled.load()) {
            auto id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancellationToken::removeCallback(std::uint64_t id) const {
    if (!state_ || id == 0) return;
    std::unique_lock lock(state_->mutex);
    state_->callbacks.erase(id);
    // A callback removing itself (or another) from inside cancel() must not wait on itself.
    if (state_->runningId == id && state_->runningThread == std::this_thread::get_id()) return;
    // Only this one id is waited for; removing an id that is neither queued nor running returns at
    // once.
    state_->callbacksDone.wait(lock, [&] { return state_->runningId != id; });
}

namespace {
thread_local CancellationToken currentToken;
}

CancellationToken currentCancellationToken() { return currentToken; }

bool isCurrentTaskCancelled() { return currentToken.isCancelled(); }

void checkCancellation() {
    if (isCurrentTaskCancelled()) throw CancellationError();
}

void rethrowIfCancelled() {
    const auto handled = std::current_exception();
    if (!handled) return;
    try {
        std::rethrow_exception(handled);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // Any other failure stays with the caller's handler.
    }
}

ScopedCurrentCancellation::ScopedCurrentCancellation(CancellationToken token) : previous_(std::move(currentToken)) {
    currentToken = std::move(token);
}

ScopedCurrentCancellation::~ScopedCurrentCancellation() { currentToken = std::move(previous_); }

}  // namespace pelko::platform
