// The inspection pipeline with the command line's options on a generated home whose Library holds
// 10,000 items across Caches, Application Support, Containers and Preferences, one of them the
// inspected app's folder with 50,000 files. Reports the whole inspection, the inspection without
// sizes, sizing the app's folder alone against the tree walk, the peak heap and resident memory, and
// how soon an inspection cancelled while it sizes returns after the cancel.
#include "cli/kit/PelkoCLIInspectionQuery.hpp"
#include "core/inspection/AppInspectionService.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"

#include "bench/support/GeneratedTree.hpp"
#include "bench/support/HeapCounter.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace pelko;

constexpr const char* home = "/Users/bench";
constexpr const char* appPath = "/Applications/Star Forge.app";
constexpr const char* appFolder = "/Users/bench/Library/Application Support/com.example.StarForge";
// Caches, Application Support and Containers get 2,500 items each, with Application Support one
// short because the app's own folder fills that slot. Preferences gets 2,499 plists plus the app's
// plist.
constexpr int kItemsPerFolder = 2500;  // four Library folders: 10,000 items
constexpr int kAppFolders = 500;
// 500 subfolders times 100 files gives 50,000 files.
constexpr int kAppFilesPerFolder = 100;  // 50,000 files in the app's own folder

using bench::check;

// The write is not atomic, so each file is written in place with no temporary copy. This keeps
// generation quicker.
void write(const std::string& path, std::string_view data) {
    check(fs::writeFile(path, data, {.atomic = false}).ok(), "write " + path);
}

void mkdir(const std::string& path) { check(fs::createDirectory(path).ok(), "create " + path); }

void generateHome() {
    const std::string library = std::string(home) + "/Library";
    const std::string data(1024, 'x');
    for (const char* folder : {"Caches", "Application Support", "Containers"}) {
        // One item is subtracted for Application Support because the app's folder, made further
        // down, is its 2,500th entry.
        for (int i = 0; i < kItemsPerFolder - (std::string(folder) == "Application Support" ? 1 : 0); ++i) {
            // i % 97 repeats the vendor prefixes while the trailing index keeps names unique. For
            // example, i = 100 gives com.vendor3.app100.
            const std::string item = library + "/" + folder + "/com.vendor" + std::to_string(i % 97) + ".app" + std::to_string(i);
            mkdir(item);
            // Payloads run from 0 to 1023 bytes by i % 1024. For example, i = 1500 writes 476
            // bytes.
            write(item + "/data", std::string_view(data).substr(0, static_cast<std::size_t>(i % 1024)));
        }
    }
    // The plists below are written straight into this folder, so it is made first.
    mkdir(library + "/Preferences");
    for (int i = 0; i < kItemsPerFolder - 1; ++i) {
        write(library + "/Preferences/com.vendor" + std::to_string(i % 97) + ".app" + std::to_string(i) + ".plist", "<plist/>");
    }
    // This is the single preference plist named after the app's bundle ID.
    write(library + "/Preferences/com.example.StarForge.plist", "<plist/>");
    for (int d = 0; d < kAppFolders; ++d) {
        const std::string folder = std::string(appFolder) + "/d" + std::to_string(d);
        mkdir(folder);
        for (int f = 0; f < kAppFilesPerFolder; ++f) {
            // The file sizes cycle through (d + f) % 1024. For example, d = 7, f = 3 writes 10
            // bytes.
            write(folder + "/f" + std::to_string(f), std::string_view(data).substr(0, static_cast<std::size_t>((d + f) % 1024)));
        }
    }

    // The bundle's executable is a shell script. The bundle only has to exist at appPath with this
    // layout.
    mkdir(std::string(appPath) + "/Contents/MacOS");
    write(std::string(appPath) + "/Contents/MacOS/StarForge", "#!/bin/sh\n");
    // The job's Label begins with the app's bundle ID, and its program path points at a helper
    // under /Library/PrivilegedHelperTools.
    const plist::Value job(plist::Value::Dictionary{
        {"Label", "com.example.StarForge.agent"},
        {"ProgramArguments", plist::Value::Array{"/Library/PrivilegedHelperTools/com.example.StarForge.helper"}}});
    mkdir(library + "/LaunchAgents");
    write(library + "/LaunchAgents/com.example.StarForge.agent.plist", *plist::writeXML(job));
}

// This refers to the command line's own option set, so every benchmark inspects with the same
// options the command line uses.
constexpr const auto& commandLineOptions = PelkoCLIInspectionQuery::options;

AppInspectionService makeService() { return AppInspectionService::production(); }

const AppEntity app{.name = "Star Forge", .bundleID = "com.example.StarForge", .bundleURL = URL::folder(appPath)};

void BM_inspectCommandLine(benchmark::State& state) {
    const auto service = makeService();
    // DoNotOptimize keeps the whole result alive, so the inspection cannot be discarded.
    for (auto _ : state) benchmark::DoNotOptimize(service.inspect(app, commandLineOptions));
}

void BM_inspectWithoutSizes(benchmark::State& state) {
    const auto service = makeService();
    auto options = commandLineOptions;
    // Only sizing is switched off here. The gap between this median and the full inspection's
    // median is what sizing costs.
    options.computeArtifactSizes = false;
    for (auto _ : state) benchmark::DoNotOptimize(service.inspect(app, options));
}

/// The way finalize sizes an item: item measurement with slow walks allowed.
void BM_itemSizeOfAppFolder(benchmark::State& state) {
    const FileSizeCalculator calculator;
    const auto all = FileSizeCalculator::SizeOptions::everything();
    // everything() is the same option set that finalize uses, so this measures the item path with
    // its slow walks allowed.
    for (auto _ : state) benchmark::DoNotOptimize(calculator.itemSizeResult(URL::folder(appFolder), all));
}

/// The tree walk's rate on the same folder, the reference for sizing.
void BM_treeWalkOfAppFolder(benchmark::State& state) {
    const FileSizeCalculator calculator;
    for (auto _ : state) {
        // Hidden files are included so the walk covers the same files that itemSizeResult does.
        benchmark::DoNotOptimize(calculator.posixDirectorySizeResult(URL::folder(appFolder), {.includeHidden = true}));
    }
}

using Clock = std::chrono::steady_clock;
using Phase = AppInspectionService::Phase;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

/// How long each phase of one inspection took, in the order they ran.
std::vector<std::pair<Phase, Clock::duration>> phaseDurations(const AppInspectionService& service,
                                                              const AppInspectionService::Options& options) {
    std::vector<std::pair<Phase, Clock::time_point>> starts;
    (void)service.inspect(app, options, [&](Phase phase) { starts.emplace_back(phase, Clock::now()); });
    const auto end = Clock::now();
    std::vector<std::pair<Phase, Clock::duration>> durations;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Each phase lasts until the next one starts, and the last one lasts until inspect
        // returns. For example, starts at 0, 10 and 25 ms with a return at 40 ms give 10, 15 and
        // 15 ms.
        durations.emplace_back(starts[i].first, (i + 1 < starts.size() ? starts[i + 1].second : end) - starts[i].second);
    }
    return durations;
}

/// Where sizing runs: the phase that sizing makes longest, and the stretch of it (from the phase's
/// start) that the sizes add.
struct SizingWindow {
    Phase phase = Phase::artifacts;
    Clock::duration begin{};
    Clock::duration end{};
};

SizingWindow sizingWindow(const AppInspectionService& service) {
    auto unsizedOptions = commandLineOptions;
    unsizedOptions.computeArtifactSizes = false;
    // The median of five runs of each, phase by phase.
    const auto median = [&](const AppInspectionService::Options& options) {
        std::vector<std::vector<std::pair<Phase, Clock::duration>>> runs;
        for (int i = 0; i < 5; ++i) runs.push_back(phaseDurations(service, options));
        // The first run supplies the phase order. The runs are assumed to report the same phases
        // in the same order, since index p pairs them.
        auto result = runs.front();
        for (std::size_t p = 0; p < result.size(); ++p) {
            std::vector<Clock::duration> values;
            for (const auto& run : runs) values.push_back(run[p].second);
            std::sort(values.begin(), values.end());
            // After sorting five values, index 2 is the middle one.
            result[p].second = values[values.size() / 2];
        }
        return result;
    };
    const auto sized = median(commandLineOptions);
    const auto unsized = median(unsizedOptions);
    // Phases are compared by position, so both lists must have the same length for index p to name
    // the same phase in each.
    check(sized.size() == unsized.size(), "the same phases with and without sizes");
    SizingWindow window;
    Clock::duration added{};
    for (std::size_t p = 0; p < sized.size(); ++p) {
        // The phase that sizing lengthens most is chosen. For example, artifacts taking 30 ms
        // unsized and 180 ms sized gives a window from 30 to 180 ms after that phase starts. If no
        // phase grows, the window stays at artifacts, 0 to 0.
        if (sized[p].second - unsized[p].second > added) {
            added = sized[p].second - unsized[p].second;
            window = {sized[p].first, unsized[p].second, sized[p].second};
        }
    }
    return window;
}

/// One inspection on its own thread, as a task, cancelled `delay` after the sizing phase began.
/// The time from the cancel to inspect's return, or nothing when the inspection finished first.
std::optional<Clock::duration> latencyOfCancelledInspection(const AppInspectionService& service, Phase sizingPhase,
                                                            Clock::duration delay) {
    const auto token = platform::CancellationToken::make();
    // The promise is fulfilled exactly once: either when the sizing phase starts, or at return if
    // that phase never came. So get() below cannot wait forever.
    std::promise<Clock::time_point> phaseStarted;
    bool cancelled = false;
    Clock::time_point returned;
    std::thread inspecting([&] {
        // This makes the token current on the inspecting thread only, which is where the
        // inspection checks for cancellation.
        platform::ScopedCurrentCancellation current(token);
        bool signalled = false;
        try {
            (void)service.inspect(app, commandLineOptions, [&](Phase phase) {
                if (phase == sizingPhase && !signalled) {
                    signalled = true;
                    phaseStarted.set_value(Clock::now());
                }
            });
        } catch (const platform::CancellationError&) {
            // Only a CancellationError counts as cancelled. An inspection that returns normally
            // leaves this false and yields no latency.
            cancelled = true;
        }
        returned = Clock::now();
        if (!signalled) phaseStarted.set_value(returned);
    });
    // If the delay has already passed, sleep_until returns at once and the cancel follows
    // immediately.
    std::this_thread::sleep_until(phaseStarted.get_future().get() + delay);
    const auto cancelAt = Clock::now();
    token.cancel();
    // join orders the thread's writes to cancelled and returned before the reads below.
    inspecting.join();
    if (!cancelled) return std::nullopt;
    return returned - cancelAt;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The temporary folder is made before any override, in the default view, and *temp keeps that
    // path.
    auto temp = fs::makeTemporaryDirectory("pelko-inspect-bench.");
    check(temp.ok(), "temporary folder");
    const std::string hostRoot = fs::hostPath(*temp);
    // From here on, every path used (the home, /tmp, /Applications) lands inside the temporary
    // folder. The unique_ptr lets the override end before cleanup.
    auto root = std::make_unique<fs::ScopedRootOverride>(hostRoot);
    ::setenv("HOME", home, 1);
    ::setenv("TMPDIR", "/tmp", 1);
    // This is the /tmp inside the moved root, matching TMPDIR above.
    mkdir("/tmp");
    std::fprintf(stderr, "generating the home under %s ...\n", hostRoot.c_str());
    generateHome();
    (void)VendorProfileRegistry::sharedDefault();  // loaded once per process, as in the command line

    // Warm the cache, then one inspection under heap accounting.
    const auto service = makeService();
    const AppInspection warm = service.inspect(app, commandLineOptions);
    AppInspection measured;
    // Because of the warm run, this measures a second inspection on warm caches.
    const bench::HeapUse heap = bench::heapUse([&] { measured = service.inspect(app, commandLineOptions); });

    // The medians are keyed by these registered names, so the lookups below must repeat them
    // exactly.
    auto medians = bench::runForMedians({
        benchmark::RegisterBenchmark("inspect (command-line options)", BM_inspectCommandLine),
        benchmark::RegisterBenchmark("inspect without sizes", BM_inspectWithoutSizes),
        benchmark::RegisterBenchmark("itemSizeResult of the app's folder", BM_itemSizeOfAppFolder),
        benchmark::RegisterBenchmark("posixDirectorySizeResult of the app's folder", BM_treeWalkOfAppFolder),
    });

    // Cancels at a quarter, half and three quarters of the stretch sizing adds, ten times each.
    const SizingWindow window = sizingWindow(service);
    std::vector<double> latencies;
    int finishedFirst = 0;
    // This makes 30 cancelled inspections: ten rounds of three fractions.
    for (int run = 0; run < 10; ++run) {
        for (const double fraction : {0.25, 0.5, 0.75}) {
            // For example, a window from 30 to 180 ms at fraction 0.5 cancels 30 + 75 = 105 ms
            // after the phase starts.
            const auto delay = window.begin + std::chrono::duration_cast<Clock::duration>((window.end - window.begin) * fraction);
            if (const auto latency = latencyOfCancelledInspection(service, window.phase, delay)) {
                latencies.push_back(milliseconds(*latency));
            } else {
                ++finishedFirst;
            }
        }
    }
    // Sorting puts the median at size / 2 and the maximum at back().
    std::sort(latencies.begin(), latencies.end());

    // On Linux, ru_maxrss is reported in kilobytes, matching the KiB label below.
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("\nfindings: %zu, uninstallers: %zu\n", measured.artifacts.size(), measured.uninstallers.size());
    for (const auto& a : measured.artifacts) {
        // An artifact without a size prints as -1.
        std::printf("  %-60s %12lld bytes\n", a.title.c_str(), static_cast<long long>(a.size ? a.size->allocatedBytes : -1));
    }
    const double whole = medians["inspect (command-line options)"];
    const double unsized = medians["inspect without sizes"];
    const double itemSize = medians["itemSizeResult of the app's folder"];
    const double treeWalk = medians["posixDirectorySizeResult of the app's folder"];
    std::printf("inspect, command-line options (median):      %.1f ms\n", whole);
    std::printf("inspect without sizes (median):              %.1f ms\n", unsized);
    // This subtracts only the app folder's sizing, not the sizing of the other artifacts.
    std::printf("inspect less sizing the app's folder:        %.1f ms\n", whole - itemSize);
    std::printf("sizing the app's folder / tree walk:         %.1f / %.1f ms (ratio %.2f)\n", itemSize, treeWalk,
                treeWalk > 0 ? itemSize / treeWalk : 0.0);
    // This is the heap's peak growth during the measured inspection, in bytes divided down to KiB.
    std::printf("peak heap of one inspection:                 %lld KiB\n", static_cast<long long>(heap.peakGrowth / 1024));
    std::printf("peak resident memory of the process:         %ld KiB\n", usage.ru_maxrss);
    std::printf("sizing runs in the %s phase, %.1f to %.1f ms after it begins\n", toString(window.phase),
                milliseconds(window.begin), milliseconds(window.end));
    if (!latencies.empty()) {
        std::printf("cancelled while sizing, cancel to return:    median %.2f ms, max %.2f ms (%zu runs, %d finished first)\n",
                    latencies[latencies.size() / 2], latencies.back(), latencies.size(), finishedFirst);
    } else {
        std::printf("cancelled while sizing: every inspection finished before its cancel (%d runs)\n", finishedFirst);
    }
    (void)warm;

    // The override ends first, so *temp is resolved in the same view it was created in rather than
    // inside itself.
    root.reset();
    check(fs::removeAll(*temp).ok(), "remove the generated home");
    benchmark::Shutdown();
    return 0;
}
