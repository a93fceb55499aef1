// The storage watcher's classification: 100,000 event paths, in bursts of 256 as the event stream
// delivers them, through a configuration of 60 rules, against the plain baseline of scanning the
// same rules with paths taken as they come (no link resolution, no product-folder or fallback
// steps). Most events name files that are gone, as after a deletion. Prints the time per event
// of both and their ratio.
#include "agent/watcher/StorageWatchConfiguration.hpp"
#include "bench/support/GeneratedTree.hpp"
#include "platform/fs/CanonicalPaths.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace pelko;

constexpr int kEvents = 100000;
constexpr int kBurst = 256;
const std::string kHome = "/Users/bench";

/// A temporary root with a home whose top folders exist, so link resolution walks real folders.
struct BenchRoot {
    std::string host;
    std::unique_ptr<fs::ScopedRootOverride> root;
    BenchRoot() {
        char pattern[] = "/tmp/pelko-watch-bench-XXXXXX";
        host = ::mkdtemp(pattern);
        root = std::make_unique<fs::ScopedRootOverride>(host);
        for (const char* folder : {"Documents", "Developer/project/src", "Library/Caches",
                                   "Library/Application Support/App", "Pictures", "Music"}) {
            (void)fs::createDirectory(kHome + "/" + folder);
        }
    }
    ~BenchRoot() {
        root.reset();
        (void)std::system(("rm -rf '" + host + "'").c_str());
    }
};

StorageWatchConfiguration sixtyRules() {
    StorageWatchConfiguration c;
    c.homePath = kHome;
    c.temporaryDirectoryPath = "/private/tmp";
    c.ignoredPaths = {kHome + "/Library/Application Support/Pelko/Quarantine",
                      kHome + "/Library/Application Support/Pelko"};
    c.gameMarkerBasePaths = {kHome + "/Library/Application Support", kHome + "/Library/Group Containers",
                             kHome + "/Library/Containers", "/Users/Shared"};
    const std::vector<StorageCategoryID> categories(StorageWatchConfiguration::allCategoriesExceptFree().begin(),
                                                    StorageWatchConfiguration::allCategoriesExceptFree().end());
    for (int i = 0; i < 60; ++i) {
        c.categoryRules.push_back({categories[static_cast<std::size_t>(i) % categories.size()],
                                   kHome + "/Library/Caches/rule" + std::to_string(i)});
    }
    for (auto category : categories) c.categoryExclusionPaths[category] = {kHome + "/Library/Caches/rule1/excluded"};
    return c;
}

std::vector<std::string> eventPaths() {
    std::vector<std::string> out;
    out.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
            case 0: out.push_back(kHome + "/Library/Caches/rule" + std::to_string(i % 60) + "/f" + n); break;
            case 1: out.push_back(kHome + "/Documents/report" + n + ".txt"); break;
            case 2: out.push_back(kHome + "/Library/Application Support/App/data" + n); break;
            case 3: out.push_back(kHome + "/Developer/project/src/file" + n + ".cpp"); break;
            default: out.push_back(kHome + "/Library/Application Support/Pelko/Cache/x" + n); break;
        }
    }
    return out;
}

void BM_Classification(benchmark::State& state) {
    BenchRoot root;
    const auto configuration = sixtyRules();
    const auto paths = eventPaths();
    for (auto _ : state) {
        for (std::size_t first = 0; first < paths.size(); first += kBurst) {
            fs::CanonicalPaths burst;
            const std::size_t end = std::min(paths.size(), first + kBurst);
            for (std::size_t i = first; i < end; ++i) benchmark::DoNotOptimize(configuration.categories(paths[i], burst));
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}


void BM_RuleScanBaseline(benchmark::State& state) {
    const auto configuration = sixtyRules();
    const auto paths = eventPaths();
    for (auto _ : state) {
        for (const auto& path : paths) {
            std::set<StorageCategoryID> result;
            for (const auto& rule : configuration.categoryRules) {
                if (fs::isSameOrDescendant(path, rule.path)) result.insert(rule.categoryID);
            }
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

}  // namespace

int main(int argc, char** argv) {
    // The repetitions of the two are interleaved, so that the machine's load changing during the
    // run weighs on both alike and their ratio holds.
    std::vector<char*> arguments(argv, argv + argc);
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleaved);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    auto medians = bench::runForMedians({
        benchmark::RegisterBenchmark("classification", BM_Classification),
        benchmark::RegisterBenchmark("bare rule scan", BM_RuleScanBaseline),
    });
    const double classification = medians["classification"];
    const double scan = medians["bare rule scan"];
    std::printf("\nper event: classification %.3f us, bare rule scan %.3f us\n", classification * 1000.0 / kEvents,
                scan * 1000.0 / kEvents);
    if (scan > 0) std::printf("ratio classification / bare rule scan: %.2f (goal: at most 2)\n", classification / scan);
    benchmark::Shutdown();
    return 0;
}
