// Speed and heap use of FileSizeCalculator::posixPartitionedDirectorySizeResult with trivial
// classifiers against the plain posixDirectorySizeResult, on the generated tree of 200,000 files
// with a warm cache. Prints the time ratio of the medians and the allocations per entry read.
#include "bench/support/GeneratedTree.hpp"
#include "bench/support/HeapCounter.hpp"
#include "system/measurement/FileSizeCalculator.hpp"
#include "system/measurement/PartitionedFileSizeCalculationResult.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using namespace pelko;

// Set once in main before any walk runs; every walk reads it, so it must be assigned before
// generateTree and before the benchmarks are registered.
std::string treeRoot;

std::int64_t plainWalk() {
    // Hidden entries are included here as in partitionedWalk, so both walks see the same files and
    // their byte totals can be compared in main.
    auto result = FileSizeCalculator().posixDirectorySizeResult(URL::folder(treeRoot), {.includeHidden = true});
    return result.size.allocatedBytes;
}

/// The classifiers cost next to nothing, so the figure is the walk's own overhead: one category,
/// one short bucket for every file, no inherited categories, the default error policy.
std::int64_t partitionedWalk(bool exhaustiveCloneProbing) {
    // A new identity set on each call, so every walk starts from an empty set and each benchmark
    // iteration does the same work.
    FileSizeCalculator::FileIdentitySet seen;
    FileSizeCalculator::PartitionedWalkOptions options{
        .includeHidden = true,
        .bucketForPath = [](std::string_view) { return std::optional<std::string_view>("b"); },
        .collectExhaustiveCloneEvidence = exhaustiveCloneProbing,
    };
    // The classifier puts every file in StorageCategoryID::other, so that one category's allocated
    // bytes are the whole tree's total, the same figure plainWalk returns.
    auto result = FileSizeCalculator().posixPartitionedDirectorySizeResult(
        URL::folder(treeRoot), seen, options, [](std::string_view) { return StorageCategoryID::other; });
    return result.sizes.at(StorageCategoryID::other).allocatedBytes;
}

void BM_plain(benchmark::State& state) {
    // DoNotOptimize keeps the returned byte count alive, so the walk inside cannot be dropped as
    // unused.
    for (auto _ : state) benchmark::DoNotOptimize(plainWalk());
}

void BM_partitioned(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(partitionedWalk(false));
}

void BM_partitionedExhaustive(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(partitionedWalk(true));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto temp = fs::makeTemporaryDirectory("pelko-bench.");
    bench::check(temp.ok(), "temporary folder");
    treeRoot = *temp + "/tree";
    std::fprintf(stderr, "generating the tree under %s ...\n", treeRoot.c_str());
    bench::generateTree(treeRoot);

    // Warm the cache and check that both walks agree.
    const std::int64_t plainBytes = plainWalk();
    // These first walks also warm the cache, so the heap figures and the timed runs below all read
    // a cached tree.
    const std::int64_t partitionedBytes = partitionedWalk(false);
    bench::check(plainBytes == partitionedBytes, "walks agree");
    // The divisor for the per-entry figures: for example, 400,000 allocations over 200,000 entries
    // prints 2.0000.
    const std::int64_t entries = bench::countEntries(treeRoot);

    // Each walk is measured once, outside the timing loop, so counting allocations does not slow
    // the timed runs.
    const auto plainHeap = bench::heapUse([] { plainWalk(); });
    const auto partitionedHeap = bench::heapUse([] { partitionedWalk(false); });
    const auto exhaustiveHeap = bench::heapUse([] { partitionedWalk(true); });

    // The medians are keyed by the registered names, so the lookups below must use exactly the
    // same strings.
    auto medians = bench::runForMedians({
        benchmark::RegisterBenchmark("plain walk", BM_plain),
        benchmark::RegisterBenchmark("partitioned walk", BM_partitioned),
        benchmark::RegisterBenchmark("partitioned walk, every file probed", BM_partitionedExhaustive),
    });

    const double plain = medians["plain walk"];
    const double partitioned = medians["partitioned walk"];
    const double exhaustive = medians["partitioned walk, every file probed"];
    auto perEntry = [entries](std::int64_t allocations) { return static_cast<double>(allocations) / entries; };
    std::printf("\nentries per walk: %lld\n", static_cast<long long>(entries));
    // Guards the ratios against dividing by a zero median.
    if (plain > 0) {
        std::printf("time ratio partitioned / plain walk:                     %.2f (target at most 1.3)\n",
                    partitioned / plain);
        std::printf("time ratio partitioned, every file probed / plain walk:  %.2f\n", exhaustive / plain);
    }
    std::printf("allocations per entry, plain / partitioned / probed:      %.4f / %.4f / %.4f\n",
                perEntry(plainHeap.allocations), perEntry(partitionedHeap.allocations),
                perEntry(exhaustiveHeap.allocations));
    std::printf("peak heap, plain / partitioned / probed:                  %lld / %lld / %lld KiB\n",
                static_cast<long long>(plainHeap.peakGrowth / 1024),
                static_cast<long long>(partitionedHeap.peakGrowth / 1024),
                static_cast<long long>(exhaustiveHeap.peakGrowth / 1024));

    // The tree is removed before Shutdown, and only once every walk and measurement is done.
    bench::check(fs::removeAll(*temp).ok(), "remove tree");
    benchmark::Shutdown();
    return 0;
}
