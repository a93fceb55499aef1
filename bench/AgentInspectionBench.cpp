// The agent's inspection of an app with one artifact of 200,000 files (the generated tree) and a
// handful of small ones: the time until the rows are shown against the time until every size is
// in. The rows must not wait for the big folder's walk.
#include "agent/inspection/PelkoAgentViewModel.hpp"
#include "models/Artifact.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/runtime/EventLoop.hpp"

#include "bench/support/GeneratedTree.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using namespace pelko;
using bench::check;

// All paths are virtual and live under the temporary root that main installs.
constexpr const char* home = "/Users/bench";
constexpr const char* appPath = "/Applications/Foo.app";
// This is the artifact whose 200,000-file walk the rows must not wait for.
constexpr const char* bigFolder = "/Users/bench/Library/Application Support/com.example.foo";

// Returns the app bundle, the big folder and eight small caches, ten artifacts in all.
std::vector<Artifact> artifacts() {
    auto make = [](ArtifactKind kind, const std::string& path) {
        // Each artifact is a user-scoped, rebuildable, safe folder with one URL, so all of them
        // take the same sizing path.
        return Artifact(kind, ArtifactDataClass::rebuildable, ArtifactScope::user, {URL::folder(path)}, std::nullopt,
                        RiskLevel::safe, std::nullopt, 1.0, std::nullopt, "item", std::nullopt);
    };
    std::vector<Artifact> out{make(ArtifactKind::appBundle, appPath), make(ArtifactKind::applicationSupport, bigFolder)};
    for (int i = 0; i < 8; ++i)
        out.push_back(make(ArtifactKind::cache, std::string(home) + "/Library/Caches/com.example.foo" + std::to_string(i)));
    return out;
}

/// One inspection: milliseconds to rows and to all sizes.
std::pair<double, double> inspectOnce(platform::DistributedNotificationCenter& center) {
    // A fresh loop and model for each run keep no state from one iteration to the next.
    platform::EventLoop loop;
    agent::PelkoAgentViewModel::Environment env;
    const auto found = artifacts();
    // Inspection returns the fixed artifact list at once, so the timing covers showing rows and
    // sizing, not discovery.
    env.inspect = [found](const AppEntity& app) { return AppInspection{.app = app, .artifacts = found}; };
    // Main-thread work only queues onto the loop, so it runs only inside runUntil, runFor or
    // runPending below.
    env.postToMain = [&loop](std::function<void()> work) { loop.post(std::move(work)); };
    env.loadProtectedItems = [] { return ProtectedItemsStore::LoadResult{}; };
    env.distributedCenter = &center;
    // Busy-state reports are dropped; nothing in the timing depends on them.
    env.postBusyState = [](bool, const std::string&, double, auto) {};
    auto model = agent::PelkoAgentViewModel::create(URL::folder(appPath), agent::PelkoAgentInspectionSource::trashMonitor,
                                                    env);
    const auto start = std::chrono::steady_clock::now();
    model->startScanIfNeeded();
    // Rows count as shown once scanning ends. Each wait is capped at five minutes, and its result
    // goes to check with a label.
    check(loop.runUntil([&] { return !model->isScanning.get(); }, std::chrono::minutes(5)), "rows");
    const auto rows = std::chrono::steady_clock::now();
    // All sizes are in once the total allocated bytes has a value. Both times are taken from the
    // same start, so the sizes time includes the rows time.
    check(loop.runUntil([&] { return model->totalRowAllocatedBytes().has_value(); }, std::chrono::minutes(5)), "sizes");
    const auto sizes = std::chrono::steady_clock::now();
    // Let the icon loader finish before the loop goes.
    loop.runFor(std::chrono::milliseconds(50));
    // Work posted while the model is torn down is drained before the loop is destroyed at the end
    // of the function.
    model.reset();
    loop.runPending();
    using ms = std::chrono::duration<double, std::milli>;
    return {ms(rows - start).count(), ms(sizes - start).count()};
}

// The center is made once in main and shared by every iteration.
void BM_rowsVersusSizes(benchmark::State& state, platform::DistributedNotificationCenter* center) {
    double rowsTotal = 0, sizesTotal = 0;
    for (auto _ : state) {
        auto [rows, sizes] = inspectOnce(*center);
        rowsTotal += rows;
        sizesTotal += sizes;
    }
    // Counters hold per-iteration means. For example, rows of 40, 42 and 44 ms over three
    // iterations give rows_ms = 42.
    state.counters["rows_ms"] = rowsTotal / static_cast<double>(state.iterations());
    state.counters["all_sizes_ms"] = sizesTotal / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto temp = fs::makeTemporaryDirectory("pelko-agent-bench.");
    check(temp.ok(), "temporary folder");
    // The override is released before the temporary folder is removed at the end of main.
    auto root = std::make_unique<fs::ScopedRootOverride>(fs::hostPath(*temp));
    ::setenv("HOME", home, 1);
    ::setenv("TMPDIR", "/tmp", 1);
    // The notification center's directory is made before the center is built on it.
    check(fs::createDirectory("/tmp/notifications", {.withIntermediateDirectories = true, .mode = 0700}).ok(), "tmp");
    check(fs::createDirectory(std::string(appPath) + "/Contents", {.withIntermediateDirectories = true}).ok(), "app");
    for (int i = 0; i < 8; ++i) {
        const std::string cache = std::string(home) + "/Library/Caches/com.example.foo" + std::to_string(i);
        check(fs::createDirectory(cache, {.withIntermediateDirectories = true}).ok(), cache);
        // Each small cache holds one 4096-byte file, so its size arrives almost at once next to
        // the big folder.
        check(fs::writeFile(cache + "/data", std::string(4096, 'x')).ok(), cache);
    }
    std::fprintf(stderr, "generating 200,000 files under %s ...\n", bigFolder);
    bench::generateTree(bigFolder);
    platform::DistributedNotificationCenter center("/tmp/notifications");
    // Runs exactly three iterations, reported in milliseconds.
    benchmark::RegisterBenchmark("agent inspection: rows versus all sizes", BM_rowsVersusSizes, &center)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    root.reset();
    (void)fs::removeAll(*temp);
    return 0;
}
