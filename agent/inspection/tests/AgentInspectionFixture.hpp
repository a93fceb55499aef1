// A temp Mac root with an app, and a view-model environment whose collaborators the test owns.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/inspection/PelkoAgentViewModel.hpp"
#include "models/Artifact.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/WorkspaceServices.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"
#include "testing/Patience.hpp"

namespace pelko::agent::testing_support {

// One recorded postBusyState call, with its arguments in call order.
struct BusyPost {
    bool isBusy;
    std::string source;
    double ttl;
};

// Builds an Artifact over folder URLs for the given paths. A given size is used for both allocated
// and logical bytes, and the remaining constructor arguments are fixed.
inline Artifact artifact(ArtifactKind kind, std::vector<std::string> paths, RiskLevel risk = RiskLevel::safe,
                         ArtifactDataClass dataClass = ArtifactDataClass::rebuildable,
                         ArtifactScope scope = ArtifactScope::user, std::optional<std::int64_t> size = std::nullopt,
                         std::optional<std::string> explanation = std::nullopt) {
    auto urls = testing::folderURLs(paths);
    std::optional<SizeInfo> sizeInfo;
    if (size) sizeInfo = SizeInfo{.allocatedBytes = *size, .logicalBytes = *size};
    return Artifact(kind, dataClass, scope, std::move(urls), sizeInfo, risk, std::nullopt, 1.0, std::nullopt, "title",
                    std::move(explanation));
}

// Defaults to 1 byte, so a row has a size unless the caller passes std::nullopt for bytes.
inline PelkoAgentDescriptor descriptor(std::string path, ArtifactKind kind, RiskLevel risk = RiskLevel::safe,
                                       std::optional<std::int64_t> bytes = 1,
                                       ArtifactDataClass dataClass = ArtifactDataClass::rebuildable,
                                       ArtifactScope scope = ArtifactScope::user) {
    return PelkoAgentDescriptor{.url = URL::folder(path),
                                .allocatedBytes = bytes,
                                .risk = risk,
                                .dataClass = dataClass,
                                .kind = kind,
                                .scope = scope,
                                .explanation = std::nullopt};
}

// The public fields are read by the environment's callbacks at call time, so a test can change
// artifacts, rules or removalReport after building a model, and then check inspections, busyPosts
// and plans.
class AgentInspectionFixture {
public:
    AgentInspectionFixture() {
        // This app sits at the default appPath that model() uses.
        testing::makeApp(root, {.path = "/Applications/Foo.app", .name = "Foo Name", .displayName = "Foo Display"});
        root.createDirectory("/Users/ann/.Trash", 0700);
        root.createDirectory("/tmp/notifications", 0700);
    }
    /// Background work that ends after the test posts nothing to the gone main queue, and it ends
    /// before the temp root and the fixture's fields go, which it may still read.
    ~AgentInspectionFixture() {
        // The relay is cut first, so jobs that finish after this point post nothing into mainLoop.
        relay->cut();
        // The loop repeats because a job being joined may start more background jobs. Swapping the
        // list out under the lock lets those jobs register new threads while the joins run.
        for (;;) {
            std::vector<std::thread> running;
            {
                std::lock_guard lock(backgroundMutex);
                running.swap(backgroundThreads);
            }
            if (running.empty()) break;
            for (auto& thread : running) thread.join();
        }
    }

    PelkoAgentViewModel::Environment environment() {
        PelkoAgentViewModel::Environment env;
        // Each scan is counted and returns whatever artifacts hold at that moment.
        env.inspect = [this](const AppEntity& app) {
            std::lock_guard lock(mutex);
            ++inspections;
            return AppInspection{.app = app, .artifacts = artifacts};
        };
        // cheapSize never finds a size, so a path only gets a size from an artifact that has one
        // URL and a size. measureSize reports 1 byte for every path it is asked about.
        env.cheapSize = [](const URL&) { return std::optional<std::int64_t>(); };
        env.measureSize = [](const URL&) { return std::optional<std::int64_t>(1); };
        // Each job runs on its own thread, which is recorded so the destructor can join it.
        env.background = [this](std::function<void()> job) {
            std::lock_guard lock(backgroundMutex);
            backgroundThreads.emplace_back(std::move(job));
        };
        // The lambda captures the relay, not the fixture, and the destructor cuts this relay.
        env.postToMain = [relay = relay](std::function<void()> work) { relay->post(std::move(work)); };
        env.loadProtectedItems = [this] {
            std::lock_guard lock(mutex);
            return ProtectedItemsStore::LoadResult{.rules = rules, .isCorrupt = false};
        };
        env.distributedCenter = &distributed;
        // The fourth argument is ignored.
        env.postBusyState = [this](bool isBusy, const std::string& source, double ttl, auto) {
            std::lock_guard lock(mutex);
            busyPosts.push_back({isBusy, source, ttl});
        };
        env.workspace = workspace;
        // Records the plan and returns the current removalReport.
        env.executeRemoval = [this](const AppRemovalPlanPreview& plan) {
            std::lock_guard lock(mutex);
            plans.push_back(plan);
            return removalReport;
        };
        return env;
    }

    std::shared_ptr<PelkoAgentViewModel> model(PelkoAgentInspectionSource source,
                                               const std::string& appPath = "/Applications/Foo.app") {
        return PelkoAgentViewModel::create(URL::folder(appPath), source, environment());
    }

    /// Runs the main queue until `done` holds (generous limit: the machine may be loaded).
    bool runUntil(const std::function<bool()>& done) { return mainLoop.runUntil(done, testing::patience); }

    static ProtectedItemRule rule(const std::string& path) {
        return ProtectedItemRule{.id = platform::UUID(),
                                 .kind = ProtectedItemKind::folder,
                                 .displayName = std::string(URL::folder(path).lastPathComponent()),
                                 .originalPath = path,
                                 .normalizedPath = path,
                                 .createdAt = {}};
    }

    testing::MacRoot root{{.home = "/Users/ann"}};
    platform::EventLoop mainLoop;
    std::shared_ptr<ui::detail::MainRelay> relay = std::make_shared<ui::detail::MainRelay>(mainLoop);
    platform::DistributedNotificationCenter distributed{"/tmp/notifications"};
    std::shared_ptr<ui::RecordingWorkspaceServices> workspace = std::make_shared<ui::RecordingWorkspaceServices>();
    // Guards artifacts, rules, busyPosts, plans and inspections, which the callbacks touch from
    // background threads.
    std::mutex mutex;
    std::vector<Artifact> artifacts;
    std::vector<ProtectedItemRule> rules;
    std::vector<BusyPost> busyPosts;
    std::vector<AppRemovalPlanPreview> plans;
    RemovalExecutionReport removalReport;
    int inspections = 0;

private:
    // A separate mutex, so that registering a thread never waits on mutex.
    std::mutex backgroundMutex;
    std::vector<std::thread> backgroundThreads;
};

}  // namespace pelko::agent::testing_support
