// Reading property lists built to crash, stall or bloat their reader, beside honest ones: the time
// of one read or refusal and the peak memory it adds, for each shape; and `pelkoctl app` on an app
// where such a list lies in the app, beside it in /Applications or among the launch jobs (ten of
// them, honest or each referring to one string from every byte).
// Goal: no list, whatever its shape, is read or refused at more than 16 MiB of peak memory per MiB
// of the list, nor in more than 0.1 s per MiB on one core.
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

/// `open`, then `item` repeated to about `size` bytes, then `close`: "(ab,ab,…)" and the like.
std::string repeated(std::size_t size, std::string_view open, std::string_view item, std::string_view close) {
    std::string text(open);
    text.reserve(size + close.size());
    while (text.size() + item.size() <= size) text += item;
    return text + std::string(close);
}

std::string denseText(std::size_t size) { return repeated(size, "(", "ab,", ")"); }

/// A text dictionary of distinct short keys ("{a=b;c=b;…}" with keys counted in base 62).
std::string distinctKeysText(std::size_t size) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text = "{";
    for (std::size_t n = 0; text.size() < size; ++n) {
        std::string key;
        for (std::size_t v = n; key.empty() || v > 0; v /= 62) key += digits[v % 62];
        text += "x" + key + "=b;";
    }
    return text + "}";
}

/// A text dictionary of `distinct` keys, then its first key `repeats` times more: distinct keys
/// that nearly fill the dictionary's room, then one repeated, once made it merge at every entry.
std::string keysThenOneRepeated(std::size_t distinct, std::size_t repeats) {
    std::string text = "{";
    for (std::size_t n = 0; n < distinct; ++n) text += "k" + std::to_string(n) + "=b;";
    for (std::size_t n = 0; n < repeats; ++n) text += "k0=b;";
    return text + "}";
}

/// A binary array of `count` references, each to an object of its own, every one `true`: no
/// sharing at all, the most objects a list of that size can make.
std::string distinctTrueObjects(std::size_t size) {
    testing::BinaryPlist list;
    // Each object: its byte, an offset and a reference of 4 bytes (neither narrower for over 65,536
    // objects in a list of over 64 KiB).
    const std::size_t count = (size - 64) / 9;  // the header, the array's marker and the trailer
    std::vector<std::size_t> refs(count);
    for (std::size_t i = 0; i < count; ++i) refs[i] = i + 1;
    list.array(std::move(refs));
    for (std::size_t i = 0; i < count; ++i) list.boolean(true);
    return list.bytes(0);
}

/// A binary array of about `size / 6` references to objects whose offsets all name one `true`.
std::string offsetsNamingOneObject(std::size_t size) {
    const std::size_t count = (size - 64) / 6;  // a reference and an offset of 3 bytes each
    const std::size_t refSize = 3;
    std::string file = "bplist00\x09";  // the one object, at offset 8
    const std::size_t arrayAt = file.size();
    file += "\xAF\x12";
    for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((count >> shift) & 0xFF);
    for (std::size_t i = 0; i < count; ++i) {
        for (int shift = 16; shift >= 0; shift -= 8) file += static_cast<char>(((i + 1) >> shift) & 0xFF);
    }
    const std::size_t tableOffset = file.size();
    const std::size_t offsetSize = 3;
    const auto offset = [&](std::size_t at) {
        for (int shift = 16; shift >= 0; shift -= 8) file += static_cast<char>((at >> shift) & 0xFF);
    };
    offset(arrayAt);
    for (std::size_t i = 0; i < count; ++i) offset(8);
    std::string trailer(6, '\0');
    trailer += static_cast<char>(offsetSize);
    trailer += static_cast<char>(refSize);
    for (const std::uint64_t field : {std::uint64_t{count + 1}, std::uint64_t{0}, std::uint64_t{tableOffset}}) {
        for (int shift = 56; shift >= 0; shift -= 8) trailer += static_cast<char>((field >> shift) & 0xFF);
    }
    return file + trailer;
}

/// Adds a dictionary of `count` keys that all fall into one bucket of a table under std::hash, each
/// naming `true`, as the next object of `list`.
void addCollidingKeys(testing::BinaryPlist& list, std::size_t count) {
    const std::size_t first = list.next() + 1;
    std::vector<std::pair<std::size_t, std::size_t>> entries;
    for (std::size_t i = 0; i < count; ++i) entries.emplace_back(first + i, first + count);
    list.dictionary(entries);
    for (const auto& key : testing::textsCollidingUnderStdHash(count)) list.ascii(key);
    list.boolean(true);
}

/// Such a dictionary in binary form.
std::string collidingKeysBinary(std::size_t count) {
    testing::BinaryPlist list;
    addCollidingKeys(list, count);
    return list.bytes(0);
}

/// A notification datagram whose user info is such a dictionary.
std::string collidingKeysNotification(std::size_t count) {
    testing::BinaryPlist list;
    list.dictionary({{1, 2}, {3, 4}});
    list.ascii("name");
    list.ascii("io.munvo.pelko.busyState");
    list.ascii("userInfo");
    addCollidingKeys(list, count);
    return list.bytes(0);
}

/// The same keys in the text form.
std::string collidingKeysText(std::size_t count) {
    std::string text = "{";
    for (const auto& key : testing::textsCollidingUnderStdHash(count)) {
        text += '"';
        for (char c : key) text += c == '"' || c == '\\' ? std::string{'\\', c} : std::string{c};
        text += "\"=1;";
    }
    return text + "}";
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
    // References to one value: one a byte (the most a file may stand for), one every two bytes.
    {"OneReferencePerTwoBytes_1MiB", [] { return testing::oneValueReferredToThroughout(1u << 20, 2); }},
    {"OneReferencePerTwoBytes_4MiB", [] { return testing::oneValueReferredToThroughout(4u << 20, 2); }},
    {"OneReferencePerTwoBytes_16MiB", [] { return testing::oneValueReferredToThroughout(16u << 20, 2); }},
    // The densest lists the text forms hold: a value every two or three bytes, every seven.
    {"DenseText_1MiB", [] { return denseText(1u << 20); }},
    {"DenseText_4MiB", [] { return denseText(4u << 20); }},
    {"DenseText_16MiB", [] { return denseText(16u << 20); }},
    {"DenseTextLetters_1MiB", [] { return repeated(1u << 20, "(", "a,", ")"); }},
    {"DenseTextLetters_4MiB", [] { return repeated(4u << 20, "(", "a,", ")"); }},
    {"DenseTextLetters_16MiB", [] { return repeated(16u << 20, "(", "a,", ")"); }},
    {"DenseTextRepeatedKeys_1MiB", [] { return repeated(1u << 20, "{", "ab=cd;", "}"); }},
    {"DenseTextRepeatedKeys_4MiB", [] { return repeated(4u << 20, "{", "ab=cd;", "}"); }},
    {"DenseTextDistinctKeys_1MiB", [] { return distinctKeysText(1u << 20); }},
    {"DenseTextDistinctKeys_4MiB", [] { return distinctKeysText(4u << 20); }},
    {"DistinctKeysThenOneRepeated_65535And20000", [] { return keysThenOneRepeated(65'535, 20'000); }},
    {"DenseTextErrorAtTheEnd_1MiB", [] { return repeated(1u << 20, "(", "ab,", "}"); }},
    {"DenseTextErrorAtTheEnd_4MiB", [] { return repeated(4u << 20, "(", "ab,", "}"); }},
    // Containers in containers in the text form: chains "(((…)))" 500 deep, two bytes an array, and
    // runs of empty ones "(),{},<>,".
    {"NestedTextArrays_1MiB", [] { return testing::nestedTextArrays(1u << 20, 500); }},
    {"NestedTextArrays_4MiB", [] { return testing::nestedTextArrays(4u << 20, 500); }},
    {"NestedTextArrays_16MiB", [] { return testing::nestedTextArrays(16u << 20, 500); }},
    {"NestedTextArraysThreeDeep_4MiB", [] { return testing::nestedTextArrays(4u << 20, 3); }},
    {"EmptyTextContainers_1MiB", [] { return testing::emptyTextContainers(1u << 20); }},
    {"EmptyTextContainers_4MiB", [] { return testing::emptyTextContainers(4u << 20); }},
    {"EmptyTextContainers_16MiB", [] { return testing::emptyTextContainers(16u << 20); }},
    {"DenseXML_1MiB", [] { return repeated(1u << 20, "<plist version=\"1.0\"><array>", "<true/>", "</array></plist>"); }},
    {"DenseXMLStrings_1MiB",
     [] { return repeated(1u << 20, "<plist version=\"1.0\"><array>", "<string>a</string>", "</array></plist>"); }},
    {"DistinctTrueObjects_1MiB", [] { return distinctTrueObjects(1u << 20); }},
    {"DistinctTrueObjects_4MiB", [] { return distinctTrueObjects(4u << 20); }},
    {"DistinctTrueObjects_16MiB", [] { return distinctTrueObjects(16u << 20); }},
    {"OffsetsNamingOneObject_1MiB", [] { return offsetsNamingOneObject(1u << 20); }},
    {"OffsetsNamingOneObject_4MiB", [] { return offsetsNamingOneObject(4u << 20); }},
    {"OffsetsNamingOneObject_16MiB", [] { return offsetsNamingOneObject(16u << 20); }},
    {"CollidingKeysBinary_60000", [] { return collidingKeysBinary(60'000); }},
    {"CollidingKeysText_47000", [] { return collidingKeysText(47'000); }},
    {"CollidingKeysNotification_58KB", [] { return collidingKeysNotification(2300); }, decodes},
    // Honest lists whose writer shares equal values (as every binary writer does).
    {"SharedTrues_5000", [] { return testing::scalarsSharedThroughout(5000, 1); }},
    {"SharedIntegers_10000", [] { return testing::scalarsSharedThroughout(10'000, 100); }},
    {"SharedTrues_1MiB", [] { return testing::scalarsSharedThroughout(1u << 20, 1); }},
    {"SharedTrues_4MiB", [] { return testing::scalarsSharedThroughout(4u << 20, 1); }},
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
    // What writers that share strings, data and containers write: read.
    {"SharedString_400x3000", [] { return testing::sharedStringInfoPlist(400, 3000); }},
    {"SharedData_100KiBx12", [] { return testing::sharedDataList(100u << 10, 12); }},
    {"ReusedDictionary_4000x10", [] { return testing::reusedDictionaryList(4000, 10); }},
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

/// Ten launch jobs in the user's LaunchAgents, each `job(label)`.
std::function<void(const std::string&)> tenLaunchAgents(std::function<std::string(const std::string& label)> job) {
    return [job](const std::string& root) {
        for (int i = 0; i < 10; ++i) {
            const std::string label = "com.example.job" + std::to_string(i);
            std::ofstream(root + "/Users/bench/Library/LaunchAgents/" + label + ".plist", std::ios::binary) << job(label);
        }
    };
}

/// A binary job of about 930 KB with 45,000 distinct arguments.
std::string honestLaunchJob(const std::string& label) {
    plist::Value::Array arguments{"/Library/Application Support/Example/agent"};
    for (int i = 0; i < 45'000; ++i) arguments.emplace_back("--option-" + std::to_string(i));
    return *plist::writeBinary(
        plist::Value(plist::Value::Dictionary{{"Label", label}, {"ProgramArguments", plist::Value(std::move(arguments))}}));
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
        {"OtherAppOneReferencePerByte_4MiB", "/Applications/Probe.app",
         placing("/Applications/Big.app/Contents/Info.plist", [] { return testing::oneValueReferredToThroughout(4u << 20); })},
        {"OtherAppDenseTextLetters_4MiB", "/Applications/Probe.app",
         placing("/Applications/Big.app/Contents/Info.plist", [] { return repeated(4u << 20, "(", "a,", ")"); })},
        {"InfoPlistSharedString_400x3000", "/Applications/Shared.app",
         placing("/Applications/Shared.app/Contents/Info.plist", [] { return testing::sharedStringInfoPlist(400, 3000); })},
        {"OtherAppNestedTextArrays_4MiB", "/Applications/Probe.app",
         placing("/Applications/Big.app/Contents/Info.plist", [] { return testing::nestedTextArrays(4u << 20, 500); })},
        {"OtherAppEmptyTextContainers_4MiB", "/Applications/Probe.app",
         placing("/Applications/Big.app/Contents/Info.plist", [] { return testing::emptyTextContainers(4u << 20); })},
        {"OtherAppDistinctTrueObjects_4MiB", "/Applications/Probe.app",
         placing("/Applications/Big.app/Contents/Info.plist", [] { return distinctTrueObjects(4u << 20); })},
        {"OtherAppCollidingKeysText_1MiB", "/Applications/Probe.app",
         placing("/Applications/Big.app/Contents/Info.plist", [] { return collidingKeysText(47'000); })},
        {"LaunchAgentCollidingKeysText_1MiB", "/Applications/Probe.app",
         placing("/Users/bench/Library/LaunchAgents/com.example.keys.plist", [] { return collidingKeysText(47'000); })},
        // Ten jobs of about a megabyte: honest ones, and ones whose arguments refer 1,040,000 times
        // to one empty string.
        {"LaunchAgentsHonest_10x930KB", "/Applications/Probe.app", tenLaunchAgents(honestLaunchJob)},
        {"LaunchAgentsSharedEmptyArgument_10x1MB", "/Applications/Probe.app",
         tenLaunchAgents([](const std::string& label) { return testing::launchJobSharingOneArgument(label, "", 1'040'000); })},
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
