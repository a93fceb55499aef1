/*
 * Tests PelkoCLIInspectionQuery, which turns an AppInspection into the CLI payload. The tests
 * cover sort order, totals that saturate and count a shared folder once, and mapping of artifact
 * fields. Further tests read name, identifier, version and build from a bundle's Info.plist in XML
 * or binary form, and check that a cancelled token stops `inspect`. The last tests change a
 * bundle's files part way through an inspection, using ChangeOnceListed, and check that vanished
 * entries are not reported as unreadable while a real permission failure is.
 */
#include "cli/kit/PelkoCLIInspectionQuery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include "cli/kit/PelkoCLIBundleInfo.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"
#include "testing/URLPaths.hpp"

namespace pelko {
namespace {

using Strings = std::vector<std::string>;
using Spec = testing::AppSpec;

// Builds a user-scope rebuildable cache finding with confidence 0.875, so each test sets only the
// title, paths, size and risk.
Artifact finding(std::string title, Strings paths, std::optional<SizeInfo> size,
                 RiskLevel risk = RiskLevel::safe) {
    auto urls = testing::folderURLs(paths);
    return Artifact(ArtifactKind::cache, ArtifactDataClass::rebuildable, ArtifactScope::user, std::move(urls), size,
                    risk, std::nullopt, 0.875, std::nullopt, std::move(title), std::nullopt);
}

// The logical size is half the allocated size, so bytes(5'000'000) gives {5'000'000, 2'500'000}.
SizeInfo bytes(std::int64_t allocated) { return {allocated, allocated / 2}; }

Strings titles(const PelkoCLIInspectionPayload& payload) {
    Strings out;
    for (const auto& a : payload.artifacts) out.push_back(a.title);
    return out;
}

TEST(PelkoCLIInspectionQueryTest, ArtifactsLargestFirstThenByTitleAndStable) {
    AppInspection inspection;
    inspection.generatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    inspection.uninstallers.resize(2);
    inspection.artifacts = {
        finding("unsized", {"/u"}, std::nullopt),
        finding("B", {"/b"}, bytes(5'000'000)),
        finding("zero", {"/z"}, bytes(0)),
        finding("A", {"/a2"}, bytes(5'000'000)),
        finding("A", {"/a1"}, bytes(5'000'000)),  // equal in both keys: keeps the inspection's order
        finding("Z big", {"/big"}, bytes(9'000'000)),
        finding("a", {"/lower"}, bytes(5'000'000)),  // "A" < "B" < "a": plain code-point order
    };
    const PelkoCLIAppInfo app{"Foo", "com.example.foo", "1.0", "7", "/Applications/Foo.app"};
    const auto payload = PelkoCLIInspectionQuery::payload(app, inspection);

    // Largest allocation comes first: 9M, then the four 5M findings by title in code-point order,
    // then the two that count as 0. The two "A" findings keep their input order.
    EXPECT_EQ(titles(payload), (Strings{"Z big", "A", "A", "B", "a", "unsized", "zero"}));
    // The "/a2" finding came first in the inspection, so a stable sort leaves it first among the
    // equal "A" entries.
    EXPECT_EQ(payload.artifacts[1].paths, Strings{"/a2"});
    EXPECT_EQ(payload.app, app);
    EXPECT_EQ(payload.generatedAt, inspection.generatedAt);
    EXPECT_EQ(payload.artifactCount, 7);
    EXPECT_EQ(payload.uninstallerCount, 2);
    // 9'000'000 + 4 × 5'000'000 = 29'000'000. The unsized finding adds nothing.
    EXPECT_EQ(payload.totalAllocatedBytes, 29'000'000);
    // Row 5 is "unsized": a missing SizeInfo leaves both byte fields empty rather than zero.
    EXPECT_EQ(payload.artifacts[5].allocatedBytes, std::nullopt);
    EXPECT_EQ(payload.artifacts[5].logicalBytes, std::nullopt);

    // The "unsized" (no size) and "zero" (0 bytes) findings tie at 0 and are ordered by title.
    inspection.artifacts = {};
    const auto empty = PelkoCLIInspectionQuery::payload(app, inspection);
    EXPECT_EQ(empty.artifactCount, 0);
    EXPECT_EQ(empty.totalAllocatedBytes, 0);
    // The uninstaller count comes from the inspection's uninstallers, not from its artifacts, so
    // it stays 2.
    EXPECT_EQ(empty.uninstallerCount, 2);
}

TEST(PelkoCLIInspectionQueryTest, ArtifactWordsSizesAndSortedPaths) {
    Artifact artifact(ArtifactKind::groupContainer, ArtifactDataClass::syncRestorable, ArtifactScope::system,
                      {URL::folder("/b/x"), URL::file("/B/y"), URL::folder("/a")}, SizeInfo{8192, 5000},
                      RiskLevel::danger, std::nullopt, 0.5, std::nullopt, "Group", std::nullopt);
    const auto payload = PelkoCLIInspectionQuery::artifactPayload(artifact);
    // Enums become their case names, and paths are sorted by code point. 'B' (0x42) sorts before
    // 'a' (0x61), so "/B/y" comes before "/a" and "/b/x".
    EXPECT_EQ(payload, (PelkoCLIArtifactPayload{"Group", "groupContainer", "system", "syncRestorable", "danger", 0.5,
                                                8192, 5000, Strings{"/B/y", "/a", "/b/x"}}));
}

TEST(PelkoCLIInspectionQueryTest, SizesSaturateInsteadOfOverflowing) {
    AppInspection inspection;
    inspection.artifacts = {finding("a", {"/a"}, bytes(INT64_MAX)), finding("b", {"/b"}, bytes(INT64_MAX))};
    // Adding two INT64_MAX sizes clamps at INT64_MAX instead of wrapping negative.
    EXPECT_EQ(PelkoCLIInspectionQuery::payload({}, inspection).totalAllocatedBytes, INT64_MAX);
}

TEST(PelkoCLIInspectionQueryTest, TheTotalCountsAFolderNamedByTwoFindingsOnce) {
    testing::MacRoot root({.home = "/Users/u"});
    root.createFileOfSize("/Users/u/Library/Caches/com.example.foo/blob", 40960);
    AppInspection inspection;
    inspection.artifacts = {finding("Cache", {"/Users/u/Library/Caches/com.example.foo"}, bytes(40960)),
                            finding("Foo Cache", {"/Users/u/Library/Caches/com.example.foo/"}, bytes(40960))};
    // The two findings now differ in kind as well as title. They share only the folder, and one
    // names it with a trailing slash.
    inspection.artifacts[1].kind = ArtifactKind::unknown;
    const auto payload = PelkoCLIInspectionQuery::payload({}, inspection);
    EXPECT_EQ(payload.artifactCount, 2);
    // The total equals the blob's allocated size as measured on disk, not the 81'920 sum of the
    // two findings' sizes.
    EXPECT_EQ(payload.totalAllocatedBytes,
              static_cast<std::int64_t>(fs::lstat("/Users/u/Library/Caches/com.example.foo/blob")->allocatedSize));
}

TEST(PelkoCLIInspectionQueryTest, BundleInfoFromEitherPlistForm) {
    struct Case {
        const char* what;
        Spec spec;
        // For the name, CFBundleName wins over the display name, and a non-string CFBundleName
        // falls back to the display name. With neither, the name is the bundle's file name without
        // ".app". An empty identifier reads as absent, and CFBundleVersion becomes the build.
        PelkoCLIAppInfo expected;
    } cases[] = {
        {"xml", {.path = "/Applications/Foo.app", .name = "Foo Pro", .displayName = "Foo!", .version = "2.1",
                 .extra = {{"CFBundleVersion", plist::Value("210")}}},
         {"Foo Pro", "com.example.foo", "2.1", "210", "/Applications/Foo.app"}},
        {"binary", {.path = "/Applications/Bin.app", .bundleIdentifier = "com.example.bin", .name = "Bin",
                    .version = "3", .binaryPlist = true},
         {"Bin", "com.example.bin", "3", std::nullopt, "/Applications/Bin.app"}},
        {"display name only", {.path = "/Applications/D.app", .displayName = "Dee"},
         {"Dee", "com.example.foo", std::nullopt, std::nullopt, "/Applications/D.app"}},
        {"name that is no text", {.path = "/Applications/N.app", .displayName = "Shown",
                                  .extra = {{"CFBundleName", plist::Value(std::int64_t{3})}}},
         {"Shown", "com.example.foo", std::nullopt, std::nullopt, "/Applications/N.app"}},
        {"no names", {.path = "/Applications/Plain Name.app", .bundleIdentifier = ""},
         {"Plain Name", std::nullopt, std::nullopt, std::nullopt, "/Applications/Plain Name.app"}},
        {"no Info.plist", {.path = "/Applications/Bare.app", .writeInfoPlist = false},
         {"Bare", std::nullopt, std::nullopt, std::nullopt, "/Applications/Bare.app"}},
    };
    testing::MacRoot root;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::makeApp(root, c.spec);
        EXPECT_EQ(readBundleInfo(URL::folder(c.spec.path)), c.expected);
    }
    // A cut-off plist cannot be parsed, so only the path gives the name.
    root.createFile("/Applications/Broken.app/Contents/Info.plist", "<plist><dict><key>CFBundleName");
    EXPECT_EQ(readBundleInfo(URL::folder("/Applications/Broken.app")),
              (PelkoCLIAppInfo{"Broken", std::nullopt, std::nullopt, std::nullopt, "/Applications/Broken.app"}));
    // Told apart by whether the Info.plist was read: one without names still was.
    EXPECT_EQ(readInfoPlistBundleInfo(URL::folder("/Applications/Broken.app")), std::nullopt);
    EXPECT_EQ(readInfoPlistBundleInfo(URL::folder("/Applications/Bare.app")), std::nullopt);
    EXPECT_EQ(readInfoPlistBundleInfo(URL::folder("/Applications/Plain Name.app")),
              readBundleInfo(URL::folder("/Applications/Plain Name.app")));
}

TEST(PelkoCLIInspectionQueryTest, ACancelledInspectionStopsWhileTheBundleIsLookedOver) {
    testing::MacRoot root;
    testing::makeApp(root, {.path = "/Applications/Many.app"});
    // The many Resources entries give the bundle walk a lot to enumerate.
    for (int i = 0; i < 2100; ++i) root.createFile("/Applications/Many.app/Contents/Resources/" + std::to_string(i));
    const auto token = platform::CancellationToken::make();
    token.cancel();
    // The token is cancelled before it is made current, so the first cancellation check inside
    // `inspect` throws.
    platform::ScopedCurrentCancellation scoped(token);
    std::vector<AppInspectionPhase> phases;
    EXPECT_THROW(PelkoCLIInspectionQuery::inspect(AppInspectionService::production(), URL::folder("/Applications/Many.app"),
                                                  [&](AppInspectionPhase phase) { phases.push_back(phase); }),
                 platform::CancellationError);
    // No phase callback fires, so the cancellation happens before the first phase is reported.
    EXPECT_TRUE(phases.empty()) << "stopped before the inspection began";
}

/// Runs `change` once, the first time an enumeration has listed `folder` and before it looks at
/// any entry there: what a program changing the bundle meanwhile does, at the worst moment.
class ChangeOnceListed {
public:
    // The folder and change are stored under the lock before the observer is installed, so the
    // observer never sees a half-set state.
    ChangeOnceListed(std::string folder, std::function<void()> change) {
        {
            const std::lock_guard lock(state().mutex);
            state().folder = std::move(folder);
            state().change = std::move(change);
        }
        fs::setDirectoryListedObserver([](const std::string& listed) {
            // The inspection may enumerate on other threads too, and the change may enumerate.
            std::function<void()> change;
            {
                const std::lock_guard lock(state().mutex);
                if (listed != state().folder) return;
                // Taking the change out with exchange makes it run only once, even if the folder
                // is listed again or on another thread.
                change = std::exchange(state().change, nullptr);
            }
            // The change runs outside the lock because it may list folders itself. That would call
            // the observer again and re-lock the non-recursive mutex.
            if (change) change();
        });
    }
    // The observer is removed before the pending change is dropped, so no later listing can run a
    // change that outlives the test case.
    ~ChangeOnceListed() {
        fs::setDirectoryListedObserver(nullptr);
        const std::lock_guard lock(state().mutex);
        state().change = nullptr;
    }
    // Copying is disabled because each instance installs and removes the one process-wide
    // observer.
    ChangeOnceListed(const ChangeOnceListed&) = delete;
    ChangeOnceListed& operator=(const ChangeOnceListed&) = delete;

private:
    struct State {
        std::mutex mutex;
        std::string folder;
        std::function<void()> change;
    };
    // The observer lambda captures nothing and reaches the folder and change through this
    // function-local static. A second instance overwrites the first one's folder and change.
    static State& state() {
        static State shared;
        return shared;
    }
};

TEST(PelkoCLIInspectionQueryTest, WhatVanishesWhileTheBundleIsLookedOverIsNotTakenForUnreadable) {
    const std::string bundle = "/Applications/Busy.app";
    const std::string resources = bundle + "/Contents/Resources";
    const std::string work = resources + "/Work";
    const auto makeBundle = [&](const testing::MacRoot& root) {
        testing::makeApp(root, {.path = bundle, .bundleIdentifier = "com.example.busy", .name = "Busy"});
        root.createFileOfSize(resources + "/blob", 64 * 1024);
        root.createFile(resources + "/scratch.tmp", "temporary");
        root.createFile(work + "/part.tmp", "temporary");
        root.createFile(work + "/more.tmp", "temporary");
    };
    const auto inspectBundle = [&] {
        return PelkoCLIInspectionQuery::inspect(AppInspectionService::production(), URL::folder(bundle), {});
    };
    const auto ownRow = [&](const PelkoCLIInspectionPayload& payload) {
        // The bundle's own row is the artifact whose only path is the bundle itself.
        const auto own = std::find_if(payload.artifacts.begin(), payload.artifacts.end(),
                                      [&](const auto& a) { return a.paths == Strings{bundle}; });
        return own == payload.artifacts.end() ? std::nullopt : std::optional(*own);
    };
    const struct {
        const char* name;
        // Each change runs at the first listing of this folder: Resources for the first three
        // cases and Work for the last.
        std::string listed;  // the folder whose listing the change follows
        std::function<void()> change;
    } cases[] = {
        {"a file removed after its folder is listed", resources,
         [&] { ASSERT_TRUE(fs::remove(resources + "/scratch.tmp")); }},
        {"a folder removed before it is opened", resources, [&] { ASSERT_TRUE(fs::removeAll(work)); }},
        {"a folder replaced by a file before it is opened", resources,
         [&] {
             ASSERT_TRUE(fs::removeAll(work));
             ASSERT_TRUE(fs::writeFile(work, "now a file"));
         }},
        {"a folder removed after it is listed, with what it held", work, [&] { ASSERT_TRUE(fs::removeAll(work)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh root and bundle, because the changes destroy parts of it.
        testing::MacRoot root;
        makeBundle(root);
        const ChangeOnceListed changing(c.listed, c.change);
        const auto payload = inspectBundle();
        // Entries that vanish or change type mid-walk must not be reported as a read failure.
        EXPECT_EQ(payload.bundleReadFailure, std::nullopt)
            << "nothing in the bundle is closed to this user, yet it says: "
            << (payload.bundleReadFailure ? payload.bundleReadFailure->part + ": " + payload.bundleReadFailure->reason
                                          : "");
        EXPECT_EQ(payload.app.bundleIdentifier, "com.example.busy");
        const auto own = ownRow(payload);
        ASSERT_TRUE(own) << "the bundle's own row";
        // value_or(0) makes a missing size fail here; 64 × 1024 = 65'536 is the blob alone.
        EXPECT_GE(own->allocatedBytes.value_or(0), 64 * 1024) << "sized";
    }

    // A folder closed to this user at that moment is still what marks the bundle.
    testing::MacRoot root({.traversable = true});
    makeBundle(root);
    // Work is given to the unprivileged user so that, while running as that user, the change can
    // chmod it to 0.
    root.setOwner(work, testing::unprivilegedUid, testing::unprivilegedGid);
    testing::runUnprivileged([&] {
        const ChangeOnceListed changing(resources, [&] { ASSERT_TRUE(fs::setPermissions(work, 0)); });
        const auto payload = inspectBundle();
        // A folder that exists but cannot be read is reported by its path relative to the bundle.
        // namedFromPath is false because the name still came from Info.plist.
        EXPECT_EQ(payload.bundleReadFailure,
                  (PelkoCLIBundleReadFailure{"Contents/Resources/Work", "Permission denied", false}));
        const auto own = ownRow(payload);
        ASSERT_TRUE(own) << "the bundle's own row";
        // With part of the bundle unreadable, its own row is left unsized rather than
        // undercounted.
        EXPECT_EQ(own->allocatedBytes, std::nullopt);
    });
}

}  // namespace
}  // namespace pelko
