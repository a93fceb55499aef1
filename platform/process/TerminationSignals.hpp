// TerminationSignals: SIGTERM, SIGINT and SIGHUP taken by a program on a thread of its choosing, so
// that it ends in order (its socket files removed, its terminal lines erased) whatever it is doing.
#pragma once

namespace pelko::platform {

/// Blocks the termination signals in the calling thread and so in every thread it starts later.
/// A program calls it first thing in main, before any thread exists; a signal that arrives
/// before anyone waits for it stays pending. Child processes (ChildProcess) start unblocked.
void blockTerminationSignals();

/// Waits until a termination signal arrives and returns it. The signals must be blocked.
int waitForTerminationSignal();

/// Ends the process as `signal` ends it by default, so that whoever started it sees it ended by
/// that signal (a shell's loop stops at an interrupted command).
[[noreturn]] void endBySignal(int signal);

}  // namespace pelko::platform
