/*
 * Lets tests watch and hold the pipe drainer's reader threads. The constructor resets the shared
 * counts and installs observe as the platform's pipe-drainer observer. Each event bumps its count
 * and wakes waiters, and a starting reader blocks while holding is set, until a finish or stop
 * request comes. waitFor and count read the same state, and the destructor removes the observer
 * and releases any held reader.
 */
#include "testing/HeldPipeReaders.hpp"

#include "platform/base/Everlasting.hpp"
#include "testing/Patience.hpp"

#include <condition_variable>
#include <mutex>

namespace pelko::testing {

namespace {

using platform::PipeDrainerEvent;

struct Observed {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int counts[3] = {};
};

// A reader may still be leaving the observer as the test ends.
Observed& observed() {
    static platform::Everlasting<Observed> state;
    return *state;
}

// Indexes counts by the event's integer value.
int& countOf(Observed& state, PipeDrainerEvent event) { return state.counts[static_cast<int>(event)]; }

void observe(PipeDrainerEvent event) {
    auto& state = observed();
    std::unique_lock lock(state.mutex);
    ++countOf(state, event);
    state.changed.notify_all();
    // Only a starting reader is held; any other event returns once it is counted and announced.
    if (event != PipeDrainerEvent::readerStarting) return;
    // Until a request: the guard only keeps a broken test from hanging.
    state.changed.wait_for(lock, patience, [&] {
        return !state.holding || countOf(state, PipeDrainerEvent::finishRequested) > 0 ||
               countOf(state, PipeDrainerEvent::stopRequested) > 0;
    });
}

}  // namespace

HeldPipeReaders::HeldPipeReaders(Options options) {
    auto& state = observed();
    {
        std::lock_guard lock(state.mutex);
        state.holding = options.holdReaders;
        // Counts start again from zero for each HeldPipeReaders, so waitFor and count see only
        // events from its making on.
        for (auto& count : state.counts) count = 0;
    }
    platform::setPipeDrainerObserver(observe);
}

HeldPipeReaders::~HeldPipeReaders() {
    // The observer is removed first, then holding is cleared and waiters are woken, so a reader
    // held in observe returns.
    platform::setPipeDrainerObserver(nullptr);
    auto& state = observed();
    std::lock_guard lock(state.mutex);
    state.holding = false;
    state.changed.notify_all();
}

bool HeldPipeReaders::waitFor(PipeDrainerEvent event) const {
    auto& state = observed();
    std::unique_lock lock(state.mutex);
    // True once the event has come at least once since construction; false when the patience ran
    // out first.
    return state.changed.wait_for(lock, patience, [&] { return countOf(state, event) > 0; });
}

int HeldPipeReaders::count(PipeDrainerEvent event) const {
    auto& state = observed();
    std::lock_guard lock(state.mutex);
    return countOf(state, event);
}

}  // namespace pelko::testing
