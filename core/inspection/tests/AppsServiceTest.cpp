/*
 * Checks that AppsService passes on what AppDiscoveryClient finds and what FileSizeCalculator
 * measures. Each answer comes in a plain form and in a result form that also reports completeness.
 * Each test builds its bundles inside a testing::MacRoot, so the service sees only the files the
 * test creates.
 */
#include "core/inspection/AppsService.hpp"

#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(AppsServiceTest, DiscoveryIsPassedOn) {
    testing::MacRoot root({.home = "/Users/u"});
    testing::makeApp(root, {.path = "/Applications/Star Forge.app", .bundleIdentifier = "com.example.StarForge",
                            .name = "Star Forge"});
    const AppsService service{AppDiscoveryClient(), FileSizeCalculator()};
    const auto apps = service.discoverApps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].bundleURL.path(), "/Applications/Star Forge.app");
    // The result form must carry the very same list and mark discovery complete.
    const auto result = service.discoverAppsResult();
    EXPECT_EQ(result.applications, apps);
    EXPECT_TRUE(result.isComplete);
}

TEST(AppsServiceTest, SizesTheBundleWithHiddenEntries) {
    testing::MacRoot root({.home = "/Users/u"});
    const std::string path = testing::makeApp(root, {.path = "/Applications/Star Forge.app", .executable = ""});
    root.createFileOfSize(path + "/Contents/Resources/data", 8192);
    root.createFileOfSize(path + "/Contents/Resources/.hidden", 4096);
    const AppEntity app{.name = "Star Forge", .bundleURL = URL::folder(path)};
    const AppsService service{AppDiscoveryClient(), FileSizeCalculator()};

    const SizeInfo size = service.calculateAppSize(app);
    // The check is at least, not equal: the hidden 4096-byte file must count, and anything else
    // makeApp wrote into the bundle may add more.
    EXPECT_GE(size.logicalBytes, 8192 + 4096);
    const auto walk = service.calculateAppSizeResult(app, std::nullopt, std::nullopt);
    EXPECT_TRUE(walk.isComplete);
    EXPECT_EQ(walk.size, size);

    // A budget of 1 is too small for this bundle, so the walk stops early and reports both the
    // limit and incompleteness.
    const auto limited = service.calculateAppSizeResult(app, 1, std::nullopt);
    EXPECT_TRUE(limited.wasBudgetLimited);
    EXPECT_FALSE(limited.isComplete);
    // A deadline of now has already passed when the walk starts, so it cannot finish.
    const auto late = service.calculateAppSizeResult(app, std::nullopt, std::chrono::steady_clock::now());
    EXPECT_FALSE(late.isComplete);

    const AppEntity gone{.name = "Gone", .bundleURL = URL::folder("/Applications/Gone.app")};
    // The measurement's own failures reach the caller unchanged.
    EXPECT_ANY_THROW(service.calculateAppSize(gone));
    // calculateAppSize throws for a bundle never created in the root; the result form reports the
    // walk as incomplete instead.
    EXPECT_FALSE(service.calculateAppSizeResult(gone, std::nullopt, std::nullopt).isComplete);
}

}  // namespace
}  // namespace pelko
