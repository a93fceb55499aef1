// The PelkoAgent program: "PelkoAgent" runs the agent; "PelkoAgent --open <app>..." hands the apps
// to this user's running agent and ends, or, when none answers, runs the agent with them. Its exit
// status says whether the apps reached an agent. SIGTERM, SIGINT and SIGHUP end it at every stage.
#include "agent/shell/PelkoAgentAppDelegate.hpp"
#include "agent/shell/PelkoAgentInstance.hpp"
#include "agent/shell/PelkoAgentProductionParts.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/process/RaisedStartSanitizerOptions.hpp"
#include "platform/process/TerminationSignals.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/DisplayText.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/StatusBarHost.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace pelko;
using namespace pelko::agent;

namespace {

/// How long "--open" waits for a running agent's answer before it looks whether one runs at all.
constexpr std::chrono::seconds firstHandOverWait{10};
/// How long an agent that ends waits for the running one to take its apps (it may be starting).
constexpr std::chrono::seconds handOverBound{30};

/// A line on standard error; outside text in it (paths, names) shows by the display rule.
void say(const std::string& message) {
    std::fprintf(stderr, "PelkoAgent: %s\n", text::displaySafe(message).c_str());
}

/// Says which apps the running agent did not take; the exit status for it.
int notTaken(const std::vector<std::string>& paths) {
    say("the running agent did not take " + text::joined(paths, ", "));
    return 1;
}

/// Takes SIGTERM, SIGINT and SIGHUP on one thread from the very start, so that they end the
/// program at every stage: the returned token is cancelled (ending any wait for a hand-over), and
/// the application is asked to terminate on the main loop (an orderly stop once it runs). Every
/// thread started later inherits the block. The thread waits in the kernel for the life of the
/// process; a signal that comes while the program ends reaches only the token and the main loop,
/// neither of which the ending destroys, and what it posts there never runs.
platform::CancellationToken watchTerminationSignals() {
    platform::blockTerminationSignals();
    auto stop = platform::CancellationToken::make();
    std::thread([stop]() mutable {
        (void)platform::waitForTerminationSignal();
        stop.cancel();
        platform::postToMain([] { ui::Application::shared().terminate(); });
    }).detach();
    return stop;
}

/// Paths as given, relative ones taken from the working folder.
std::vector<URL> appURLs(const std::vector<std::string>& paths) {
    const std::string cwd = fs::currentDirectory().value_or("/");
    std::vector<URL> urls;
    for (const auto& path : paths) {
        const std::string absolute = !path.empty() && path.front() == '/' ? path : fs::appendingPathComponent(cwd, path);
        urls.push_back(URL::folder(fs::standardizePath(absolute)));
    }
    return urls;
}

/// The program up to its orderly stop; the exit status.
int run(int argc, char** argv) {
    // The helper serves the agent for its signature: nothing of this user may patch it.
    platform::protectThisProcess();
    fs::exitOnBadRootSetting("PelkoAgent");
    const platform::CancellationToken stop = watchTerminationSignals();

    const std::vector<std::string> arguments(argv, argv + argc);
    // Another user who could reach the folder could hold the lock or the socket's place in it and
    // so keep this agent from running or take its requests: the agent refuses it, loudly.
    auto runtimeFolder = PelkoAgentInstance::openRuntimeFolder();
    if (!runtimeFolder) {
        say("cannot run: " + runtimeFolder.error().description);
        return 1;
    }
    // Busy states, settings and the apps the system removes itself reach the agent through this
    // user's notification folder: without it the agent would offer to clean up after those apps.
    auto& notifications = platform::DistributedNotificationCenter::defaultCenter();
    if (auto error = notifications.setupError()) {
        say("cannot run: " + error->description);
        return 1;
    }
    const fs::Folder& folder = *runtimeFolder;
    const auto paths = PelkoAgentInstance::openPaths(arguments);
    std::vector<std::string> absolutePaths;
    for (const auto& url : appURLs(paths)) absolutePaths.push_back(url.path());
    // One hand-over however often it is sent: the running agent opens its apps once.
    const auto handOver = PelkoAgentHandOver::make(absolutePaths);

    // A running agent takes the apps, and no second agent starts at all.
    if (!absolutePaths.empty()) {
        if (PelkoAgentInstance::handOver(folder, handOver, firstHandOverWait, stop)) return 0;
        // Stopped, the hand-over's thread may still wait for the agent: the process ends at once.
        if (stop.isCancelled()) platform::endProcessAtOnce(notTaken(absolutePaths));
    }

    auto lock = PelkoAgentInstance::takeLock(folder);
    const bool anotherAgentRuns = !lock && lock.error().code == EWOULDBLOCK;
    if (!lock && !anotherAgentRuns) {
        say("cannot run: its lock in “" + folder.path() + "” cannot be held: " + lock.error().description);
        return 1;
    }
    auto& loop = platform::EventLoop::main();
    ui::Application::shared().onTerminate = [&loop] { loop.stop(); };
    PelkoAgentAppDelegate::Environment env;
    env.isAnotherInstanceRunning = [anotherAgentRuns] { return anotherAgentRuns; };
    // Apps handed over from here on reach the delegate on the main queue, after start-up.
    std::unique_ptr<platform::XPCListener> listener;
    PelkoAgentAppDelegate* shell = nullptr;
    env.listenForOpenRequests = [&] {
        auto made = PelkoAgentInstance::listen(folder, [&shell](std::vector<std::string> received) {
            platform::postToMain([&shell, received] { shell->openURLs(appURLs(received)); });
        });
        if (made) {
            listener = std::move(*made);
        } else {
            say("apps cannot be opened with this agent: " + made.error().description);
        }
    };
    // The bar outlives the delegate, whose shut-down removes the item from it.
    ui::StatusBarHost statusBar;
    env.makeStatusItemController = [&statusBar, search = PelkoAgentAppSearchModel::create()] {
        return PelkoAgentProductionParts::makeStatusItemController(statusBar, search);
    };
    env.makeStorageDirtyWatcher = [] { return PelkoAgentProductionParts::makeStorageDirtyWatcher(); };
    PelkoAgentAppDelegate delegate(env);
    shell = &delegate;
    delegate.openURLs(appURLs(paths));
    delegate.applicationDidFinishLaunching();
    if (delegate.endedAtStartUp()) {
        // The agent that runs takes what this one was asked to open; saying all went well
        // before it did would lose those apps without a word.
        std::vector<std::string> queued;
        for (const auto& url : delegate.pendingOpenURLs()) queued.push_back(url.path());
        if (queued.empty() || PelkoAgentInstance::handOverWithin(folder, handOver, handOverBound, stop)) return 0;
        if (stop.isCancelled()) platform::endProcessAtOnce(notTaken(queued));
        return notTaken(queued);
    }

    if (auto error = notifications.setupError()) say("notifications are off: " + error->description);
    // A stop asked for during start-up ends this run at once, in order.
    loop.run();
    listener.reset();
    delegate.applicationWillTerminate();
    PelkoAgentInstance::releaseLock(folder, *lock);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    // Nothing of the agent's own still serves or runs as the program ends.
    ui::Accessibility::stopServing();
    return platform::endRunningTasksAndReturn(status);
}
