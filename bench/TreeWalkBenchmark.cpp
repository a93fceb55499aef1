// Speed and memory of FileSizeCalculator::posixDirectorySizeResult against `du -s` and a plain
// getdents64 + statx walk, on a generated tree of 200,000 files in 20,000 folders, 5% of them
// hard links, with a warm cache. Prints time ratios and the heap the walk needs at two tree sizes.
#include "bench/support/BareWalk.hpp"
#include "bench/support/GeneratedTree.hpp"
#include "bench/support/HeapCounter.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace pelko;

using bench::check;
using bench::HeapUse;
using bench::heapUse;

// These are globals, set in main before any benchmark runs, because the benchmark functions and
// the capture-less lambdas given to heapUse read them.
std::string treeRoot;
std::string smallTreeRoot;  ///< one top folder: a tenth of the tree

// An incomplete walk is only reported on stderr, and its partial size is still returned. A timing
// or heap figure may then cover less than the whole tree.
SizeInfo measureWithCalculator(const std::string& root) {
    FileSizeCalculator calculator;
    auto result = calculator.posixDirectorySizeResult(URL::folder(root), {.includeHidden = true});
    if (!result.isComplete) std::fprintf(stderr, "bench: walk incomplete\n");
    return result.size;
}

/// The plain baseline: the bare walk.
std::int64_t measurePlain(const std::string& root) { return bench::BareWalk().walkPath(root); }

// This launches du -s on the folder and waits for it. A failed launch or a non-zero exit ends the
// program through check.
void runDu(const std::string& root) {
    platform::LaunchOptions options;
    options.executable = "/usr/bin/du";
    options.arguments = {"-s", root};
    auto launched = platform::ChildProcess::launch(options);
    check(launched.ok(), "du");
    auto status = launched->wait();
    check(status.status == 0, "du exit");
}

void BM_posixDirectorySizeResult(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(measureWithCalculator(treeRoot));
}

// Each iteration pays for starting and reaping a du process as well as for its walk.
void BM_duS(benchmark::State& state) {
    for (auto _ : state) runDu(treeRoot);
}

void BM_getdents64StatxBaseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(measurePlain(treeRoot));
}

}  // namespace

// The steps run in order: the tree is built, du warms the cache, du's memory is read while it is
// the only reaped child, the heap is measured, and only then are the timed runs made.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Everything is created under this folder, which is removed at the end. A failing check exits
    // earlier and leaves the folder in place.
    auto temp = fs::makeTemporaryDirectory("pelko-bench.");
    check(temp.ok(), "temporary folder");
    treeRoot = *temp + "/tree";
    // d00 is one of the 20 top folders: 1,000 folders and 10,000 files.
    smallTreeRoot = treeRoot + "/d00";
    // With the generator's constants this prints 20 × 1000 × 10 = 200,000 files and 20 × 1000 =
    // 20,000 folders.
    std::fprintf(stderr, "generating %d files in %d folders under %s ...\n", bench::kTopFolders * bench::kFoldersPerTop * bench::kEntriesPerFolder,
                 bench::kTopFolders * bench::kFoldersPerTop, treeRoot.c_str());
    bench::generateTree(treeRoot);

    // Warm the cache and check that the three walks agree.
    runDu(treeRoot);
    // The two byte counts are only printed side by side for the reader to compare.
    const SizeInfo size = measureWithCalculator(treeRoot);
    const std::int64_t plainBytes = measurePlain(treeRoot);
    std::fprintf(stderr, "allocated bytes: calculator %lld, plain walk %lld\n", static_cast<long long>(size.allocatedBytes),
                 static_cast<long long>(plainBytes));

    // du's peak memory: the only child reaped so far is du.
    struct rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    // On Linux ru_maxrss is given in kilobytes, so it is printed as KiB without conversion.
    const long duMaxRssKiB = children.ru_maxrss;

    const std::int64_t entries = bench::countEntries(treeRoot);
    const std::int64_t smallEntries = bench::countEntries(smallTreeRoot);
    // Each walk is measured on the tenth and on the whole tree. If peak growth stays close between
    // the two, the walk's heap does not grow with the tree's size.
    const HeapUse walkerSmall = heapUse([] { bench::countEntries(smallTreeRoot); });
    const HeapUse walkerFull = heapUse([] { bench::countEntries(treeRoot); });
    const HeapUse calculatorSmall = heapUse([] { measureWithCalculator(smallTreeRoot); });
    const HeapUse calculatorFull = heapUse([] { measureWithCalculator(treeRoot); });

    // Five repetitions each, in real time (du runs in a child); the ratios use the medians.
    auto medians = bench::runForMedians({
        benchmark::RegisterBenchmark("posixDirectorySizeResult", BM_posixDirectorySizeResult),
        benchmark::RegisterBenchmark("du -s", BM_duS),
        benchmark::RegisterBenchmark("getdents64+statx baseline", BM_getdents64StatxBaseline),
    });

    // The medians are in milliseconds. The map's operator[] gives 0 for a name it lacks, which the
    // next check guards against.
    const double walk = medians["posixDirectorySizeResult"];
    const double du = medians["du -s"];
    const double plain = medians["getdents64+statx baseline"];
    std::printf("\nentries per walk: %lld (a tenth: %lld)\n", static_cast<long long>(entries),
                static_cast<long long>(smallEntries));
    // The ratios are printed only when both divisors are positive, so a missing or zero median
    // never divides.
    if (du > 0 && plain > 0) {
        std::printf("time ratio posixDirectorySizeResult / du -s:           %.2f\n", walk / du);
        std::printf("time ratio posixDirectorySizeResult / plain baseline:  %.2f\n", walk / plain);
    }
    std::printf("du -s peak resident memory:                            %ld KiB\n", duMaxRssKiB);
    // Dividing peakGrowth by 1024 truncates to whole KiB, so a growth below 1 KiB prints as 0.
    std::printf("TreeWalker peak heap, tenth / whole tree:              %lld / %lld KiB (%lld / %lld allocations)\n",
                static_cast<long long>(walkerSmall.peakGrowth / 1024), static_cast<long long>(walkerFull.peakGrowth / 1024),
                static_cast<long long>(walkerSmall.allocations), static_cast<long long>(walkerFull.allocations));
    std::printf("posixDirectorySizeResult peak heap, tenth / whole:     %lld / %lld KiB (%lld / %lld allocations)\n",
                static_cast<long long>(calculatorSmall.peakGrowth / 1024),
                static_cast<long long>(calculatorFull.peakGrowth / 1024),
                static_cast<long long>(calculatorSmall.allocations), static_cast<long long>(calculatorFull.allocations));

    check(fs::removeAll(*temp).ok(), "remove tree");
    benchmark::Shutdown();
    return 0;
}
