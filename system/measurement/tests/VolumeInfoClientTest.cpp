/*
 * Checks VolumeInfoClient against injected capacity readers and a fake diskutil runner, plus a few
 * runs against a MacRoot with a scripted tool. The capacity reader supplies the volume facts of
 * "/". FakeDiskutil hands back canned results for "info" and "apfs list" runs and records each
 * argument list, so a test can assert both the result and which runs happened. systemVolume turns
 * the facts into a VolumeInfo or throws. systemCapacityInUseBytes prefers diskutil's figure and
 * falls back to the facts. systemContainerUsageReport needs an info run that names a container,
 * then a list run that describes it.
 */
#include "system/measurement/VolumeInfoClient.hpp"

#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/PelkoSystemError.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace pelko {
namespace {

using Kind = APFSCompanionVolumeKind;
using Dict = plist::Value::Dictionary;
using Arr = plist::Value::Array;

// Dereferences writeXML's result without checking it, so every fixture built with this must be a
// value the writer accepts.
std::string xml(const plist::Value& value) { return *plist::writeXML(value); }

// Builds a run that started and exited with the given code, with no timeout, cancellation or
// launch error; only code 0 makes it count as succeeded().
BoundedProcessResult exited(int code, std::string out = {}) {
    BoundedProcessResult r;
    r.exitCode = code;
    r.stdout = std::move(out);
    return r;
}

/// Answers "info" and "apfs list" runs of diskutil with the given results and records the calls.
struct FakeDiskutil {
    // Both default to a failed run, so a test that sets only info still sees any list run fail.
    BoundedProcessResult info = exited(1);
    BoundedProcessResult list = exited(1);
    // Argument lists in call order; tests compare them to learn whether the client went on to the
    // list run.
    std::vector<std::vector<std::string>> calls;

    // The lambda captures this, so the FakeDiskutil must outlive every client built with it;
    // routing looks only at the first argument, and anything but "info" gets the list result.
    BoundedProcessRunFunction function() {
        return [this](const URL& url, const std::vector<std::string>& arguments,
                      const std::optional<std::map<std::string, std::string>>& environment, double timeout) {
            // The client must run diskutil at this absolute path, pass no environment of its own
            // so the child inherits this process's, and allow 30 seconds.
            EXPECT_EQ(url.path(), "/usr/sbin/diskutil");
            EXPECT_FALSE(environment);
            EXPECT_EQ(timeout, 30);
            calls.push_back(arguments);
            return arguments.at(0) == "info" ? info : list;
        };
    }
};

// Returns fixed facts, and fails the test if asked about anything but the root.
VolumeInfoClient::CapacityReader capacities(VolumeCapacityValues values) {
    return [values](const URL& url) -> fs::Result<VolumeCapacityValues> {
        EXPECT_EQ(url.path(), "/");
        return values;
    };
}

// A reader that fails with EIO, to show which results survive without volume facts.
VolumeInfoClient::CapacityReader failingCapacities() {
    return [](const URL&) -> fs::Result<VolumeCapacityValues> { return platform::Error::posix(EIO); };
}

// Arguments are total, important-usage available, plain available, name; the name defaults to
// "Disk", so only tests of the name fallback pass nullopt.
VolumeCapacityValues volume(std::optional<std::int64_t> total, std::optional<std::int64_t> important,
                            std::optional<std::int64_t> available, std::optional<std::string> name = "Disk") {
    return VolumeCapacityValues{std::move(name), total, important, available};
}

// Builds one entry of an apfs list Volumes array; an absent optional or a null plist value leaves
// that key out entirely, which is how tests model missing fields.
plist::Value volumeEntry(std::optional<std::string> device, std::optional<std::string> name, plist::Value roles,
                         plist::Value inUse) {
    Dict d;
    if (device) d.emplace_back("DeviceIdentifier", *device);
    if (name) d.emplace_back("Name", *name);
    if (!roles.isNull()) d.emplace_back("Roles", roles);
    if (!inUse.isNull()) d.emplace_back("CapacityInUse", inUse);
    return plist::Value(d);
}

// Puts the volumes in container disk3, after an empty disk1, so the client has to match by
// reference and cannot take the first container. The defaults are a 100000 ceiling and 20000 free,
// so 80000 are in use. A null value omits the key.
std::string containerList(plist::Value volumes, plist::Value ceiling = std::int64_t{100000}, plist::Value free = std::int64_t{20000}) {
    Dict other{{"ContainerReference", "disk1"}, {"Volumes", Arr{}}};
    Dict container{{"ContainerReference", "disk3"}, {"Volumes", volumes}};
    if (!ceiling.isNull()) container.emplace_back("CapacityCeiling", ceiling);
    if (!free.isNull()) container.emplace_back("CapacityFree", free);
    return xml(Dict{{"Containers", Arr{plist::Value(other), plist::Value(container)}}});
}

// Info output that names container disk3 and has a real-valued CapacityInUse, which the client
// truncates to 1234.
const std::string infoDisk3 = xml(Dict{{"APFSContainerReference", "disk3"}, {"CapacityInUse", 1234.9}});

TEST(VolumeInfoClientTest, SystemVolumeReadsTheCapacitiesOfTheRoot) {
    struct Case {
        const char* name;
        VolumeCapacityValues values;
        std::optional<VolumeInfo> expected;  ///< none: throws volumeInfoUnavailable
    };
    // Traced with volume(1000, 600, 400): the important-usage 600 becomes the third VolumeInfo
    // member and the plain 400 the fourth. Without 600, the third falls back to 400. Without 400,
    // the fourth stays empty. With neither figure, a zero total or no total, the call throws. A
    // missing name becomes "Macintosh HD".
    const Case cases[] = {
        {"all values", volume(1000, 600, 400), VolumeInfo{"Disk", 1000, 600, 400}},
        {"no name", volume(1000, 600, 400, std::nullopt), VolumeInfo{"Macintosh HD", 1000, 600, 400}},
        {"no important-usage figure", volume(1000, std::nullopt, 400), VolumeInfo{"Disk", 1000, 400, 400}},
        {"only important usage", volume(1000, 600, std::nullopt), VolumeInfo{"Disk", 1000, 600, std::nullopt}},
        {"no available figure", volume(1000, std::nullopt, std::nullopt), std::nullopt},
        {"zero total", volume(0, 600, 400), std::nullopt},
        {"no total", volume(std::nullopt, 600, 400), std::nullopt},
    };
    for (const auto& c : cases) {
        const VolumeInfoClient client(capacities(c.values), FakeDiskutil().function());
        if (c.expected) {
            EXPECT_EQ(client.systemVolume(), *c.expected) << c.name;
            continue;
        }
        // The unavailable cases must throw a PelkoSystemError that carries the root URL, not
        // return an empty value.
        try {
            client.systemVolume();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const PelkoSystemError& e) {
            EXPECT_EQ(e.errorCase(), PelkoSystemError::Case::volumeInfoUnavailable) << c.name;
            EXPECT_EQ(e.url().path(), "/") << c.name;
            EXPECT_EQ(e.localizedDescription(), "Volume information unavailable: /") << c.name;
        }
    }
    // A failing reader is not turned into volumeInfoUnavailable; its POSIX error comes out as
    // platform::ErrorException.
    const VolumeInfoClient failing(failingCapacities(), FakeDiskutil().function());
    try {
        failing.systemVolume();
        ADD_FAILURE() << "no error";
    } catch (const platform::ErrorException& e) {
        EXPECT_TRUE(e.error().isPosix(EIO));
    }
}

TEST(VolumeInfoClientTest, SystemVolumeOfThisMachine) {
    testing::MacRoot root;
    // The default-constructed client uses its built-in reader and runner in place of injected
    // ones.
    const auto info = VolumeInfoClient().systemVolume();
    EXPECT_EQ(info.name, "Macintosh HD");  // the volume mounted at "/" has no name of its own here
    EXPECT_GT(info.totalBytes, 0);
    EXPECT_EQ(info.physicalAvailableBytes, info.availableBytes);
    EXPECT_LE(info.availableBytes, info.totalBytes);
}

TEST(VolumeInfoClientTest, CapacityInUseFromDiskutilOrTheVolumeFacts) {
    struct Case {
        const char* name;
        BoundedProcessResult info;
        VolumeInfoClient::CapacityReader volumeFacts;
        std::optional<std::int64_t> expected;
    };
    // Each of these is a failed run of its own kind: stopped by the deadline, stopped by
    // cancellation, or never started, which leaves exit code -1.
    auto timedOut = exited(15);
    timedOut.didTimeOut = true;
    auto cancelled = exited(15);
    cancelled.wasCancelled = true;
    BoundedProcessResult notLaunched;
    notLaunched.launchErrorDescription = "No such file or directory";
    auto facts = capacities(volume(1000, 600, 300));
    // The facts volume(1000, 600, 300) give a fallback of total minus available, 1000 - 300 = 700.
    // Any diskutil answer that is not a successful run with a numeric CapacityInUse at the top of
    // a dictionary falls back to it. Text and a real too large for int64 count as missing, while
    // zero is a real answer. Without the available figure, important usage is used, 1000 - 600 =
    // 400, and 1000 - 5000 clamps to 0.
    const Case cases[] = {
        {"real number truncated", exited(0, infoDisk3), facts, 1234},
        {"zero kept", exited(0, xml(Dict{{"CapacityInUse", 0}})), facts, 0},
        {"text is missing", exited(0, xml(Dict{{"CapacityInUse", "1234"}})), facts, 700},
        {"absent", exited(0, xml(Dict{{"Other", 1}})), facts, 700},
        {"real beyond any integer", exited(0, xml(Dict{{"CapacityInUse", 1e300}})), facts, 700},
        {"top level not a dictionary", exited(0, xml(Arr{1, 2})), facts, 700},
        {"not a property list", exited(0, "garbage"), facts, 700},
        {"empty output", exited(0, ""), facts, 700},
        {"non-zero exit", exited(1, infoDisk3), facts, 700},
        {"timed out", timedOut, facts, 700},
        {"cancelled", cancelled, facts, 700},
        {"not launched", notLaunched, facts, 700},
        {"available from important usage only", exited(1), capacities(volume(1000, 600, std::nullopt)), 400},
        {"never below zero", exited(1), capacities(volume(1000, 600, 5000)), 0},
        {"no volume facts either", exited(1), failingCapacities(), std::nullopt},
        {"diskutil without volume facts", exited(0, infoDisk3), failingCapacities(), 1234},
    };
    for (const auto& c : cases) {
        FakeDiskutil diskutil;
        diskutil.info = c.info;
        EXPECT_EQ(VolumeInfoClient(c.volumeFacts, diskutil.function()).systemCapacityInUseBytes(), c.expected) << c.name;
        // Exactly one run, "info -plist /", whatever the outcome; no case makes a second attempt.
        EXPECT_EQ(diskutil.calls, (std::vector<std::vector<std::string>>{{"info", "-plist", "/"}})) << c.name;
    }
}

TEST(VolumeInfoClientTest, FakeDiskutilToolDescribesTheContainer) {
    testing::MacRoot root;
    // System and Data roles keep a volume out of the companions, and so does the zero size of
    // Update; the role "  VM\n" is trimmed before matching.
    const Arr volumes{
        volumeEntry("disk3s1", "Macintosh HD", Arr{"System"}, std::int64_t{10000}),
        volumeEntry("disk3s5", "Data", Arr{"Data"}, std::int64_t{50000}),
        volumeEntry("disk3s2", "Preboot", Arr{"Preboot"}, std::int64_t{3000}),
        volumeEntry("disk3s6", "VM", Arr{"  VM\n"}, std::int64_t{2000}),
        volumeEntry("disk3s3", "Recovery", plist::Value(), std::int64_t{1000}),
        volumeEntry("disk3s7", "Time Machine Backup", plist::Value(), std::int64_t{3000}),
        volumeEntry("disk3s8", "Update", Arr{"Update"}, std::int64_t{0}),
    };
    // Quoted heredoc delimiters keep the shell from expanding anything inside the XML; the script
    // answers "info" and "apfs" with the two fixtures.
    root.createTool("/usr/sbin/diskutil", "case \"$1\" in\ninfo) cat <<'END'\n" + infoDisk3 + "END\n;;\napfs) cat <<'END'\n" +
                                              containerList(volumes) + "END\n;;\nesac\n");
    // The real BoundedProcessRunner runs the scripted tool, so this covers capture and parsing of
    // actual process output.
    const VolumeInfoClient client(capacities(volume(1000, 600, 300)), boundedProcessRunFunction());
    EXPECT_EQ(client.systemCapacityInUseBytes(), 1234);
    const auto report = client.systemContainerUsageReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->containerReference, "disk3");
    // Largest first; the two 3000-byte volumes tie and are ordered by name. With no roles,
    // Recovery comes out other and Time Machine Backup comes out reserved.
    const std::vector<APFSCompanionVolumeUsage> expected{
        {"disk3s2", "Preboot", Kind::preboot, 3000},
        {"disk3s7", "Time Machine Backup", Kind::reserved, 3000},
        {"disk3s6", "VM", Kind::virtualMemory, 2000},
        {"disk3s3", "Recovery", Kind::other, 1000},
    };
    EXPECT_EQ(report->companionVolumes, expected);
    EXPECT_EQ(report->companionClassificationRevision, 2);
    // In use 100000 - 20000 = 80000; the volumes account for 69000 of it.
    EXPECT_EQ(report->containerMetadataBytes, 11000);
    EXPECT_EQ(report->protectedAreas, std::nullopt);
}

TEST(VolumeInfoClientTest, MissingFailingOrStoppedDiskutilGivesTheFallbacks) {
    testing::MacRoot root;
    const auto facts = capacities(volume(1000, 600, 300));
    // No diskutil is installed at first, so launching fails; the next tool prints valid output but
    // exits 3, so the exit code outweighs the output.
    EXPECT_EQ(VolumeInfoClient(facts, boundedProcessRunFunction()).systemCapacityInUseBytes(), 700);  // no tool
    EXPECT_EQ(VolumeInfoClient(facts, boundedProcessRunFunction()).systemContainerUsageReport(), std::nullopt);

    root.createTool("/usr/sbin/diskutil", "cat <<'END'\n" + infoDisk3 + "END\nexit 3\n");
    EXPECT_EQ(VolumeInfoClient(facts, boundedProcessRunFunction()).systemCapacityInUseBytes(), 700);
    EXPECT_EQ(VolumeInfoClient(facts, boundedProcessRunFunction()).systemContainerUsageReport(), std::nullopt);

    // A tool that hangs is stopped when the calling task is cancelled.
    root.createTool("/usr/sbin/diskutil", "exec sleep 60\n");
    // Cancelling after 300 ms must stop the sleeping tool well before sleep 60 or the 30-second
    // limit would; the client then falls back to the facts' 700.
    auto token = platform::CancellationToken::make();
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        token.cancel();
    });
    std::optional<std::int64_t> inUse;
    {
        // The run happens inside the token's scope, which is how the cancel from the other thread
        // reaches it.
        platform::ScopedCurrentCancellation task(token);
        inUse = VolumeInfoClient(facts, boundedProcessRunFunction()).systemCapacityInUseBytes();
    }
    // Joined after the scope closes, so the canceller thread has ended before the assertion and
    // the test's end.
    canceller.join();
    EXPECT_EQ(inUse, 700);
}

TEST(VolumeInfoClientTest, CompanionClassification) {
    struct Case {
        const char* name;
        Arr volumes;
        std::vector<APFSCompanionVolumeUsage> expected;
    };
    // Roles match regardless of case, and a System or Data role excludes the volume wherever it
    // stands in the array. A role decides before the name does. A Roles array with a non-text
    // element counts as no roles, so Mixed is other. Only integer sizes make a companion. A
    // missing identifier borrows the name and a missing name borrows the identifier; with neither,
    // both become companion-<size>. Equal sizes sort by name ignoring case, and equal names keep
    // input order.
    const Case cases[] = {
        {"system role comes before preboot", {volumeEntry("d1", "P", Arr{"Preboot", "System"}, 5)}, {}},
        {"data role", {volumeEntry("d1", "D", Arr{"data"}, 5)}, {}},
        {"roles decide before names", {volumeEntry("d1", "Backup", Arr{"Recovery"}, 5)}, {{"d1", "Backup", Kind::recovery, 5}}},
        {"enterprise roles",
         {volumeEntry("d1", "E1", Arr{"EnterpriseData"}, 5), volumeEntry("d2", "E2", Arr{"Enterprise"}, 4)},
         {{"d1", "E1", Kind::enterpriseData, 5}, {"d2", "E2", Kind::enterpriseData, 4}}},
        {"update role", {volumeEntry("d1", "U", Arr{"Update"}, 5)}, {{"d1", "U", Kind::update, 5}}},
        {"reserve in the name", {volumeEntry("d1", "Reserve Space", plist::Value(), 5)}, {{"d1", "Reserve Space", Kind::reserved, 5}}},
        {"roles with a non-text element count as none",
         {volumeEntry("d1", "Mixed", Arr{"System", 3}, 5)},
         {{"d1", "Mixed", Kind::other, 5}}},
        {"size as text or absent is no companion",
         {volumeEntry("d1", "T", plist::Value(), "5"), volumeEntry("d2", "N", plist::Value(), plist::Value())},
         {}},
        {"substitute names",
         {volumeEntry(std::nullopt, "OnlyName", plist::Value(), 7), volumeEntry("disk9s1", std::nullopt, plist::Value(), 6),
          volumeEntry(std::nullopt, std::nullopt, plist::Value(), 20480)},
         {{"companion-20480", "companion-20480", Kind::other, 20480},
          {"OnlyName", "OnlyName", Kind::other, 7},
          {"disk9s1", "disk9s1", Kind::other, 6}}},
        {"equal sizes by localized name",
         {volumeEntry("d1", "Recovery", plist::Value(), 5), volumeEntry("d2", "preboot", plist::Value(), 5),
          volumeEntry("d3", "Zeta", plist::Value(), 9)},
         {{"d3", "Zeta", Kind::other, 9}, {"d2", "preboot", Kind::other, 5}, {"d1", "Recovery", Kind::other, 5}}},
        {"equal names keep their order",
         {volumeEntry("d1", "Same", plist::Value(), 5), volumeEntry("d2", "same", plist::Value(), 5)},
         {{"d1", "Same", Kind::other, 5}, {"d2", "same", Kind::other, 5}}},
    };
    for (const auto& c : cases) {
        FakeDiskutil diskutil;
        diskutil.info = exited(0, infoDisk3);
        diskutil.list = exited(0, containerList(c.volumes));
        const auto report = VolumeInfoClient(capacities(volume(1, 1, 1)), diskutil.function()).systemContainerUsageReport();
        ASSERT_TRUE(report) << c.name;
        EXPECT_EQ(report->companionVolumes, c.expected) << c.name;
        // A report takes exactly two runs: info first to find the container, then "apfs list
        // -plist".
        EXPECT_EQ(diskutil.calls, (std::vector<std::vector<std::string>>{{"info", "-plist", "/"}, {"apfs", "list", "-plist"}}))
            << c.name;
    }
}

TEST(VolumeInfoClientTest, ContainerMetadata) {
    struct Case {
        const char* name;
        Arr volumes;
        plist::Value ceiling, free;
        std::optional<std::int64_t> expected;
    };
    // Every entry has the Data role, so none is a companion and only the sizes matter.
    const auto v = [](plist::Value inUse) { return volumeEntry("d", "V", Arr{"Data"}, inUse); };
    // Metadata is ceiling minus free minus the volume sizes, clamped at zero: 100000 - 20000 -
    // 40000 = 40000. Negative, text and absent sizes add nothing, 1000 - 100 = 900. A negative
    // free is read as zero. A sum past the int64 limit gives 0, not a wrapped value. Reals are
    // truncated, 100 - 0 - 10 = 90. A missing ceiling or a text free leaves no figure, yet the
    // report still exists.
    const Case cases[] = {
        {"volumes leave metadata", {v(std::int64_t{30000}), v(std::int64_t{10000})}, std::int64_t{100000}, std::int64_t{20000}, 40000},
        {"negative, text and absent sizes add nothing", {v(std::int64_t{-50}), v("9"), v(plist::Value()), v(std::int64_t{100})}, std::int64_t{1000}, std::int64_t{0}, 900},
        {"free above ceiling", {}, std::int64_t{100}, std::int64_t{500}, 0},
        {"negative free counts as none", {}, std::int64_t{100}, std::int64_t{-500}, 100},
        {"volumes above the used space", {v(std::int64_t{5000})}, std::int64_t{1000}, std::int64_t{0}, 0},
        {"sizes past the 64-bit limit", {v(std::numeric_limits<std::int64_t>::max()), v(std::int64_t{5})}, std::int64_t{1000}, std::int64_t{0}, 0},
        {"real figures truncated", {v(10.9)}, 100.7, 0.5, 90},
        {"no ceiling", {}, plist::Value(), std::int64_t{1}, std::nullopt},
        {"free as text", {}, std::int64_t{100}, "1", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeDiskutil diskutil;
        diskutil.info = exited(0, infoDisk3);
        diskutil.list = exited(0, containerList(c.volumes, c.ceiling, c.free));
        const auto report = VolumeInfoClient(capacities(volume(1, 1, 1)), diskutil.function()).systemContainerUsageReport();
        ASSERT_TRUE(report) << c.name;
        EXPECT_EQ(report->containerMetadataBytes, c.expected) << c.name;
    }
}

// Each case breaks one link of the chain, and runs shows how far the client got: a bad info answer
// must stop it before apfs list runs.
TEST(VolumeInfoClientTest, UnusableOutputGivesNoReport) {
    // A valid, empty container list, so in the info cases the info answer alone decides.
    const auto ok = exited(0, containerList(Arr{}));
    struct Case {
        const char* name;
        BoundedProcessResult info, list;
        std::size_t runs;  ///< how many runs happen before giving up
    };
    // A single malformed container or volume entry spoils the whole list, even when a valid disk3
    // entry comes before it.
    const Case cases[] = {
        {"info fails", exited(1, infoDisk3), ok, 1},
        {"no container reference", exited(0, xml(Dict{{"CapacityInUse", 1}})), ok, 1},
        {"empty container reference", exited(0, xml(Dict{{"APFSContainerReference", ""}})), ok, 1},
        {"reference not text", exited(0, xml(Dict{{"APFSContainerReference", 3}})), ok, 1},
        {"list fails", exited(0, infoDisk3), exited(2, containerList(Arr{})), 2},
        {"list not a property list", exited(0, infoDisk3), exited(0, "<plist"), 2},
        {"containers not an array", exited(0, infoDisk3), exited(0, xml(Dict{{"Containers", Dict{}}})), 2},
        {"a container not a dictionary", exited(0, infoDisk3),
         exited(0, xml(Dict{{"Containers", Arr{plist::Value(Dict{{"ContainerReference", "disk3"}, {"Volumes", Arr{}}}), "x"}}})), 2},
        {"no matching container", exited(0, xml(Dict{{"APFSContainerReference", "disk7"}})), ok, 2},
        {"volumes not an array", exited(0, infoDisk3),
         exited(0, xml(Dict{{"Containers", Arr{plist::Value(Dict{{"ContainerReference", "disk3"}, {"Volumes", "x"}})}}})), 2},
        {"a volume not a dictionary", exited(0, infoDisk3), exited(0, containerList(Arr{1})), 2},
    };
    for (const auto& c : cases) {
        FakeDiskutil diskutil;
        diskutil.info = c.info;
        diskutil.list = c.list;
        EXPECT_EQ(VolumeInfoClient(capacities(volume(1, 1, 1)), diskutil.function()).systemContainerUsageReport(), std::nullopt)
            << c.name;
        EXPECT_EQ(diskutil.calls.size(), c.runs) << c.name;
    }
}

}  // namespace
}  // namespace pelko
