// The storage pass (`pelkoctl storage --json`, the precise partitioned pass) on a generated home
// against the walk's floor (a bare one-thread getdents64 + statx walk) and the peers `du -s`,
// `gdu` and `ncdu`'s export, each one skipped when it is not installed. The pass also runs alone
// on one thread and on four (the storage service's thread setting), without the command around
// it. Every contender runs as a child in interleaved rounds; the medians of real time, CPU time
// and peak memory are printed with their ratios to the floor and to du.
//
// The home: by default 1,000,000 files in 10,000 folders (a 200-deep chain, a 100,000-entry
// folder, 10,000 hard links), half of the files holding data. It is generated once under
// build/bench/trees and reused by later runs. PELKO_BENCH_FILES (or --files=N) picks another
// size, PELKO_BENCH_TREES another folder, PELKO_BENCH_ROUNDS the number of rounds (7).
#include "bench/support/BareWalk.hpp"
#include "bench/support/GeneratedTree.hpp"
#include "bench/support/MeasuredRun.hpp"
#include "core/storage/StorageDashboardService.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <climits>
#include <unistd.h>

namespace {

using namespace pelko;
using bench::check;

const char* const kHome = "/Users/bench";

/// Where the ordinary folders go: places that the pass sorts into different categories.
const char* const kPlaces[] = {"Documents", "Projects", "Pictures", ".npm", ".cache", "Library/Caches", "Library/Mail"};

struct Shape {
    int files = 1000000;
    int folders() const { return std::max(files / 100, 10); }
    int chainDepth() const { return std::min(200, folders() / 2); }
    int largeFolderEntries() const { return files / 10; }
    int hardLinks() const { return files / 100; }
    std::string describe() const {
        return std::to_string(files) + " files, " + std::to_string(folders()) + " folders, a " +
               std::to_string(chainDepth()) + "-deep chain, a " + std::to_string(largeFolderEntries()) +
               "-entry folder, " + std::to_string(hardLinks()) + " hard links, half of the files holding data";
    }
};

/// Every other file holds data, from one byte to a block, so that the pass meets files of both
/// kinds as a real home has them.
void writeFile(const std::string& path, int index) {
    static const std::string data(4096, 'x');
    const std::size_t size = index % 2 == 0 ? 1 + static_cast<std::size_t>(index * 2654435761u % 4096u) : 0;
    check(fs::writeFile(path, std::string_view(data).substr(0, size), {.atomic = false}).ok(), "write " + path);
}

void createFolder(const std::string& path) {
    check(fs::createDirectory(path, {.withIntermediateDirectories = true, .mode = {}}).ok(), "create " + path);
}

/// Generates the home inside the current file-system root.
void generateHome(const Shape& shape) {
    const std::string home = kHome;
    int files = 0;
    int folders = 0;
    const std::string large = home + "/Documents/large";
    createFolder(large);
    ++folders;
    for (int i = 0; i < shape.largeFolderEntries(); ++i) writeFile(large + "/f" + std::to_string(i) + ".txt", files++);
    std::string chain = home + "/Projects/chain";
    for (int depth = 0; depth < shape.chainDepth(); ++depth) {
        chain += "/c" + std::to_string(depth);
        createFolder(chain);
        ++folders;
        writeFile(chain + "/f.md", files++);
    }
    // The ordinary folders share the remaining files; in every ordinary folder but the first, the
    // last two entries are links to the first file of the folder before it, until the links are
    // all made.
    const int ordinary = shape.folders() - folders;
    const int remaining = shape.files - files;
    int links = 0;
    std::string previousFirstFile;
    for (int folder = 0; folder < ordinary; ++folder) {
        const std::string path = home + "/" + kPlaces[folder % std::size(kPlaces)] + "/g" + std::to_string(folder);
        createFolder(path);
        const int count = remaining / ordinary + (folder < remaining % ordinary ? 1 : 0);
        for (int i = 0; i < count; ++i) {
            const std::string file = path + "/f" + std::to_string(i) + (i % 3 == 0 ? ".pdf" : ".dat");
            if (i >= count - 2 && links < shape.hardLinks() && !previousFirstFile.empty()) {
                check(fs::createHardLink(file, previousFirstFile).ok(), "link " + file);
                ++links;
            } else {
                writeFile(file, files);
            }
            ++files;
        }
        previousFirstFile = path + "/f0.pdf";
    }
    createFolder("/tmp");
    check(files == shape.files && links == shape.hardLinks(), "the home's shape");
}

/// The host folder of a generated home of this shape, generated now unless an earlier run left
/// a complete one there.
std::string preparedRoot(const Shape& shape) {
    const char* trees = std::getenv("PELKO_BENCH_TREES");
    std::string folder = std::string(trees && *trees ? trees : "build/bench/trees");
    // Paths below are the host's, and a Mac path is absolute: a relative folder is taken from
    // the working folder, as the shell would.
    if (folder.front() != '/') {
        char working[PATH_MAX];
        check(::getcwd(working, sizeof working) != nullptr, "the working folder");
        folder = std::string(working) + "/" + folder;
    }
    char absolute[PATH_MAX];
    fs::ScopedRootOverride host("/");
    check(fs::createDirectory(folder, {.withIntermediateDirectories = true, .mode = {}}).ok() || fs::isDirectory(folder),
          "create " + folder);
    check(::realpath(folder.c_str(), absolute) != nullptr, "resolve " + folder);
    const std::string root = std::string(absolute) + "/home-" + std::to_string(shape.files);
    const std::string marker = root + ".complete";
    if (fs::readFile(marker).valueOr("") == shape.describe()) {
        std::fprintf(stderr, "reusing the home under %s\n", root.c_str());
        return root;
    }
    if (fs::exists(root, false)) check(fs::removeAll(root).ok(), "remove the incomplete " + root);
    createFolder(root);
    std::fprintf(stderr, "generating the home under %s (%s) ...\n", root.c_str(), shape.describe().c_str());
    {
        fs::ScopedRootOverride generated(root);
        generateHome(shape);
    }
    check(fs::writeFile(marker, shape.describe()).ok(), "write " + marker);
    return root;
}

std::optional<std::string> installedTool(const char* name) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string path = std::string(folder) + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

struct Contender {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::vector<bench::Measured> runs;
};

}  // namespace

int main(int argc, char** argv) {
    Shape shape;
    if (const char* files = std::getenv("PELKO_BENCH_FILES"); files && *files) shape.files = std::atoi(files);
    int rounds = 7;
    if (const char* value = std::getenv("PELKO_BENCH_ROUNDS"); value && *value) rounds = std::max(1, std::atoi(value));
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--bare-walk" && i + 1 < argc) {
            // The floor, run as a child like every other contender.
            std::printf("%lld\n", static_cast<long long>(bench::BareWalk().walkPath(argv[i + 1])));
            return 0;
        }
        if (argument.rfind("--pass-threads=", 0) == 0) {
            // The pass alone, in the home that PELKO_ROOT and HOME name.
            StorageDashboardService::Configuration configuration;
            configuration.partitionWalkThreads = static_cast<std::size_t>(std::atoi(argument.c_str() + 15));
            const auto result = StorageDashboardService(std::move(configuration))
                                    .calculatePartitionedCategorySizesResult(
                                        StorageDashboardPartitionScanMode::precisePartition, std::nullopt, true);
            std::printf("%lld\n", static_cast<long long>(result.visitedEntryCount));
            return 0;
        }
        if (argument.rfind("--files=", 0) == 0) shape.files = std::atoi(argument.c_str() + 8);
    }
    check(shape.files >= 1000, "a home of at least 1000 files");

    const std::string root = preparedRoot(shape);
    const std::string home = root + kHome;
    const std::map<std::string, std::string> inTheHome{{"PELKO_ROOT", root}, {"HOME", kHome}, {"TMPDIR", "/tmp"}};
    std::vector<Contender> contenders{
        {"bare walk, 1 thread", {bench::programFolder() + "/StoragePartitionBenchmark", "--bare-walk", home}, {}, {}},
        {"the pass, 1 thread", {bench::programFolder() + "/StoragePartitionBenchmark", "--pass-threads=1"}, inTheHome, {}},
        {"the pass, 4 threads", {bench::programFolder() + "/StoragePartitionBenchmark", "--pass-threads=4"}, inTheHome, {}},
        {"pelkoctl storage --json",
         {bench::programFolder() + "/pelkoctl", "storage", "--json"},
         inTheHome,
         {}},
    };
    if (auto du = installedTool("du")) contenders.push_back({"du -s", {*du, "-s", home}, {}, {}});
    if (auto gdu = installedTool("gdu")) {
        contenders.push_back({"gdu", {*gdu, "--non-interactive", "--summarize", "--no-progress", home}, {}, {}});
    }
    if (auto ncdu = installedTool("ncdu")) contenders.push_back({"ncdu export", {*ncdu, "-0", "-o", "/dev/null", home}, {}, {}});
    for (const char* peer : {"du", "gdu", "ncdu"}) {
        if (!installedTool(peer)) std::printf("%s is not installed: left out\n", peer);
    }

    // One unmeasured round warms the cache; then the contenders take turns, round after round.
    for (auto& contender : contenders) (void)bench::measureRun(contender.arguments, contender.environment);
    for (int round = 0; round < rounds; ++round) {
        for (auto& contender : contenders) contender.runs.push_back(bench::measureRun(contender.arguments, contender.environment));
    }

    std::map<std::string, bench::Measured> medians;
    for (const auto& contender : contenders) medians[contender.name] = bench::medianOf(contender.runs);
    const bench::Measured floor = medians["bare walk, 1 thread"];
    const bench::Measured pass = medians["pelkoctl storage --json"];
    const bench::Measured alone = medians["the pass, 1 thread"];
    const bench::Measured four = medians["the pass, 4 threads"];
    const auto du = medians.find("du -s");

    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf("\n%s; the home: %s; %ld cores; medians of %d interleaved rounds\n", date, shape.describe().c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN), rounds);
    std::printf("%-26s %9s %9s %10s %9s %9s\n", "", "wall s", "CPU s", "peak MiB", "wall/du", "CPU/du");
    for (const auto& contender : contenders) {
        const auto& m = medians[contender.name];
        std::printf("%-26s %9.3f %9.3f %10.1f", contender.name.c_str(), m.wallSeconds, m.cpuSeconds, m.peakMiB);
        if (du != medians.end() && du->second.wallSeconds > 0 && du->second.cpuSeconds > 0) {
            std::printf(" %9.2f %9.2f", m.wallSeconds / du->second.wallSeconds, m.cpuSeconds / du->second.cpuSeconds);
        }
        std::printf("\n");
    }
    if (floor.wallSeconds > 0) {
        std::printf("\nthe pass on one thread / the one-thread floor, wall: %.2f (goal: at most 1.05)\n",
                    alone.wallSeconds / floor.wallSeconds);
    }
    if (du != medians.end() && du->second.wallSeconds > 0) {
        for (const auto& [name, m] : {std::pair{"the pass on four threads", four}, std::pair{"pelkoctl storage --json", pass}}) {
            std::printf("%s / du -s: wall %.2f (goal: at most 0.5), CPU %.2f (goal: at most 1.2), peak %.1f MiB "
                        "(goal: at most 32)\n",
                        name, m.wallSeconds / du->second.wallSeconds, m.cpuSeconds / du->second.cpuSeconds, m.peakMiB);
        }
    }
    return 0;
}
