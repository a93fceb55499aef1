/*
 * Tests the kernel extension scan over a fake Mac root: which bundle folders under the extension
 * roots it lists, how each is named, measured and ordered, and when the result counts as complete.
 * Each test builds its own testing::MacRoot with makeKext, then scans with a fresh service from
 * service(). Some tests change the copy's roots or limits fields before scanning, or install a
 * cancelled token. sumOfFiles gives the expected size by walking the bundle on its own. The last
 * tests check the origin's text forms and the JSON coding of one listed bundle.
 */
#include "system/scanners/KernelExtensionService.hpp"

#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/json/Coding.hpp"
#include "platform/json/DecodingError.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pelko {
namespace {

using Origin = KernelExtensionOrigin;

/// A kext bundle with an executable of `payload` bytes and, when `info` is given, an Info.plist.
void makeKext(const testing::MacRoot& root, const std::string& path,
              std::optional<std::vector<std::pair<std::string, std::string>>> info, std::uint64_t payload = 3000) {
    // The executable gives every bundle at least `payload` logical bytes, which the size checks
    // rely on (5000 for the nested plug-in below).
    root.createDirectory(path + "/Contents/MacOS");
    root.createFileOfSize(path + "/Contents/MacOS/driver", payload);
    // std::nullopt writes no Info.plist at all; an empty list still writes one holding an empty
    // dictionary, as the emptyplist case uses.
    if (info) {
        plist::Value::Dictionary entries;
        for (const auto& [key, value] : *info) entries.emplace_back(key, value);
        // writeXML's result is dereferenced unchecked, so a helper that cannot serialise the
        // entries would fail here rather than in the test.
        root.createFile(path + "/Contents/Info.plist", *plist::writeXML(plist::Value(std::move(entries))));
    }
}

/// What the tree walk should report: the allocated and logical sums of the regular files below.
SizeInfo sumOfFiles(const std::string& macPath) {
    // lstat does not follow links and only regular files are added, so folders and symlinks
    // contribute nothing. For a.kext the logical sum is 3000 for the driver plus the Info.plist's
    // length.
    SizeInfo sum;
    fs::DirectoryEnumerator enumerator(macPath);
    while (const auto* entry = enumerator.next()) {
        auto status = fs::lstat(entry->path);
        if (!status || !status->isRegularFile()) continue;
        sum.allocatedBytes += static_cast<std::int64_t>(status->allocatedSize);
        sum.logicalBytes += static_cast<std::int64_t>(status->size);
    }
    return sum;
}

// Projects the listed bundles to their names so that order and membership can be compared as one
// vector.
std::vector<std::string> names(const std::vector<KernelExtensionInfo>& infos) {
    std::vector<std::string> out;
    for (const auto& info : infos) out.push_back(info.name);
    return out;
}

// Builds a new service with default roots and limits on each call; tests that change fields first
// copy it into a local.
KernelExtensionService service() { return KernelExtensionService(FileSizeCalculator()); }

TEST(KernelExtensionServiceTest, ListsThirdPartyBundlesMeasuredAndSorted) {
    testing::MacRoot root;
    makeKext(root, "/Library/Extensions/a.kext", {{{"CFBundleName", "alpha"}, {"CFBundleIdentifier", "com.a.driver"}}});
    // Upper-case .KEXT still counts, and with no Info.plist the name comes from the folder: "B".
    makeKext(root, "/Library/Extensions/B.KEXT", std::nullopt, 9000);
    makeKext(root, "/Other/linked.kext", {{{"CFBundleName", "linked"}}});
    // The symlinked bundle and the plain file named .kext below are both left out of the expected
    // list.
    root.createSymlink("/Library/Extensions/link.kext", "/Other/linked.kext");
    root.createFile("/Library/Extensions/file.kext", "not a bundle");
    // Staged bundles are found several folders below their root.
    makeKext(root, "/Library/StagedExtensions/x/y/c.kext", std::nullopt);
    // The plug-in inside c.kext is not listed on its own; it only adds to c's size.
    makeKext(root, "/Library/StagedExtensions/x/y/c.kext/Contents/PlugIns/p.kext", {{{"CFBundleName", "plugin"}}}, 5000);

    // false leaves the system extensions root out of the scan.
    const auto result = service().installedKernelExtensionsResult(false);

    EXPECT_TRUE(result.isComplete);
    // Case-insensitive ordering puts "B" between "alpha" and "c".
    ASSERT_EQ(names(result.kernelExtensions), (std::vector<std::string>{"alpha", "B", "c"}));
    const std::vector<std::string> paths{"/Library/Extensions/a.kext", "/Library/Extensions/B.KEXT",
                                         "/Library/StagedExtensions/x/y/c.kext"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& info = result.kernelExtensions[i];
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(info.id, paths[i]);
        EXPECT_EQ(info.url, URL::folder(paths[i]));
        EXPECT_EQ(info.origin, Origin::thirdParty);
        // Comparing to the independent walk checks both allocated and logical bytes of the listed
        // bundle.
        EXPECT_EQ(info.size, sumOfFiles(paths[i]));
    }
    EXPECT_EQ(result.kernelExtensions[0].bundleIdentifier, "com.a.driver");
    EXPECT_EQ(result.kernelExtensions[1].bundleIdentifier, std::nullopt);
    // The nested plug-in is part of its parent's size.
    EXPECT_GT(result.kernelExtensions[2].size->logicalBytes, 5000);
    // The plain call must return exactly the list of the result variant.
    EXPECT_EQ(service().installedKernelExtensions(false), result.kernelExtensions);
}

TEST(KernelExtensionServiceTest, NamesComeFromDisplayNameThenNameThenFolder) {
    struct Case {
        std::string folder;
        std::optional<std::vector<std::pair<std::string, std::string>>> info;
        std::string expected;
    };
    // emptydisplay shows an empty display name is used as-is, not passed over; emptyplist's {{}}
    // is a present but empty list, so the name falls back to the folder without ".kext".
    const std::vector<Case> cases{
        {"both.kext", {{{"CFBundleName", "Plain"}, {"CFBundleDisplayName", "Shown"}}}, "Shown"},
        {"emptydisplay.kext", {{{"CFBundleName", "Plain"}, {"CFBundleDisplayName", ""}}}, ""},
        {"nameonly.kext", {{{"CFBundleName", "OnlyName"}}}, "OnlyName"},
        {"noplist.kext", std::nullopt, "noplist"},
        {"emptyplist.kext", {{}}, "emptyplist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // A root per case, so each scan finds exactly one bundle.
        testing::MacRoot root;
        makeKext(root, "/Library/Extensions/" + c.folder, c.info);
        const auto result = service().installedKernelExtensionsResult(false);
        ASSERT_EQ(result.kernelExtensions.size(), 1u);
        EXPECT_EQ(result.kernelExtensions[0].name, c.expected);
    }
}

TEST(KernelExtensionServiceTest, InfoPlistAtTheTopOfTheBundleIsNotRead) {
    testing::MacRoot root;
    // Only Contents/Info.plist is read: the plist beside Contents gives neither name nor
    // identifier.
    makeKext(root, "/Library/Extensions/flat.kext", std::nullopt);
    root.createFile("/Library/Extensions/flat.kext/Info.plist",
                    *plist::writeXML(plist::Value(plist::Value::Dictionary{{"CFBundleIdentifier", "com.flat.driver"},
                                                                           {"CFBundleName", "Flat"}})));
    const auto result = service().installedKernelExtensionsResult(false);
    ASSERT_EQ(result.kernelExtensions.size(), 1u);
    EXPECT_EQ(result.kernelExtensions[0].name, "flat");
    EXPECT_EQ(result.kernelExtensions[0].bundleIdentifier, std::nullopt);
}

TEST(KernelExtensionServiceTest, UnparsableInfoPlistOnlyLosesNameAndIdentifier) {
    testing::MacRoot root;
    makeKext(root, "/Library/Extensions/broken.kext", std::nullopt);
    // Truncated XML that cannot be parsed; the bundle is still listed, measured and complete.
    root.createFile("/Library/Extensions/broken.kext/Contents/Info.plist", "<plist><dict><key>");
    const auto result = service().installedKernelExtensionsResult(false);
    ASSERT_EQ(result.kernelExtensions.size(), 1u);
    EXPECT_EQ(result.kernelExtensions[0].name, "broken");
    EXPECT_EQ(result.kernelExtensions[0].bundleIdentifier, std::nullopt);
    EXPECT_TRUE(result.kernelExtensions[0].size.has_value());
    EXPECT_TRUE(result.isComplete);
}

TEST(KernelExtensionServiceTest, SortsCaseInsensitivelyThenByPath) {
    testing::MacRoot root;
    // Two bundles share the name "Same" in different roots.
    makeKext(root, "/Library/Extensions/z.kext", {{{"CFBundleName", "Same"}}});
    makeKext(root, "/Library/Extensions/Zeta.kext", std::nullopt);
    makeKext(root, "/Library/Extensions/beta.kext", std::nullopt);
    makeKext(root, "/Library/StagedExtensions/a.kext", {{{"CFBundleName", "Same"}}});
    const auto result = service().installedKernelExtensionsResult(false);
    // beta, Same, Same, Zeta: "Zeta" and "z.kext"'s name "Same" compare without case, so folder
    // case does not decide.
    ASSERT_EQ(names(result.kernelExtensions), (std::vector<std::string>{"beta", "Same", "Same", "Zeta"}));
    // Equal names: the path decides, not the order of the roots.
    EXPECT_EQ(result.kernelExtensions[1].id, "/Library/Extensions/z.kext");
    // "/Library/Extensions/z.kext" sorts before "/Library/StagedExtensions/a.kext" because 'E' <
    // 'S', even though a.kext's folder name is earlier.
    EXPECT_EQ(result.kernelExtensions[2].id, "/Library/StagedExtensions/a.kext");
}

TEST(KernelExtensionServiceTest, MissingRootsAddNothingAndStayComplete) {
    testing::MacRoot root;
    makeKext(root, "/Library/Extensions/only.kext", std::nullopt);
    // true asks for the system root, which does not exist here; a missing root leaves the result
    // complete.
    const auto result = service().installedKernelExtensionsResult(true);
    EXPECT_TRUE(result.isComplete);
    EXPECT_EQ(names(result.kernelExtensions), std::vector<std::string>{"only"});

    testing::MacRoot empty;
    // With no roots at all the result is an empty, complete list.
    EXPECT_EQ(service().installedKernelExtensionsResult(true), (KernelExtensionScanResult{{}, true}));
}

TEST(KernelExtensionServiceTest, SameResolvedPlaceIsListedOnce) {
    testing::MacRoot root;
    makeKext(root, "/Library/Extensions/shared.kext", std::nullopt);
    // The staged root leads to the same folder, so its bundle is the one found before.
    root.createSymlink("/Library/StagedExtensions", "/Library/Extensions");
    // The staged root is a link to the same folder, and shared.kext is still listed only once.
    const auto result = service().installedKernelExtensionsResult(false);
    ASSERT_EQ(result.kernelExtensions.size(), 1u);
    EXPECT_EQ(result.kernelExtensions[0].id, "/Library/Extensions/shared.kext");
    EXPECT_TRUE(result.isComplete);
}

TEST(KernelExtensionServiceTest, SystemBundlesOnlyOnRequestAndNeverMeasured) {
    testing::MacRoot root;
    // A bundle under the system root, read only when system extensions are requested.
    makeKext(root, "/System/Library/Extensions/IOThing.kext", {{{"CFBundleIdentifier", "com.os.iothing"}}});
    makeKext(root, "/Library/Extensions/vendor.kext", std::nullopt);

    const auto without = service().installedKernelExtensionsResult(false);
    EXPECT_EQ(names(without.kernelExtensions), std::vector<std::string>{"vendor"});

    const auto with = service().installedKernelExtensionsResult(true);
    EXPECT_TRUE(with.isComplete);
    ASSERT_EQ(names(with.kernelExtensions), (std::vector<std::string>{"IOThing", "vendor"}));
    EXPECT_EQ(with.kernelExtensions[0].origin, Origin::macOS);
    // System bundles get the macOS origin and no size, while their identifier is still read.
    EXPECT_EQ(with.kernelExtensions[0].size, std::nullopt);
    EXPECT_EQ(with.kernelExtensions[0].bundleIdentifier, "com.os.iothing");
}

TEST(KernelExtensionServiceTest, UnreadableRootsMakeTheResultIncomplete) {
    // traversable lets the unprivileged run below walk into the root, while 0000 modes set later
    // still block reading.
    testing::MacRoot root({.traversable = true});
    makeKext(root, "/Library/Extensions/vendor.kext", std::nullopt);
    makeKext(root, "/Library/StagedExtensions/open/staged.kext", std::nullopt);
    // A staged subfolder nobody may read, beside the readable "open" one.
    root.createDirectory("/Library/StagedExtensions/closed", 0000);
    makeKext(root, "/Closed/System/Library/Extensions/IOThing.kext", std::nullopt);
    // Closing /Closed means the status of the system root inside it cannot be read.
    root.setMode("/Closed", 0000);
    // Runs as an unprivileged user so that the permission bits take effect.
    testing::runUnprivileged([] {
        auto s = service();
        // An unreadable staged subfolder: what could be read is still listed.
        const auto result = s.installedKernelExtensionsResult(false);
        EXPECT_FALSE(result.isComplete);
        // The staged bundle from the readable subfolder is kept and sorts before "vendor".
        EXPECT_EQ(names(result.kernelExtensions), (std::vector<std::string>{"staged", "vendor"}));

        // A root whose own status cannot be read.
        s.roots.stagedExtensions = URL::folder("/Library/Missing");
        s.roots.systemExtensions = URL::folder("/Closed/System/Library/Extensions");
        // The staged root now points at a path that does not exist, which does not make the result
        // incomplete.
        EXPECT_TRUE(s.installedKernelExtensionsResult(false).isComplete);
        const auto closed = s.installedKernelExtensionsResult(true);
        // An unreadable system root, read only with true, makes the result incomplete but keeps
        // the other bundles.
        EXPECT_FALSE(closed.isComplete);
        EXPECT_EQ(names(closed.kernelExtensions), std::vector<std::string>{"vendor"});
    });
}

TEST(KernelExtensionServiceTest, LimitsAndCancellationCutTheScanShort) {
    testing::MacRoot root;
    makeKext(root, "/Library/Extensions/a.kext", std::nullopt);
    makeKext(root, "/Library/StagedExtensions/b.kext", std::nullopt);

    auto pastDeadline = service();
    // A zero or negative deadline interval ends the scan before any bundle is added.
    pastDeadline.limits.deadlineInterval = 0;
    EXPECT_EQ(pastDeadline.installedKernelExtensionsResult(false), (KernelExtensionScanResult{{}, false}));
    pastDeadline.limits.deadlineInterval = -5;
    EXPECT_EQ(pastDeadline.installedKernelExtensionsResult(false), (KernelExtensionScanResult{{}, false}));

    // A visit budget cuts each measurement short: the sizes found so far are kept.
    auto budgeted = service();
    // One visited entry per extension stops every measurement early, which makes the result
    // incomplete.
    budgeted.limits.maxVisitedEntriesPerExtension = 1;
    const auto limited = budgeted.installedKernelExtensionsResult(false);
    EXPECT_FALSE(limited.isComplete);
    ASSERT_EQ(limited.kernelExtensions.size(), 2u);
    EXPECT_TRUE(limited.kernelExtensions[0].size.has_value());

    auto generous = service();
    // Limits wide enough for these small bundles give a complete result.
    generous.limits = {.maxVisitedEntriesPerExtension = 1000, .deadlineInterval = 600};
    EXPECT_TRUE(generous.installedKernelExtensionsResult(false).isComplete);

    const auto token = platform::CancellationToken::make();
    token.cancel();
    // Installs the already-cancelled token as the current one for this scope, so the scan returns
    // nothing and reports itself incomplete.
    platform::ScopedCurrentCancellation cancelled(token);
    EXPECT_EQ(service().installedKernelExtensionsResult(true), (KernelExtensionScanResult{{}, false}));
}

TEST(KernelExtensionServiceTest, OriginTextForms) {
    for (auto origin : {Origin::macOS, Origin::thirdParty, Origin::unknown}) {
        // Every origin's text form reads back as the same origin.
        EXPECT_EQ(fromString<Origin>(toString(origin)), origin);
    }
    // Text forms match case-sensitively: "MacOS" is refused, as is the empty string.
    EXPECT_EQ(fromString<Origin>("MacOS"), std::nullopt);
    EXPECT_EQ(fromString<Origin>(""), std::nullopt);
    // Display titles differ from the text forms used for coding.
    EXPECT_EQ(displayTitle(Origin::macOS), "macOS");
    EXPECT_EQ(displayTitle(Origin::thirdParty), "Third-party");
    EXPECT_EQ(displayTitle(Origin::unknown), "Unknown");
}

TEST(KernelExtensionServiceTest, InfoCodesItsKeysInOrderAndLeavesAbsentOnesOut) {
    const KernelExtensionInfo full{"/Library/Extensions/A B.kext", "A", "com.a", URL::folder("/Library/Extensions/A B.kext"),
                                   Origin::thirdParty, SizeInfo{4096, 10}};
    // Keys come out in declaration order; the folder URL percent-encodes the space and ends with a
    // slash.
    EXPECT_EQ(json::encode(full),
              R"({"id":"/Library/Extensions/A B.kext","name":"A","bundleIdentifier":"com.a",)"
              R"("url":"file:///Library/Extensions/A%20B.kext/","origin":"thirdParty",)"
              R"("size":{"allocatedBytes":4096,"logicalBytes":10}})");
    EXPECT_EQ(json::decode<KernelExtensionInfo>(json::encode(full)), full);

    const KernelExtensionInfo bare{"/S/x.kext", "x", std::nullopt, URL::folder("/S/x.kext"), Origin::macOS, std::nullopt};
    // An absent identifier and size are left out rather than written as null.
    EXPECT_EQ(json::encode(bare), R"({"id":"/S/x.kext","name":"x","url":"file:///S/x.kext/","origin":"macOS"})");
    // Explicit nulls decode to the same absent values.
    EXPECT_EQ(json::decode<KernelExtensionInfo>(
                  R"({"id":"/S/x.kext","name":"x","bundleIdentifier":null,"url":"file:///S/x.kext/","origin":"macOS","size":null})"),
              bare);

    // A missing id, a wrongly cased origin and a missing origin must each fail to decode.
    for (const char* bad : {R"({"name":"x","url":"file:///S/x.kext/","origin":"macOS"})",
                            R"({"id":"/S/x.kext","name":"x","url":"file:///S/x.kext/","origin":"MacOS"})",
                            R"({"id":"/S/x.kext","name":"x","url":"file:///S/x.kext/"})"}) {
        EXPECT_THROW(json::decode<KernelExtensionInfo>(bad), json::DecodingError) << bad;
    }
}

}  // namespace
}  // namespace pelko
