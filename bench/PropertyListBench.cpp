// Reading property lists built to crash, stall or bloat their reader, beside honest ones: the time
// of one read or refusal and the peak memory it adds, for each shape; and `pelkoctl app` on an app
// where such a list lies in the app, beside it in /Applications or among the launch jobs.
// Goal: a list of at most 1 MiB is read or refused in at most 50 ms and 50 MiB of peak memory; a
// larger one costs at most in proportion (16 MiB: 1 s, 0.8 GiB).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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
/// kernel's high-water mark, reset before.
template <class F>
double peakGrowthMiB(F&& work) {
    // Memory freed before goes back to the system first, or the read would reuse it unseen.
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS");
    work();
    return static_cast<double>(statusKiB("VmHWM") - before) / 1024.0;
}

bool parses(const std::string& bytes) { return plist::parse(bytes).ok(); }
bool decodes(const std::string& bytes) { return platform::DistributedNotificationCenter::decode(bytes).has_value(); }

/// Times reading `bytes` and reports the peak memory of one read and whether it was refused.
void measureRead(benchmark::State& state, const std::string& bytes, bool (*read)(const std::string&)) {
    bool refused = false;
    state.counters["peakMiB"] = peakGrowthMiB([&] { refused = !read(bytes); });
    for (auto _ : state) benchmark::DoNotOptimize(read(bytes));
    state.counters["KB"] = static_cast<double>(bytes.size()) / 1000.0;
    state.counters["refused"] = refused ? 1 : 0;
}

/// An Info.plist of about `size` bytes holding distinct strings only: what an honest list of that
/// size costs to read.
plist::Value honestInfo(std::size_t size) {
    plist::Value::Dictionary entries{{"CFBundleIdentifier", "com.example.Honest"}, {"CFBundleShortVersionString", "2.0"}};
    for (std::size_t i = 0; i * 64 < size; ++i) {
        entries.emplace_back("Key" + std::to_string(i), std::to_string(i) + std::string(48, 'x'));
    }
    return plist::Value(std::move(entries));
}

/// The same in the old text form.
std::string honestText(std::size_t size) {
    std::string text = "{\n    CFBundleIdentifier = com.example.Honest;\n    CFBundleShortVersionString = \"2.0\";\n";
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += "    Key" + std::to_string(i) + " = \"" + std::to_string(i) + std::string(48, 'x') + "\";\n";
    }
    return text + "}\n";
}

std::string utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

/// "(ab,ab,…)" of about `size` bytes.
std::string denseText(std::size_t size) {
    std::string text = "(";
    while (text.size() < size) text += "ab,";
    return text + ")";
}

std::string longArray(std::size_t count) {
    plist::Value::Array items;
    for (std::size_t i = 0; i < count; ++i) items.emplace_back(std::to_string(i) + std::string(20, 'x'));
    return *plist::writeBinary(plist::Value(std::move(items)));
}

std::string mendedKeys() {
    testing::BinaryPlist list;
    list.dictionary({{1, 2}, {3, 4}});
    list.ascii("a\xFF");
    list.ascii("v1");
    list.ascii("a\xFF");
    list.ascii("v2");
    return list.bytes();
}

std::string farDate() {
    testing::BinaryPlist list;
    list.dictionary({{1, 2}, {3, 4}});
    list.ascii("CFBundleIdentifier");
    list.ascii("com.example.far");
    list.ascii("Built");
    list.date(1e18);
    return list.bytes();
}

struct Shape {
    const char* name;
    std::function<std::string()> bytes;
    bool (*read)(const std::string&) = parses;
};

const Shape shapes[] = {
    // The shapes that crashed the reader, stalled it or made it bloat.
    {"NestedArraysHidingTheirDepth_200000", [] { return testing::nestedArraysHidingTheirDepth(200'000); }},
    {"NestedArraysHidingTheirDepthEscaped_200000", [] { return testing::nestedArraysHidingTheirDepth(200'000, true); }},
    {"RepeatedKeys_15000And25000", [] { return testing::repeatedKeyDictionary(15'000, 25'000); }},
    {"RepeatedKeys_20000And30000", [] { return testing::repeatedKeyDictionary(20'000, 30'000); }},
    {"FourTimesSharedNegativeIntegers_250KB", [] { return testing::sharedNegativeIntegers(250'000); }},
    {"FourTimesSharedDates_250KB", [] { return testing::sharedDates(250'000, -1e12); }},
    {"FourTimesSharedDatesNested500_504KB", [] { return testing::sharedDates(250'000, -1e12, 500); }},
    {"IntegersBesideSharedWideString_930KB", [] { return testing::integersBesideSharedWideString(1'000'000, 340'000, 85); }},
    {"OneReferencePerByte_1MiB", [] { return testing::oneValueReferredToThroughout(1u << 20); }},
    {"OneReferencePerByte_16MiB", [] { return testing::oneValueReferredToThroughout(16u << 20); }},
    // The densest references a file may hold: half a value per byte.
    {"OneReferencePerTwoBytes_1MiB", [] { return testing::oneValueReferredToThroughout(1u << 20, 2); }},
    {"OneReferencePerTwoBytes_4MiB", [] { return testing::oneValueReferredToThroughout(4u << 20, 2); }},
    {"OneReferencePerTwoBytes_16MiB", [] { return testing::oneValueReferredToThroughout(16u << 20, 2); }},
    // The densest lists the text forms hold: a value every three bytes, every seven.
    {"DenseText_1MiB", [] { return denseText(1u << 20); }},
    {"DenseText_4MiB", [] { return denseText(4u << 20); }},
    {"DenseText_16MiB", [] { return denseText(16u << 20); }},
    {"DenseXML_16MiB", [] {
         std::string xml = "<plist version=\"1.0\"><array>";
         while (xml.size() < (16u << 20)) xml += "<true/>";
         return xml + "</array></plist>";
     }},
    {"ObjectNamedThroughoutTheTable_1MiB", [] { return testing::objectNamedThroughoutTheTable(1u << 20); }},
    {"ObjectNamedThroughoutTheTable_16MiB", [] { return testing::objectNamedThroughoutTheTable(16u << 20); }},
    {"SharedArrays_118B", [] { return testing::sharedObjectBinaryPlist(19); }},
    {"SharedArraysNotification_187B", [] { return testing::sharedObjectNotification(19); }, decodes},
    {"SharedStringInfoPlist_90KB", [] { return testing::sharedStringInfoPlist(50'000, 40'000); }},
    {"MendedKeys", mendedKeys},
    {"FarDate", farDate},
    // Honest lists in each form.
    {"HonestBinary_90KB", [] { return *plist::writeBinary(honestInfo(90'000)); }},
    {"HonestBinary_1MB", [] { return *plist::writeBinary(honestInfo(1'000'000)); }},
    {"HonestXML_90KB", [] { return *plist::writeXML(honestInfo(90'000)); }},
    {"HonestXML_1MB", [] { return *plist::writeXML(honestInfo(1'000'000)); }},
    {"HonestXMLInUTF16_1MB", [] { return utf16(*plist::writeXML(honestInfo(500'000))); }},
    {"HonestText_1MB", [] { return honestText(1'000'000); }},
    {"HonestLongArray_15000", [] { return longArray(15'000); }},
    {"HonestLongArray_135000", [] { return longArray(135'000); }},
    {"HonestNotification", [] {
         const platform::Notification busy{"io.munvo.pelko.busyState",
                                           plist::Value(plist::Value::Dictionary{
                                               {"active", true}, {"source", "PelkoAgent.scan.1"}, {"expiresAt", 1.7e9}})};
         return *platform::DistributedNotificationCenter::encode(busy);
     },
     decodes},
};

/// `pelkoctl app --json` on `app` in a fresh root holding /Applications/Probe.app (an honest app),
/// where `place` lays out the list: real time and peak resident memory of the whole program.
void measurePelkoctlApp(benchmark::State& state, const std::string& app,
                        const std::function<void(const std::string& root)>& place) {
    char pattern[] = "/tmp/pelko-plist-bench-XXXXXX";
    if (!::mkdtemp(pattern)) state.SkipWithError("no temporary root");
    const std::string root = pattern;
    std::system(("mkdir -p '" + root + "/Applications/Probe.app/Contents' '" + root + "/Users/bench/Library/LaunchAgents' '" +
                 root + "/Library/LaunchDaemons' '" + root + "/tmp'")
                    .c_str());
    std::ofstream(root + "/Applications/Probe.app/Contents/Info.plist", std::ios::binary)
        << *plist::writeXML(plist::Value(plist::Value::Dictionary{{"CFBundleIdentifier", "com.example.probe"}}));
    place(root);
    // The child starts in this process's memory, and its peak counts this process's high-water mark:
    // what building the list left here goes back first, and the mark is reset.
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::map<std::string, std::string> environment{
        {"PELKO_ROOT", root}, {"HOME", "/Users/bench"}, {"TMPDIR", "/tmp"}};
    bench::Measured last;
    for (auto _ : state) {
        last = bench::measureRun({bench::programFolder() + "/pelkoctl", "app", app, "--json"}, environment);
    }
    state.counters["wallMs"] = last.wallSeconds * 1000;
    state.counters["peakMiB"] = last.peakMiB;
    std::system(("rm -rf '" + root + "'").c_str());
}

/// Writes `bytes` at `path` below `root`, its folders made.
std::function<void(const std::string&)> placing(const std::string& path, std::function<std::string()> bytes) {
    return [path, bytes](const std::string& root) {
        std::system(("mkdir -p \"$(dirname '" + root + path + "')\"").c_str());
        std::ofstream(root + path, std::ios::binary) << bytes();
    };
}

void registerAll() {
    // pelkoctl first: a child's peak counts this process's own memory at its start, least now.
    const struct {
        const char* name;
        const char* app;
        std::function<void(const std::string&)> place;
    } runs[] = {
        {"Honest", "/Applications/Probe.app", [](const std::string&) {}},
        {"InfoPlistNestedWithoutEnd", "/Applications/Deep.app",
         placing("/Applications/Deep.app/Contents/Info.plist", [] { return testing::nestedArraysHidingTheirDepth(200'000); })},
        {"LaunchAgentNestedWithoutEnd", "/Applications/Probe.app",
         placing("/Users/bench/Library/LaunchAgents/com.example.deep.plist",
                 [] { return testing::nestedArraysHidingTheirDepth(200'000, true); })},
        {"LaunchDaemonRepeatedKeys_15000And25000", "/Applications/Probe.app",
         placing("/Library/LaunchDaemons/com.example.keys.plist", [] { return testing::repeatedKeyDictionary(15'000, 25'000); })},
        {"InfoPlistSharedString_90KB", "/Applications/Shared.app",
         placing("/Applications/Shared.app/Contents/Info.plist", [] { return testing::sharedStringInfoPlist(50'000, 40'000); })},
        {"InfoPlistOldText", "/Applications/Old.app",
         placing("/Applications/Old.app/Contents/Info.plist",
                 [] { return std::string("{ CFBundleIdentifier = \"com.example.old\"; CFBundleName = \"Old Tool\"; }"); })},
        {"OtherAppOneReferencePerByte_16MiB", "/Applications/Probe.app",
         placing("/Applications/Big.app/Contents/Info.plist", [] { return testing::oneValueReferredToThroughout(16u << 20); })},
        {"OtherAppOneReferencePerTwoBytes_4MiB", "/Applications/Probe.app",
         placing("/Applications/Big.app/Contents/Info.plist", [] { return testing::oneValueReferredToThroughout(4u << 20, 2); })},
    };
    for (const auto& run : runs) {
        benchmark::RegisterBenchmark((std::string("BM_PelkoctlApp/") + run.name).c_str(),
                                     [app = std::string(run.app), place = run.place](benchmark::State& state) {
                                         measurePelkoctlApp(state, app, place);
                                     })
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto& shape : shapes) {
        benchmark::RegisterBenchmark((std::string("BM_Read/") + shape.name).c_str(),
                                     [&shape](benchmark::State& state) { measureRead(state, shape.bytes(), shape.read); })
            ->Unit(benchmark::kMillisecond);
    }
}

const bool registered = (registerAll(), true);

}  // namespace
