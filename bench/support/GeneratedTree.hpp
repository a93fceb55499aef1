// The benchmarks' generated folder tree: 200,000 files in 20,000 folders, 5% of them hard links,
// and the median collector that turns repeated runs into ratios.
#pragma once

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/TreeWalker.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr int kTopFolders = 20;
inline constexpr int kFoldersPerTop = 1000;
inline constexpr int kEntriesPerFolder = 10;

inline void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench: %s failed\n", what.c_str());
        std::exit(1);
    }
}

/// root/dNN/eNNN/fN: 20 × 1000 folders of 10 entries. In every second folder the last entry is a
/// hard link to the first file of the folder before it: 10,000 links among 200,000 files.
inline void generateTree(const std::string& root) {
    using namespace pelko;
    std::string data(4096, 'x');
    for (int top = 0; top < kTopFolders; ++top) {
        char topName[16];
        std::snprintf(topName, sizeof topName, "/d%02d", top);
        for (int folder = 0; folder < kFoldersPerTop; ++folder) {
            char folderName[16];
            std::snprintf(folderName, sizeof folderName, "/e%03d", folder);
            const std::string path = root + topName + folderName;
            check(fs::createDirectory(path).ok(), "create " + path);
            const int index = top * kFoldersPerTop + folder;
            for (int entry = 0; entry < kEntriesPerFolder; ++entry) {
                const std::string file = path + "/f" + std::to_string(entry);
                if (entry == kEntriesPerFolder - 1 && index % 2 == 1) {
                    char previous[16];
                    std::snprintf(previous, sizeof previous, "/e%03d", folder - 1);
                    check(fs::createHardLink(file, root + topName + previous + "/f0").ok(), "link " + file);
                    continue;
                }
                const std::size_t size = static_cast<std::size_t>((index * 37 + entry * 101) % 512);
                check(fs::writeFile(file, std::string_view(data).substr(0, size), {.atomic = false}).ok(),
                      "write " + file);
            }
        }
    }
}

/// Entries one plain walk of the tree reads.
inline std::int64_t countEntries(const std::string& root) {
    auto walker = pelko::fs::TreeWalker::open(root);
    std::int64_t entries = 0;
    while (walker->read()) ++entries;
    return entries;
}

/// Keeps the median real time of each benchmark, besides the usual console output.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

/// Runs each benchmark five times in real time (milliseconds), prints the usual summary, and
/// returns each one's median by name.
inline std::map<std::string, double> runForMedians(std::initializer_list<benchmark::internal::Benchmark*> benchmarks) {
    for (auto* b : benchmarks) {
        b->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.medians;
}

}  // namespace bench
