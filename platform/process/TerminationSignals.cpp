/*
 * Blocks SIGTERM, SIGINT and SIGHUP so that one thread can take them with sigwait, and ends the
 * process through a chosen signal's default action.
 */
#include "platform/process/TerminationSignals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace pelko::platform {

namespace {

sigset_t terminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    return signals;
}

}  // namespace

void blockTerminationSignals() {
    const sigset_t signals = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int waitForTerminationSignal() {
    const sigset_t signals = terminationSignals();
    int received = 0;
    // sigwait returns nonzero only on failure, so the loop retries until a signal is taken.
    while (sigwait(&signals, &received) != 0) {
    }
    return received;
}

void endBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Sent to this thread, unblocked here only: the default action ends the whole process.
    ::pthread_kill(::pthread_self(), signal);
    // Unblocking lets the pending signal act with its default disposition; if the process still
    // runs, _Exit reports 128 plus the signal, e.g. 143 for SIGTERM.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::_Exit(128 + signal);
}

}  // namespace pelko::platform
