// testing::waitForQuietThreads and SpinningThread: letting the other threads of a test come to rest
// before the test forks a child that goes on running code (not a program started at once);
// threadState: what a thread of the test is doing now.
#pragma once

#include <sys/types.h>

namespace pelko::testing {

/// Waits, a few seconds at most, until every other thread of this process sleeps in the kernel or
/// is marked as a SpinningThread. The sanitizers' allocator has no fork handler: a thread that a
/// fork catches inside it leaves the child its lock held for ever, and the child hangs at its first
/// allocation. A thread asleep in the kernel holds none of it.
void waitForQuietThreads();

/// The scheduling state of a thread of this process ('R' running or ready, 'S' asleep, 'D' in an
/// uninterruptible wait...), or '?' when it cannot be read (the thread has ended).
char threadState(pid_t thread);

/// Marks the calling thread, while this lives, as one that may run through a fork holding no lock
/// (a busy loop of BusyCores), so waitForQuietThreads does not wait for it.
class SpinningThread {
public:
    SpinningThread();
    ~SpinningThread();
    SpinningThread(const SpinningThread&) = delete;
    SpinningThread& operator=(const SpinningThread&) = delete;

private:
    pid_t thread_;
};

}  // namespace pelko::testing
