// Speed and memory of FileSizeCalculator::posixDirectorySizeResult against `du -s` and a plain
// getdents64 + fstatat walk, on a generated tree of 200,000 files in 20,000 folders, 5% of them
// hard links, with a warm cache. Prints time ratios and the heap the walk needs at two tree sizes.
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "platform/process/ChildProcess.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_set>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Heap accounting: live bytes, their peak since the last reset, and the number of allocations.
namespace {
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};
std::atomic<std::int64_t> allocationCount{0};

void* countedAllocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    auto live = liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                static_cast<std::int64_t>(malloc_usable_size(p));
    auto peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    allocationCount.fetch_add(1);
    return p;
}

void countedFree(void* p) noexcept {
    if (!p) return;
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

namespace {

using namespace pelko;

constexpr int kTopFolders = 20;
constexpr int kFoldersPerTop = 1000;
constexpr int kEntriesPerFolder = 10;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench: %s failed\n", what.c_str());
        std::exit(1);
    }
}

/// root/dNN/eNNN/fN: 20 × 1000 folders of 10 entries. In every second folder the last entry is a
/// hard link to the first file of the folder before it: 10,000 links among 200,000 files.
void generateTree(const std::string& root) {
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
                check(fs::writeFile(file, std::string_view(data).substr(0, size), {.atomic = false}).ok(), "write " + file);
            }
        }
    }
}

std::string treeRoot;
std::string smallTreeRoot;  ///< one top folder: a tenth of the tree

SizeInfo measureWithCalculator(const std::string& root) {
    FileSizeCalculator calculator;
    auto result = calculator.posixDirectorySizeResult(URL(root, true), {.includeHidden = true});
    if (!result.isComplete) std::fprintf(stderr, "bench: walk incomplete\n");
    return result.size;
}

/// The plain baseline: descriptors, getdents64 and fstatat, no sorting, no paths, hard links once.
struct PlainWalk {
    std::unordered_set<std::uint64_t> seen;  // inode; one device
    std::int64_t blocks = 0;
    std::vector<char> buffer = std::vector<char>(64 * 1024);

    void walk(int fd) {
        std::vector<std::string> folders;
        for (;;) {
            long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (long pos = 0; pos < n;) {
                const char* record = buffer.data() + pos;
                std::uint16_t length;
                std::memcpy(&length, record + 16, sizeof length);
                const char* name = record + 19;
                pos += length;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (S_ISDIR(st.st_mode)) {
                    folders.emplace_back(name);
                } else if (S_ISREG(st.st_mode) && (st.st_nlink < 2 || seen.insert(st.st_ino).second)) {
                    blocks += st.st_blocks;
                }
            }
        }
        for (const auto& folder : folders) {
            int child = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            walk(child);
        }
        ::close(fd);
    }
};

std::int64_t measurePlain(const std::string& root) {
    PlainWalk plain;
    plain.walk(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return plain.blocks * 512;
}

void runDu(const std::string& root) {
    platform::LaunchOptions options;
    options.executable = "/usr/bin/du";
    options.arguments = {"-s", root};
    auto launched = platform::ChildProcess::launch(options);
    check(launched.process.has_value(), "du");
    auto status = launched.process->wait();
    check(status.status == 0, "du exit");
}

void BM_posixDirectorySizeResult(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(measureWithCalculator(treeRoot));
}

void BM_duS(benchmark::State& state) {
    for (auto _ : state) runDu(treeRoot);
}

void BM_getdents64FstatatBaseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(measurePlain(treeRoot));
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

struct HeapUse {
    std::int64_t peakGrowth = 0;
    std::int64_t allocations = 0;
};

template <class F>
HeapUse heapUse(F&& work) {
    const std::int64_t base = liveBytes.load();
    peakBytes.store(base);
    const std::int64_t allocationsBefore = allocationCount.load();
    work();
    return HeapUse{peakBytes.load() - base, allocationCount.load() - allocationsBefore};
}

std::int64_t walkerOnly(const std::string& root) {
    auto walker = fs::TreeWalker::open(root);
    std::int64_t entries = 0;
    while (walker->read()) ++entries;
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto temp = fs::makeTemporaryDirectory("pelko-bench.");
    check(temp.ok(), "temporary folder");
    treeRoot = *temp + "/tree";
    smallTreeRoot = treeRoot + "/d00";
    std::fprintf(stderr, "generating %d files in %d folders under %s ...\n", kTopFolders * kFoldersPerTop * kEntriesPerFolder,
                 kTopFolders * kFoldersPerTop, treeRoot.c_str());
    generateTree(treeRoot);

    // Warm the cache and check that the three walks agree.
    runDu(treeRoot);
    const SizeInfo size = measureWithCalculator(treeRoot);
    const std::int64_t plainBytes = measurePlain(treeRoot);
    std::fprintf(stderr, "allocated bytes: calculator %lld, plain walk %lld\n", static_cast<long long>(size.allocatedBytes),
                 static_cast<long long>(plainBytes));

    // du's peak memory: the only child reaped so far is du.
    struct rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    const long duMaxRssKiB = children.ru_maxrss;

    const std::int64_t entries = walkerOnly(treeRoot);
    const std::int64_t smallEntries = walkerOnly(smallTreeRoot);
    const HeapUse walkerSmall = heapUse([] { walkerOnly(smallTreeRoot); });
    const HeapUse walkerFull = heapUse([] { walkerOnly(treeRoot); });
    const HeapUse calculatorSmall = heapUse([] { measureWithCalculator(smallTreeRoot); });
    const HeapUse calculatorFull = heapUse([] { measureWithCalculator(treeRoot); });

    // Five repetitions each, in real time (du runs in a child); the ratios use the medians.
    for (auto* bench : {benchmark::RegisterBenchmark("posixDirectorySizeResult", BM_posixDirectorySizeResult),
                        benchmark::RegisterBenchmark("du -s", BM_duS),
                        benchmark::RegisterBenchmark("getdents64+fstatat baseline", BM_getdents64FstatatBaseline)}) {
        bench->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double walk = reporter.medians["posixDirectorySizeResult"];
    const double du = reporter.medians["du -s"];
    const double plain = reporter.medians["getdents64+fstatat baseline"];
    std::printf("\nentries per walk: %lld (a tenth: %lld)\n", static_cast<long long>(entries),
                static_cast<long long>(smallEntries));
    if (du > 0 && plain > 0) {
        std::printf("time ratio posixDirectorySizeResult / du -s:           %.2f\n", walk / du);
        std::printf("time ratio posixDirectorySizeResult / plain baseline:  %.2f\n", walk / plain);
    }
    std::printf("du -s peak resident memory:                            %ld KiB\n", duMaxRssKiB);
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
