// The PelkoAgent program: "PelkoAgent" runs the agent; "PelkoAgent --open <app>..." hands the apps
// to this user's running agent and ends, or, when none answers, runs the agent with them. Its exit
// status says whether the apps reached an agent.
#include "agent/shell/PelkoAgentAppDelegate.hpp"
#include "agent/shell/PelkoAgentInstance.hpp"
#include "agent/shell/PelkoAgentProductionParts.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/StatusBarHost.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace pelko;
using namespace pelko::agent;

namespace {

/// How long an agent that ends waits for the running one to take its apps (it may be starting).
constexpr std::chrono::seconds handOverBound{30};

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

}  // namespace

int main(int argc, char** argv) {
    // The helper serves the agent for its signature: nothing of this user may patch it.
    platform::protectThisProcess();
    // Termination signals are taken by one waiting thread; every thread started later inherits the block.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::vector<std::string> arguments(argv, argv + argc);
    // Another user who could reach the folder could hold the lock or the socket's place in it and
    // so keep this agent from running or take its requests: the agent refuses it, loudly.
    auto runtimeFolder = PelkoAgentInstance::openRuntimeFolder();
    if (!runtimeFolder) {
        std::fprintf(stderr, "PelkoAgent: cannot run: %s\n", runtimeFolder.error().description.c_str());
        return 1;
    }
    const fs::Folder& folder = *runtimeFolder;
    const auto paths = PelkoAgentInstance::openPaths(arguments);
    std::vector<std::string> absolutePaths;
    for (const auto& url : appURLs(paths)) absolutePaths.push_back(url.path());

    // A running agent takes the apps, and no second agent starts at all.
    if (!absolutePaths.empty() && PelkoAgentInstance::handOver(folder, absolutePaths, std::chrono::seconds(10))) {
        return 0;
    }

    auto lock = PelkoAgentInstance::takeLock(folder);
    const bool anotherAgentRuns = !lock && lock.error().code == EWOULDBLOCK;
    if (!lock && !anotherAgentRuns) {
        std::fprintf(stderr, "PelkoAgent: cannot run: its lock in “%s” cannot be held: %s\n", folder.path().c_str(),
                     lock.error().description.c_str());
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
            std::fprintf(stderr, "PelkoAgent: apps cannot be opened with this agent: %s\n", made.error().description.c_str());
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
        if (queued.empty() || PelkoAgentInstance::handOverWithin(folder, queued, handOverBound)) return 0;
        std::string list;
        for (const auto& path : queued) list += (list.empty() ? "" : ", ") + path;
        std::fprintf(stderr, "PelkoAgent: the running agent did not take %s\n", list.c_str());
        return 1;
    }

    std::thread([signals]() mutable {
        int received = 0;
        sigwait(&signals, &received);
        platform::postToMain([] { ui::Application::shared().terminate(); });
    }).detach();

    loop.run();
    listener.reset();
    delegate.applicationWillTerminate();
    PelkoAgentInstance::releaseLock(folder, *lock);
    return 0;
}
