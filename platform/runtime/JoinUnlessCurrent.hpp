// joinUnlessCurrent: how the owner of a thread lets it go, whichever thread the owner ends on.
#pragma once

#include <thread>

namespace pelko::platform {

/// Waits until `thread` has ended. Called on that very thread (its own work destroyed what owns
/// it), it lets the thread go instead, which cannot wait for itself: the thread then ends once
/// that work returns, and must touch only what it shares with its owner. Nothing for a thread
/// already waited for or let go.
inline void joinUnlessCurrent(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace pelko::platform
