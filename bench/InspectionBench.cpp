// The inspection pipeline with the command line's options on a generated home whose Library holds
// 10,000 items across Caches, Application Support, Containers and Preferences, one of them the
// inspected app's folder with 50,000 files. Reports the whole inspection, the inspection without
// sizes, sizing the app's folder alone against the tree walk, and the peak heap and resident memory.
#include "cli/kit/PelkoCLIDefaultProvider.hpp"
#include "cli/kit/PelkoCLIInspectionQuery.hpp"
#include "core/inspection/AppInspectionService.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/plist/PropertyList.hpp"

#include "bench/support/GeneratedTree.hpp"
#include "bench/support/HeapCounter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/resource.h>

namespace {

using namespace pelko;

constexpr const char* home = "/Users/bench";
constexpr const char* appPath = "/Applications/Star Forge.app";
constexpr const char* appFolder = "/Users/bench/Library/Application Support/com.example.StarForge";
constexpr int kItemsPerFolder = 2500;  // four Library folders: 10,000 items
constexpr int kAppFolders = 500;
constexpr int kAppFilesPerFolder = 100;  // 50,000 files in the app's own folder

using bench::check;

void write(const std::string& path, std::string_view data) {
    check(fs::writeFile(path, data, {.atomic = false}).ok(), "write " + path);
}

void mkdir(const std::string& path) { check(fs::createDirectory(path).ok(), "create " + path); }

void generateHome() {
    const std::string library = std::string(home) + "/Library";
    const std::string data(1024, 'x');
    for (const char* folder : {"Caches", "Application Support", "Containers"}) {
        for (int i = 0; i < kItemsPerFolder - (std::string(folder) == "Application Support" ? 1 : 0); ++i) {
            const std::string item = library + "/" + folder + "/com.vendor" + std::to_string(i % 97) + ".app" + std::to_string(i);
            mkdir(item);
            write(item + "/data", std::string_view(data).substr(0, static_cast<std::size_t>(i % 1024)));
        }
    }
    mkdir(library + "/Preferences");
    for (int i = 0; i < kItemsPerFolder - 1; ++i) {
        write(library + "/Preferences/com.vendor" + std::to_string(i % 97) + ".app" + std::to_string(i) + ".plist", "<plist/>");
    }
    write(library + "/Preferences/com.example.StarForge.plist", "<plist/>");
    for (int d = 0; d < kAppFolders; ++d) {
        const std::string folder = std::string(appFolder) + "/d" + std::to_string(d);
        mkdir(folder);
        for (int f = 0; f < kAppFilesPerFolder; ++f) {
            write(folder + "/f" + std::to_string(f), std::string_view(data).substr(0, static_cast<std::size_t>((d + f) % 1024)));
        }
    }

    mkdir(std::string(appPath) + "/Contents/MacOS");
    write(std::string(appPath) + "/Contents/MacOS/StarForge", "#!/bin/sh\n");
    const plist::Value job(plist::Value::Dictionary{
        {"Label", "com.example.StarForge.agent"},
        {"ProgramArguments", plist::Value::Array{"/Library/PrivilegedHelperTools/com.example.StarForge.helper"}}});
    mkdir(library + "/LaunchAgents");
    write(library + "/LaunchAgents/com.example.StarForge.agent.plist", *plist::writeXML(job));
}

constexpr const auto& commandLineOptions = PelkoCLIInspectionQuery::options;

AppInspectionService makeService() { return PelkoCLIDefaultProvider::productionInspectionService(); }

const AppEntity app{.name = "Star Forge", .bundleID = "com.example.StarForge", .bundleURL = URL::folder(appPath)};

void BM_inspectCommandLine(benchmark::State& state) {
    const auto service = makeService();
    for (auto _ : state) benchmark::DoNotOptimize(service.inspect(app, commandLineOptions));
}

void BM_inspectWithoutSizes(benchmark::State& state) {
    const auto service = makeService();
    auto options = commandLineOptions;
    options.computeArtifactSizes = false;
    for (auto _ : state) benchmark::DoNotOptimize(service.inspect(app, options));
}

/// The way finalize sizes an item: item measurement with slow walks allowed.
void BM_itemSizeOfAppFolder(benchmark::State& state) {
    const FileSizeCalculator calculator;
    const auto all = FileSizeCalculator::SizeOptions::everything();
    for (auto _ : state) benchmark::DoNotOptimize(calculator.itemSizeResult(URL::folder(appFolder), all));
}

/// The tree walk's rate on the same folder, the reference for sizing.
void BM_treeWalkOfAppFolder(benchmark::State& state) {
    const FileSizeCalculator calculator;
    for (auto _ : state) {
        benchmark::DoNotOptimize(calculator.posixDirectorySizeResult(URL::folder(appFolder), {.includeHidden = true}));
    }
}


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto temp = fs::makeTemporaryDirectory("pelko-inspect-bench.");
    check(temp.ok(), "temporary folder");
    const std::string hostRoot = fs::hostPath(*temp);
    auto root = std::make_unique<fs::ScopedRootOverride>(hostRoot);
    ::setenv("HOME", home, 1);
    ::setenv("TMPDIR", "/tmp", 1);
    mkdir("/tmp");
    std::fprintf(stderr, "generating the home under %s ...\n", hostRoot.c_str());
    generateHome();
    (void)VendorProfileRegistry::sharedDefault();  // loaded once per process, as in the command line

    // Warm the cache, then one inspection under heap accounting.
    const auto service = makeService();
    const AppInspection warm = service.inspect(app, commandLineOptions);
    AppInspection measured;
    const bench::HeapUse heap = bench::heapUse([&] { measured = service.inspect(app, commandLineOptions); });

    auto medians = bench::runForMedians({
        benchmark::RegisterBenchmark("inspect (command-line options)", BM_inspectCommandLine),
        benchmark::RegisterBenchmark("inspect without sizes", BM_inspectWithoutSizes),
        benchmark::RegisterBenchmark("itemSizeResult of the app's folder", BM_itemSizeOfAppFolder),
        benchmark::RegisterBenchmark("posixDirectorySizeResult of the app's folder", BM_treeWalkOfAppFolder),
    });

    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("\nfindings: %zu, uninstallers: %zu\n", measured.artifacts.size(), measured.uninstallers.size());
    for (const auto& a : measured.artifacts) {
        std::printf("  %-60s %12lld bytes\n", a.title.c_str(), static_cast<long long>(a.size ? a.size->allocatedBytes : -1));
    }
    const double whole = medians["inspect (command-line options)"];
    const double unsized = medians["inspect without sizes"];
    const double itemSize = medians["itemSizeResult of the app's folder"];
    const double treeWalk = medians["posixDirectorySizeResult of the app's folder"];
    std::printf("inspect, command-line options (median):      %.1f ms\n", whole);
    std::printf("inspect without sizes (median):              %.1f ms\n", unsized);
    std::printf("inspect less sizing the app's folder:        %.1f ms\n", whole - itemSize);
    std::printf("sizing the app's folder / tree walk:         %.1f / %.1f ms (ratio %.2f)\n", itemSize, treeWalk,
                treeWalk > 0 ? itemSize / treeWalk : 0.0);
    std::printf("peak heap of one inspection:                 %lld KiB\n", static_cast<long long>(heap.peakGrowth / 1024));
    std::printf("peak resident memory of the process:         %ld KiB\n", usage.ru_maxrss);
    (void)warm;

    root.reset();
    check(fs::removeAll(*temp).ok(), "remove the generated home");
    benchmark::Shutdown();
    return 0;
}
