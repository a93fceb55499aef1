// pelkoctl: the command-line program around PelkoCLIKit: maintenance gate, runner, progress, output.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cli/kit/PelkoCLIDefaultProvider.hpp"
#include "cli/kit/PelkoCLIEnvironment.hpp"
#include "cli/kit/PelkoCLIInternalMaintenance.hpp"
#include "cli/kit/PelkoCLIRunner.hpp"
#include "cli/pelkoctl/PelkoCLIProgressAnimator.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/process/RaisedStartSanitizerOptions.hpp"
#include "platform/process/TerminationSignals.hpp"
#include "platform/runtime/Task.hpp"

namespace {

using namespace pelko;

/// Writes everything it can; a failed write (a closed pipe) is ignored.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::mutex progressLock;  ///< held while a termination signal ends the program
PelkoCLIProgressAnimator* shownProgress = nullptr;

void showProgress(PelkoCLIProgressAnimator* animator) {
    std::lock_guard lock(progressLock);
    shownProgress = animator;
}

/// Takes SIGTERM, SIGINT and SIGHUP (Ctrl-C) on a thread of their own: the progress line is
/// erased, so the shell's prompt starts on a clean line, then the program ends by the signal as
/// it would have without this. The thread waits in the kernel for the life of the process; a
/// signal that comes while the program ends finds the progress line gone (the lock and the
/// pointer have no destructor to run) and ends the process at once.
void endOnTerminationSignals() {
    platform::blockTerminationSignals();
    std::thread([] {
        const int signal = platform::waitForTerminationSignal();
        std::lock_guard lock(progressLock);
        if (shownProgress) shownProgress->stop();
        platform::endBySignal(signal);
    }).detach();
}

int finish(const PelkoCLIResult& result) {
    writeAll(STDOUT_FILENO, result.stdoutText);
    writeAll(STDERR_FILENO, result.stderrText);
    return rawValue(result.exitCode);
}

/// The program up to its answer, written; the exit status.
int run(int argc, char** argv) {
    // The helper serves this program for its signature: nothing of this user may patch it.
    platform::protectThisProcess();
    fs::exitOnBadRootSetting("");
    // A reader that goes away (pelkoctl app X | head) ends our writes, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    endOnTerminationSignals();
    const std::vector<std::string> arguments(argv, argv + argc);

    if (auto maintenance = PelkoCLIInternalMaintenance::runIfRequested(arguments)) return finish(*maintenance);

    const PelkoCLIEnvironment environment = PelkoCLIEnvironment::process();
    const PelkoCLIRunner runner(std::make_shared<PelkoCLIDefaultProvider>());
    PelkoCLIProgressAnimator animator(std::clamp(environment.terminalWidth.value_or(100), 32L, 240L));
    showProgress(&animator);
    const PelkoCLIResult result =
        runner.run(arguments, environment, [&animator](const std::string& text) { animator.update(text); });
    showProgress(nullptr);
    animator.stop();
    return finish(result);
}

}  // namespace

int main(int argc, char** argv) { return platform::endRunningTasksAndReturn(run(argc, argv)); }
