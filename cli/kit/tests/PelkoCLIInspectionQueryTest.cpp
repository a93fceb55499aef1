#include "cli/kit/PelkoCLIInspectionQuery.hpp"

#include <gtest/gtest.h>

#include "cli/kit/PelkoCLIBundleInfo.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"

namespace pelko {
namespace {

using Strings = std::vector<std::string>;
using Spec = testing::AppSpec;

Artifact finding(std::string title, Strings paths, std::optional<SizeInfo> size,
                 RiskLevel risk = RiskLevel::safe) {
    auto urls = testing::folderURLs(paths);
    return Artifact(ArtifactKind::cache, ArtifactDataClass::rebuildable, ArtifactScope::user, std::move(urls), size,
                    risk, std::nullopt, 0.875, std::nullopt, std::move(title), std::nullopt);
}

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

    EXPECT_EQ(titles(payload), (Strings{"Z big", "A", "A", "B", "a", "unsized", "zero"}));
    EXPECT_EQ(payload.artifacts[1].paths, Strings{"/a2"});
    EXPECT_EQ(payload.app, app);
    EXPECT_EQ(payload.generatedAt, inspection.generatedAt);
    EXPECT_EQ(payload.artifactCount, 7);
    EXPECT_EQ(payload.uninstallerCount, 2);
    EXPECT_EQ(payload.totalAllocatedBytes, 29'000'000);
    EXPECT_EQ(payload.artifacts[5].allocatedBytes, std::nullopt);
    EXPECT_EQ(payload.artifacts[5].logicalBytes, std::nullopt);

    // The "unsized" (no size) and "zero" (0 bytes) findings tie at 0 and are ordered by title.
    inspection.artifacts = {};
    const auto empty = PelkoCLIInspectionQuery::payload(app, inspection);
    EXPECT_EQ(empty.artifactCount, 0);
    EXPECT_EQ(empty.totalAllocatedBytes, 0);
    EXPECT_EQ(empty.uninstallerCount, 2);
}

TEST(PelkoCLIInspectionQueryTest, ArtifactWordsSizesAndSortedPaths) {
    Artifact artifact(ArtifactKind::groupContainer, ArtifactDataClass::syncRestorable, ArtifactScope::system,
                      {URL::folder("/b/x"), URL::file("/B/y"), URL::folder("/a")}, SizeInfo{8192, 5000},
                      RiskLevel::danger, std::nullopt, 0.5, std::nullopt, "Group", std::nullopt);
    const auto payload = PelkoCLIInspectionQuery::artifactPayload(artifact);
    EXPECT_EQ(payload, (PelkoCLIArtifactPayload{"Group", "groupContainer", "system", "syncRestorable", "danger", 0.5,
                                                8192, 5000, Strings{"/B/y", "/a", "/b/x"}}));
}

TEST(PelkoCLIInspectionQueryTest, SizesSaturateInsteadOfOverflowing) {
    AppInspection inspection;
    inspection.artifacts = {finding("a", {"/a"}, bytes(INT64_MAX)), finding("b", {"/b"}, bytes(INT64_MAX))};
    EXPECT_EQ(PelkoCLIInspectionQuery::payload({}, inspection).totalAllocatedBytes, INT64_MAX);
}

TEST(PelkoCLIInspectionQueryTest, TheTotalCountsAFolderNamedByTwoFindingsOnce) {
    testing::MacRoot root({.home = "/Users/u"});
    root.createFileOfSize("/Users/u/Library/Caches/com.example.foo/blob", 40960);
    AppInspection inspection;
    inspection.artifacts = {finding("Cache", {"/Users/u/Library/Caches/com.example.foo"}, bytes(40960)),
                            finding("Foo Cache", {"/Users/u/Library/Caches/com.example.foo/"}, bytes(40960))};
    inspection.artifacts[1].kind = ArtifactKind::unknown;
    const auto payload = PelkoCLIInspectionQuery::payload({}, inspection);
    EXPECT_EQ(payload.artifactCount, 2);
    EXPECT_EQ(payload.totalAllocatedBytes,
              static_cast<std::int64_t>(fs::lstat("/Users/u/Library/Caches/com.example.foo/blob")->allocatedSize));
}

TEST(PelkoCLIInspectionQueryTest, BundleInfoFromEitherPlistForm) {
    struct Case {
        const char* what;
        Spec spec;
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
    for (int i = 0; i < 2100; ++i) root.createFile("/Applications/Many.app/Contents/Resources/" + std::to_string(i));
    const auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation scoped(token);
    std::vector<AppInspectionPhase> phases;
    EXPECT_THROW(PelkoCLIInspectionQuery::inspect(AppInspectionService::production(), URL::folder("/Applications/Many.app"),
                                                  [&](AppInspectionPhase phase) { phases.push_back(phase); }),
                 platform::CancellationError);
    EXPECT_TRUE(phases.empty()) << "stopped before the inspection began";
}

}  // namespace
}  // namespace pelko
