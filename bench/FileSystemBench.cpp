// Walk and stat speed of platform/fs against plain fts over the same tree.
// The tree size comes from PELKO_BENCH_FILES (default 200000 files in folders of 100).
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fts.h>
#include <sys/stat.h>
#include <memory>
#include <string>

namespace {

using namespace pelko;

/// A tree of files built once per process in the host's temporary folder.
struct Tree {
    // Host path of the tree's top folder. fts reads it directly, and the moved-root runs make it
    // the root.
    std::string hostPath;
    std::size_t files = 0;

    Tree() {
        const char* env = std::getenv("PELKO_BENCH_FILES");
        // A value that is not a number parses as 0, which builds an empty tree. For example,
        // PELKO_BENCH_FILES=1000 gives d0/e0 to d0/e9 with 100 files each.
        files = env ? std::strtoull(env, nullptr, 10) : 200000;
        // This view resolves the temporary folder and every write against the host's own root, so
        // hostPath is a real host path that fts can open. The destructor does the same, so removal
        // does not depend on an override that is active at exit.
        fs::ScopedRootOverride host("/");
        hostPath = fs::makeTemporaryDirectory("pelko-bench.").value();
        for (std::size_t i = 0; i < files; ++i) {
            // Each e folder holds 100 consecutive files and each d folder holds 1000. For example,
            // i = 1234 lands in d1/e2.
            std::string dir = hostPath + "/d" + std::to_string(i / 1000) + "/e" + std::to_string((i / 100) % 10);
            // The folder is made when the first of its hundred files comes.
            if (i % 100 == 0) (void)fs::createDirectory(dir);
            (void)fs::writeFile(dir + "/file-with-a-longer-name-" + std::to_string(i), "x", {.atomic = false, .mode = 0644});
        }
    }
    ~Tree() {
        fs::ScopedRootOverride host("/");
        (void)fs::removeAll(hostPath);
    }
};

// Every benchmark calls this before its timed loop, so the first call builds the tree outside any
// timing. The function-local static removes the tree at process exit.
Tree& tree() {
    static Tree t;
    return t;
}

void BM_FtsBaseline(benchmark::State& state) {
    std::string root = tree().hostPath;
    for (auto _ : state) {
        char* paths[] = {root.data(), nullptr};
        // FTS_PHYSICAL reports symbolic links instead of following them. FTS_NOCHDIR keeps the
        // working directory unchanged during the walk.
        FTS* fts = fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
        std::uint64_t bytes = 0, items = 0;
        while (FTSENT* e = fts_read(fts)) {
            // st_blocks counts 512-byte units, so this sums allocated bytes, which is the same
            // measure the enumerator's allocatedSize is compared with.
            if (e->fts_info == FTS_F) bytes += static_cast<std::uint64_t>(e->fts_statp->st_blocks) * 512;
            // This counts every entry fts returns, including directories, which fts returns before
            // and after their contents. So "items" exceeds the file count, while the processed
            // rate below still uses the file count.
            ++items;
        }
        fts_close(fts);
        benchmark::DoNotOptimize(bytes);
        state.counters["items"] = static_cast<double>(items);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tree().files));
}

/// The enumerator with one status() per entry, at the host root or under a moved root.
void enumerate(benchmark::State& state, bool movedRoot) {
    // The override is held until the function returns, so it covers every iteration. Under it, "/"
    // is the tree's top.
    std::unique_ptr<fs::ScopedRootOverride> over;
    std::string start = tree().hostPath;
    if (movedRoot) {
        over = std::make_unique<fs::ScopedRootOverride>(tree().hostPath);
        start = "/";
    }
    for (auto _ : state) {
        std::uint64_t bytes = 0, items = 0;
        fs::DirectoryEnumerator e(start);
        while (const auto* entry = e.next()) {
            // status() is asked only for regular files, which mirrors the FTS_F test in the
            // baseline.
            if (entry->type == fs::FileType::regular) bytes += e.status()->allocatedSize;
            ++items;
        }
        benchmark::DoNotOptimize(bytes);
        state.counters["items"] = static_cast<double>(items);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tree().files));
}

void BM_EnumeratorHostRoot(benchmark::State& state) { enumerate(state, false); }
void BM_EnumeratorMovedRoot(benchmark::State& state) { enumerate(state, true); }

/// Path-based lstat of every file (listing each folder first), as code holding Mac paths does.
void lstatEach(benchmark::State& state, bool movedRoot) {
    std::unique_ptr<fs::ScopedRootOverride> over;
    std::string start = tree().hostPath;
    if (movedRoot) {
        over = std::make_unique<fs::ScopedRootOverride>(tree().hostPath);
        // The start is empty so that the joined paths read "/d0/e0/..." instead of "//d0/...".
        // Only the first listing needs "/".
        start = "";
    }
    // The path list is built once, outside the timed loop, so the timing covers only the lstat
    // calls.
    std::vector<std::string> files;
    for (const auto& d : fs::listDirectory(start.empty() ? "/" : start).value())
        for (const auto& e : fs::listDirectory(start + "/" + d).value())
            for (const auto& f : fs::listDirectory(start + "/" + d + "/" + e).value())
                files.push_back(start + "/" + d + "/" + e + "/" + f);
    for (auto _ : state) {
        std::uint64_t bytes = 0;
        for (const auto& f : files) bytes += fs::lstat(f)->allocatedSize;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}

void BM_LstatHostRoot(benchmark::State& state) { lstatEach(state, false); }
void BM_LstatMovedRoot(benchmark::State& state) { lstatEach(state, true); }

BENCHMARK(BM_FtsBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumeratorHostRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumeratorMovedRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LstatHostRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LstatMovedRoot)->Unit(benchmark::kMillisecond);

}  // namespace
