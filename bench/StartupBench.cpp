// Start-up cost: the CPU time of `pelkoctl --help` and `pelkoctl storage --fast`, which load the
// vendor catalog before anything else, against a process that does nothing (/bin/true), one that
// loads the C++ runtime and does nothing and one that loads pelkoctl's libraries and does nothing,
// and the catalog load itself from its compact form against the same load from its JSON files.
// Medians of 21 interleaved runs; PELKO_BENCH_ROUNDS picks another count.
#include "bench/support/GeneratedTree.hpp"
#include "bench/support/MeasuredRun.hpp"
#include "core/resources/CoreResourceBundle.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>
#include <climits>

namespace {

using namespace pelko;
using bench::check;

/// The median real time of a function run in this process, in milliseconds.
template <class F>
double medianMilliseconds(int rounds, F&& work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Sorting puts the median at index size/2: with the default 21 rounds that is index 10, the
    // eleventh time, and with an even count such as 4 it is the upper middle, index 2. The vector
    // is never empty only because main keeps rounds at one or more.
    return times[times.size() / 2];
}

}  // namespace

int main() {
    int rounds = 21;
    // A value that is not a number makes atoi return 0, and so does a negative one after clamping.
    // Either way std::max raises the count to one round.
    if (const char* value = std::getenv("PELKO_BENCH_ROUNDS"); value && *value) rounds = std::max(1, std::atoi(value));
    // mkdtemp replaces the trailing XXXXXX in this buffer, so afterwards the buffer holds the path
    // of the folder it created.
    char pattern[] = "/tmp/pelko-startup-bench-XXXXXX";
    check(::mkdtemp(pattern) != nullptr, "temporary root");
    const std::string root = pattern;
    // These folders are the ones that HOME and TMPDIR below name as paths beneath PELKO_ROOT, so
    // they must exist before any contender runs.
    check(std::system(("mkdir -p '" + root + "/Users/bench' '" + root + "/tmp'").c_str()) == 0, "the root's home");
    const std::map<std::string, std::string> environment{
        {"PELKO_ROOT", root}, {"HOME", "/Users/bench"}, {"TMPDIR", "/tmp"}};
    const std::string pelkoctl = bench::programFolder() + "/pelkoctl";

    struct Contender {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<bench::Measured> runs;
    };
    std::vector<Contender> contenders{
        {"/bin/true", {"/bin/true"}, {}},
        {"the C++ runtime only", {bench::programFolder() + "/pelko-runtime-only"}, {}},
        {"pelkoctl's libraries only", {bench::programFolder() + "/pelko-libraries-only"}, {}},
        {"pelkoctl --help", {pelkoctl, "--help"}, {}},
        {"pelkoctl storage --fast", {pelkoctl, "storage", "--fast"}, {}},
    };
    // One unmeasured run of each contender warms the caches, and its result is discarded.
    for (auto& c : contenders) (void)bench::measureRun(c.arguments, environment);
    // Each round runs every contender once in turn, so a change in machine load during the
    // benchmark falls on all of them alike rather than on one.
    for (int round = 0; round < rounds; ++round) {
        for (auto& c : contenders) c.runs.push_back(bench::measureRun(c.arguments, environment));
    }

    const auto resources = CoreResourceBundle::shipped();
    std::size_t profiles = 0;
    const double compact =
        medianMilliseconds(rounds, [&] { profiles = VendorProfileRegistry::load(resources).profiles().size(); });
    const double json = medianMilliseconds(rounds, [&] {
        check(VendorProfileRegistry(VendorProfileRegistry::loadCatalogFiles(resources)).profiles().size() == profiles,
              "same profiles");
    });

    std::printf("medians of %d interleaved runs\n%-26s %8s %8s %9s %13s\n", rounds, "", "CPU ms", "wall ms", "peak MiB",
                "minor faults");
    for (const auto& c : contenders) {
        const auto m = bench::medianOf(c.runs);
        std::printf("%-26s %8.2f %8.2f %9.1f %13.0f\n", c.name, m.cpuSeconds * 1000, m.wallSeconds * 1000, m.peakMiB,
                    m.minorFaults);
    }
    // Indices 0, 1 and 2 follow the order of the contenders list above, so reordering that list
    // changes what these baselines mean.
    const auto floor = bench::medianOf(contenders[0].runs);
    const auto runtime = bench::medianOf(contenders[1].runs);
    const auto libraries = bench::medianOf(contenders[2].runs);
    // Each figure is a difference of medians. For example, a runtime-only median of 1.20 ms
    // against 0.50 ms for /bin/true prints 0.70.
    std::printf("\nloading the C++ runtime: %.2f ms of CPU beside /bin/true; pelkoctl's libraries: %.2f ms beside "
                "/bin/true, %.2f ms beside the C++ runtime\n",
                (runtime.cpuSeconds - floor.cpuSeconds) * 1000, (libraries.cpuSeconds - floor.cpuSeconds) * 1000,
                (libraries.cpuSeconds - runtime.cpuSeconds) * 1000);
    // Only the entries from index 3 onward are pelkoctl commands.
    for (std::size_t i = 3; i < contenders.size(); ++i) {
        const auto m = bench::medianOf(contenders[i].runs);
        std::printf(
            "%s: %.2f ms of CPU, %.2f ms beside /bin/true, %.2f ms beside loading its libraries, %.1f x "
            "/bin/true (goal: at most 5 ms)\n",
            contenders[i].name, m.cpuSeconds * 1000, (m.cpuSeconds - floor.cpuSeconds) * 1000,
            (m.cpuSeconds - libraries.cpuSeconds) * 1000, floor.cpuSeconds > 0 ? m.cpuSeconds / floor.cpuSeconds : 0.0);
    }
    std::printf("vendor catalog of %zu profiles: compact form %.3f ms, JSON files %.3f ms (ratio %.2f)\n", profiles,
                compact, json, json > 0 ? compact / json : 0.0);
    // The temporary root is removed only after every measurement, because all the child runs used
    // it as their root.
    check(std::system(("rm -rf '" + root + "'").c_str()) == 0, "remove the temporary root");
    return 0;
}
