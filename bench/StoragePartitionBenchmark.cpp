// Speed and memory of the storage accounting's precise partitioned pass over a generated home of
// 1,000,000 files in 10,000 folders (a 200-deep chain, a 100,000-entry folder, 10,000 hard
// links), against the plain tree walk of the same home and against `du -s` and `gdu` when they
// are installed. Prints the time ratios of the medians, allocations per entry and peak memory.
#include "bench/support/GeneratedTree.hpp"
#include "bench/support/HeapCounter.hpp"
#include "core/storage/StorageDashboardService.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ChildProcess.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace pelko;

constexpr int kFolders = 10000;
constexpr int kChainDepth = 200;
constexpr int kLargeFolderEntries = 100000;
constexpr int kFiles = 1000000;
constexpr int kHardLinks = 10000;

const char* const kHome = "/Users/bench";

/// Where the ordinary folders go: places that the pass sorts into different categories.
const char* const kPlaces[] = {"Documents", "Projects", "Pictures", ".npm", ".cache", "Library/Caches", "Library/Mail"};

std::string hostRoot;  ///< the generated Mac root on the host
std::optional<StorageDashboardService> service;

/// Files are mostly empty, so the tree costs inodes rather than blocks; one in sixteen has data.
void writeFile(const std::string& path, int index) {
    static const std::string data(300, 'x');
    const std::string_view contents = index % 16 == 0 ? std::string_view(data) : std::string_view();
    bench::check(fs::writeFile(path, contents, {.atomic = false}).ok(), "write " + path);
}

void generateHome() {
    const std::string home = kHome;
    int files = 0;
    int folders = 0;
    // The 100,000-entry folder.
    const std::string large = home + "/Documents/large";
    bench::check(fs::createDirectory(large, {.withIntermediateDirectories = true, .mode = {}}).ok(), "create " + large);
    ++folders;
    for (int i = 0; i < kLargeFolderEntries; ++i) writeFile(large + "/f" + std::to_string(i) + ".txt", files++);
    // The 200-deep chain, one file at each level.
    std::string chain = home + "/Projects/chain";
    for (int depth = 0; depth < kChainDepth; ++depth) {
        chain += "/c" + std::to_string(depth);
        bench::check(fs::createDirectory(chain, {.withIntermediateDirectories = true, .mode = {}}).ok(), "create chain");
        ++folders;
        writeFile(chain + "/f.md", files++);
    }
    // The ordinary folders share the remaining files; in every ordinary folder but the first, the
    // last two entries are links to the first file of the folder before it, until the links are
    // all made.
    const int ordinary = kFolders - folders;
    const int remaining = kFiles - files;
    int links = 0;
    std::string previousFirstFile;
    for (int folder = 0; folder < ordinary; ++folder) {
        const std::string path = home + "/" + kPlaces[folder % std::size(kPlaces)] + "/g" + std::to_string(folder);
        bench::check(fs::createDirectory(path, {.withIntermediateDirectories = true, .mode = {}}).ok(), "create " + path);
        const int count = remaining / ordinary + (folder < remaining % ordinary ? 1 : 0);
        for (int i = 0; i < count; ++i) {
            const std::string file = path + "/f" + std::to_string(i) + (i % 3 == 0 ? ".pdf" : ".dat");
            if (i >= count - 2 && links < kHardLinks && !previousFirstFile.empty()) {
                bench::check(fs::createHardLink(file, previousFirstFile).ok(), "link " + file);
                ++links;
            } else {
                writeFile(file, files);
            }
            ++files;
        }
        previousFirstFile = path + "/f0.pdf";
    }
    bench::check(files == kFiles && links == kHardLinks, "the home's shape");
}

std::int64_t plainWalk() {
    return FileSizeCalculator().posixDirectorySizeResult(URL::folder(kHome), {.includeHidden = true}).visitedEntryCount;
}

std::int64_t precisePass() {
    const auto result = service->calculatePartitionedCategorySizesResult(StorageDashboardPartitionScanMode::precisePartition,
                                                                        std::nullopt, true);
    return result.visitedEntryCount;
}

/// Runs a tool on the home's host path, outside the generated root (the tools are the host's).
void runTool(const std::string& executable, std::vector<std::string> arguments) {
    fs::ScopedRootOverride hostFiles("/");
    auto launched = platform::ChildProcess::launch({.executable = executable,
                                                   .arguments = std::move(arguments),
                                                   .environment = std::nullopt,
                                                   .standardInput = platform::StandardInput::nullDevice,
                                                   .standardOutput = platform::StandardOutput::nullDevice(),
                                                   .standardError = platform::StandardOutput::nullDevice()});
    bench::check(launched.ok(), "launch " + executable);
    const auto status = launched->wait();
    bench::check(status.reason == platform::TerminationStatus::Reason::exit && status.status == 0, executable);
}

std::optional<std::string> installedTool(const char* name) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string path = std::string(folder) + name;
        fs::ScopedRootOverride hostFiles("/");
        if (fs::exists(path)) return path;
    }
    return std::nullopt;
}

/// Peak resident memory of the largest child waited for so far, in KiB.
long childPeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto temp = fs::makeTemporaryDirectory("pelko-bench.");
    bench::check(temp.ok(), "temporary folder");
    hostRoot = fs::hostPath(*temp);
    fs::ScopedRootOverride root(hostRoot);
    std::fprintf(stderr, "generating the home under %s ...\n", hostRoot.c_str());
    generateHome();
    StorageDashboardService::Configuration configuration;
    configuration.homeDirectory = URL::folder(kHome);
    configuration.gameMarkerDiscoveryBases = std::vector<URL>{};
    service.emplace(std::move(configuration));
    const std::string hostHome = hostRoot + kHome;
    const auto du = installedTool("du");
    const auto gdu = installedTool("gdu");

    // Warm the cache; the pass reads every entry the plain walk reads (and the empty /tmp).
    const std::int64_t entries = plainWalk();
    bench::check(precisePass() >= entries, "the pass reads the whole home");

    const auto plainHeap = bench::heapUse([] { plainWalk(); });
    const auto preciseHeap = bench::heapUse([] { precisePass(); });

    std::vector<benchmark::internal::Benchmark*> benchmarks{
        benchmark::RegisterBenchmark("plain walk", [](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(plainWalk());
        }),
        benchmark::RegisterBenchmark("precise pass", [](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(precisePass());
        }),
    };
    if (du) {
        benchmarks.push_back(benchmark::RegisterBenchmark("du -s", [&](benchmark::State& state) {
            for (auto _ : state) runTool(*du, {"-s", hostHome});
        }));
    }
    const long duPeak = [&] {
        if (!du) return 0L;
        runTool(*du, {"-s", hostHome});
        return childPeakKiB();
    }();
    if (gdu) {
        benchmarks.push_back(benchmark::RegisterBenchmark("gdu", [&](benchmark::State& state) {
            for (auto _ : state) runTool(*gdu, {"--non-interactive", "--summarize", hostHome});
        }));
    }
    const long gduPeak = [&] {
        if (!gdu) return 0L;
        runTool(*gdu, {"--non-interactive", "--summarize", hostHome});
        return childPeakKiB();  // the larger of du's and gdu's
    }();
    for (auto* b : benchmarks) b->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    bench::MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& medians = reporter.medians;

    const double plain = medians["plain walk"];
    const double precise = medians["precise pass"];
    std::printf("\nentries of the home: %lld\n", static_cast<long long>(entries));
    if (plain > 0) std::printf("time ratio precise pass / plain walk: %.2f (target at most 1.3)\n", precise / plain);
    if (du && medians["du -s"] > 0) std::printf("time ratio precise pass / du -s:      %.2f\n", precise / medians["du -s"]);
    if (!du) std::printf("du is not installed: no comparison\n");
    if (gdu && medians["gdu"] > 0) std::printf("time ratio precise pass / gdu:        %.2f\n", precise / medians["gdu"]);
    if (!gdu) std::printf("gdu is not installed: no comparison\n");
    std::printf("allocations per entry, plain / precise: %.4f / %.4f\n",
                static_cast<double>(plainHeap.allocations) / static_cast<double>(entries),
                static_cast<double>(preciseHeap.allocations) / static_cast<double>(entries));
    std::printf("peak heap growth, plain / precise:      %lld / %lld KiB\n",
                static_cast<long long>(plainHeap.peakGrowth / 1024), static_cast<long long>(preciseHeap.peakGrowth / 1024));
    if (du) std::printf("peak resident memory of du -s:         %ld KiB\n", duPeak);
    if (gdu) std::printf("peak resident memory of gdu (or du):   %ld KiB\n", gduPeak);

    {
        fs::ScopedRootOverride hostFiles("/");  // the temporary folder is a path of the host
        bench::check(fs::removeAll(*temp).ok(), "remove tree");
    }
    benchmark::Shutdown();
    return 0;
}
