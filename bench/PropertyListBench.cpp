// Reading property lists whose shared objects would expand past what the file holds: the time and
// the peak memory of refusing each (a 118-byte list standing for 2^20 values, a 187-byte notification
// datagram standing for as many, a 90 KB Info.plist whose 50 KB string is referred to 40,000 times,
// and `pelkoctl app` on an app holding that Info.plist), beside reading honest lists of the same sizes;
// and reading honest lists of many entries, whose cost per entry should not grow with their number.
// Goal: each refusal well under 50 ms and 50 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/support/MeasuredRun.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/plist/PropertyList.hpp"
#include "testing/HostileFiles.hpp"

namespace {

using namespace pelko;

/// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

/// How far one run of `work` raises this process's resident memory at its peak, in MiB: the
/// kernel's high-water mark, reset before (which counts libplist's allocations too).
template <class F>
double peakGrowthMiB(F&& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS");
    work();
    return static_cast<double>(statusKiB("VmHWM") - before) / 1024.0;
}

/// Times reading `bytes` and reports the peak memory of one read and whether it was refused.
template <class Read>
void measureRead(benchmark::State& state, const std::string& bytes, Read read) {
    bool refused = false;
    state.counters["peakMiB"] = peakGrowthMiB([&] { refused = !read(bytes); });
    for (auto _ : state) benchmark::DoNotOptimize(read(bytes));
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["refused"] = refused ? 1 : 0;
}

bool parses(const std::string& bytes) { return plist::parse(bytes).ok(); }
bool decodes(const std::string& bytes) { return platform::DistributedNotificationCenter::decode(bytes).has_value(); }

/// An Info.plist of about `size` bytes holding distinct strings only: what an honest list of that
/// size costs to read.
std::string honestInfoPlist(std::size_t size) {
    plist::Value::Dictionary entries{{"CFBundleIdentifier", "com.example.Honest"}, {"CFBundleShortVersionString", "2.0"}};
    for (std::size_t i = 0; i * 64 < size; ++i) {
        entries.emplace_back("Key" + std::to_string(i), std::to_string(i) + std::string(48, 'x'));
    }
    return *plist::writeBinary(plist::Value(std::move(entries)));
}

/// `pelkoctl app --json` on an app whose Info.plist is `infoPlist`, in a fresh root: real time and
/// peak resident memory of the whole program. These run first: a child's peak counts this process's
/// own memory at its start, which is least before the other benchmarks.
void measurePelkoctlApp(benchmark::State& state, const std::string& infoPlist) {
    char pattern[] = "/tmp/pelko-plist-bench-XXXXXX";
    if (!::mkdtemp(pattern)) state.SkipWithError("no temporary root");
    const std::string root = pattern;
    std::system(("mkdir -p '" + root + "/Applications/Shared.app/Contents' '" + root + "/Users/bench' '" + root +
                 "/tmp'")
                    .c_str());
    std::ofstream(root + "/Applications/Shared.app/Contents/Info.plist", std::ios::binary) << infoPlist;
    const std::map<std::string, std::string> environment{
        {"PELKO_ROOT", root}, {"HOME", "/Users/bench"}, {"TMPDIR", "/tmp"}};
    bench::Measured last;
    for (auto _ : state) {
        last = bench::measureRun({bench::programFolder() + "/pelkoctl", "app", "/Applications/Shared.app", "--json"},
                                 environment);
    }
    state.counters["wallMs"] = last.wallSeconds * 1000;
    state.counters["peakMiB"] = last.peakMiB;
    std::system(("rm -rf '" + root + "'").c_str());
}

void BM_PelkoctlAppSharedStringInfoPlist(benchmark::State& state) {
    measurePelkoctlApp(state, testing::sharedStringInfoPlist(50'000, 40'000));
}
BENCHMARK(BM_PelkoctlAppSharedStringInfoPlist)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PelkoctlAppHonestInfoPlist(benchmark::State& state) { measurePelkoctlApp(state, honestInfoPlist(90'000)); }
BENCHMARK(BM_PelkoctlAppHonestInfoPlist)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RefuseSharedArrays(benchmark::State& state) {
    measureRead(state, testing::sharedObjectBinaryPlist(19), parses);
}
BENCHMARK(BM_RefuseSharedArrays);

void BM_RefuseSharedObjectNotification(benchmark::State& state) {
    measureRead(state, testing::sharedObjectNotification(19), decodes);
}
BENCHMARK(BM_RefuseSharedObjectNotification);

void BM_DecodeNotification(benchmark::State& state) {
    const platform::Notification busy{"io.munvo.pelko.busyState",
                                      plist::Value(plist::Value::Dictionary{
                                          {"active", true}, {"source", "PelkoAgent.scan.1"}, {"expiresAt", 1.7e9}})};
    measureRead(state, *platform::DistributedNotificationCenter::encode(busy), decodes);
}
BENCHMARK(BM_DecodeNotification);

void BM_RefuseSharedStringInfoPlist(benchmark::State& state) {
    measureRead(state, testing::sharedStringInfoPlist(50'000, 40'000), parses);
}
BENCHMARK(BM_RefuseSharedStringInfoPlist);

void BM_ReadHonestInfoPlist(benchmark::State& state) {
    measureRead(state, honestInfoPlist(static_cast<std::size_t>(state.range(0))), parses);
}
BENCHMARK(BM_ReadHonestInfoPlist)->Arg(90'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

/// Honest lists of many entries: reading them costs about the same per entry whatever their number.
void BM_ReadLongArray(benchmark::State& state) {
    plist::Value::Array items;
    for (std::int64_t i = 0; i < state.range(0); ++i) items.emplace_back(std::to_string(i) + std::string(20, 'x'));
    measureRead(state, *plist::writeBinary(plist::Value(std::move(items))), parses);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadLongArray)->Arg(15'000)->Arg(135'000)->Unit(benchmark::kMillisecond);

void BM_MakeLargeDictionary(benchmark::State& state) {
    plist::Value::Dictionary entries;
    for (std::int64_t i = 0; i < state.range(0); ++i) entries.emplace_back("Key" + std::to_string(i), i);
    for (auto _ : state) benchmark::DoNotOptimize(plist::Value(entries));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MakeLargeDictionary)->Arg(1'500)->Arg(45'000)->Unit(benchmark::kMillisecond);

}  // namespace
