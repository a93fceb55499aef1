// Sizing very deep trees: a 10,000-level chain of folders with a file beside each folder against
// the plain chain. The walk keeps only a few folders open, so every folder must be found again for
// its file on the way back up; that must cost about as much as the way down, not grow with depth.
// Prints both medians, their ratio, and the directory enumerator's time on the same tree.
#include "bench/support/GeneratedTree.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "system/measurement/FileSizeCalculator.hpp"
#include "testing/FolderChain.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using namespace pelko;

using bench::check;

constexpr int kDepth = 10000;

std::string plainChain;
std::string siblingChain;

std::int64_t visitedBySizing(const std::string& root) {
    FileSizeCalculator calculator;
    auto result = calculator.posixDirectorySizeResult(URL::folder(root), {.includeHidden = true});
    if (!result.isComplete) std::fprintf(stderr, "bench: walk of %s incomplete\n", root.c_str());
    return result.visitedEntryCount;
}

std::int64_t enumerated(const std::string& root) {
    fs::DirectoryEnumerator enumerator(root);
    std::int64_t entries = 0;
    while (enumerator.next()) ++entries;
    return entries;
}

void BM_sizePlainChain(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(visitedBySizing(plainChain));
}

void BM_sizeChainWithSiblings(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(visitedBySizing(siblingChain));
}

void BM_enumerateChainWithSiblings(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(enumerated(siblingChain));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto temp = fs::makeTemporaryDirectory("pelko-bench.");
    check(temp.ok(), "temporary folder");
    plainChain = *temp + "/plain";
    siblingChain = *temp + "/siblings";
    std::fprintf(stderr, "generating two chains of %d folders under %s ...\n", kDepth, temp->c_str());
    check(testing::createFolderChain(plainChain, kDepth, false), "plain chain");
    check(testing::createFolderChain(siblingChain, kDepth, true), "chain with siblings");
    const std::int64_t plainEntries = visitedBySizing(plainChain);
    const std::int64_t siblingEntries = visitedBySizing(siblingChain);
    check(enumerated(siblingChain) == 2 * (kDepth - 1), "enumerating the chain with siblings");

    auto medians = bench::runForMedians({
        benchmark::RegisterBenchmark("size plain chain", BM_sizePlainChain),
        benchmark::RegisterBenchmark("size chain with siblings", BM_sizeChainWithSiblings),
        benchmark::RegisterBenchmark("enumerate chain with siblings", BM_enumerateChainWithSiblings),
    });

    const double plain = medians["size plain chain"];
    const double siblings = medians["size chain with siblings"];
    std::printf("\nentries per walk: plain %lld, with siblings %lld\n", static_cast<long long>(plainEntries),
                static_cast<long long>(siblingEntries));
    std::printf("sizing the %d-level chain, plain / with siblings:  %.1f / %.1f ms\n", kDepth, plain, siblings);
    if (plain > 0) std::printf("time ratio with siblings / plain:                   %.2f\n", siblings / plain);
    std::printf("enumerating the chain with siblings:                %.1f ms\n", medians["enumerate chain with siblings"]);

    check(fs::removeAll(*temp).ok(), "remove trees");
    benchmark::Shutdown();
    return 0;
}
