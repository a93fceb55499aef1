/*
 * Exercises VendorPathHintIndex, built from a registry and a home folder. The tests cover the
 * per-category entry order, hint lookup by the deepest containing entry, the fixed risk data of
 * carve-outs, and roots reduced to the innermost folders. They also cover ties between vendors and
 * the fixed vendor-to-category sets. The fixture creates a small Mac root with the folders and the
 * preferences file that the profiles name.
 */
#include "core/vendors/VendorPathHintIndex.hpp"

#include "core/vendors/VendorProfileRegistry.hpp"
#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using vendortest::definition;
using vendortest::profile;

using testing::pathsOf;

class VendorPathHintIndexTest : public ::testing::Test {
protected:
    VendorPathHintIndexTest() : root_(testing::MacRootOptions{.home = "/Users/ann"}) {
        for (const char* folder : {"Library/Application Support/Steam/steamapps", "Library/Application Support/SteamExtra",
                                   "Library/Application Support/Steam/config", "Applications/Steam.app", "A/Data/Cache",
                                   "A/Database", "Volumes/Games/Steam"}) {
            const std::string path(folder);
            // Folders starting with "Library" are created under ann's home, and the others at the
            // root.
            root_.createDirectory(path.rfind("Library", 0) == 0 ? "/Users/ann/" + path : "/" + path);
        }
        root_.createFile("/Users/ann/Library/Preferences/com.valvesoftware.steam.plist");
    }
    testing::MacRoot root_;
    URL home_{"/Users/ann", true};
};

TEST_F(VendorPathHintIndexTest, FilesVendorItemsLongestFirst) {
    const auto steam = profile(
        "steam", {},
        {definition(ArtifactKind::applicationSupport, {"/Volumes/Games/Steam", "~/Library/Application Support/Steam"},
                    ArtifactDataClass::userData, RiskLevel::caution, "Steam Support"),
         definition(ArtifactKind::applicationSupport, {"~/Library/Application Support/Steam/steamapps"},
                    ArtifactDataClass::syncRestorable, RiskLevel::caution, "Steam Library"),
         definition(ArtifactKind::preferences, {"~/Library/Preferences/com.valvesoftware.steam.plist"},
                    ArtifactDataClass::configuration, RiskLevel::caution, "Steam Preferences"),
         definition(ArtifactKind::appBundle, {"/Applications/Steam.app"}, ArtifactDataClass::app, RiskLevel::safe,
                    "Steam App")},
        {{"Steam (Shared)", {"~/Library/Application Support/Steam/config"}, "Shared config."}});
    // "zoom-video" is in no category set, so its definition is not indexed.
    const auto unlisted = profile("zoom-video", {}, {definition(ArtifactKind::cache, {"/A/Data"})});
    const VendorPathHintIndex index(VendorProfileRegistry({steam, unlisted}), home_);

    const auto& games = index.entriesByCategory().at(StorageCategoryID::games);
    std::vector<std::string> order;
    for (const auto& e : games) order.push_back(e.path);
    // Entries are ordered longest path first. "/Volumes/Games/Steam" is absent from the list.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "/Users/ann/Library/Preferences/com.valvesoftware.steam.plist",
                         "/Users/ann/Library/Application Support/Steam/steamapps",
                         "/Users/ann/Library/Application Support/Steam/config",
                         "/Users/ann/Library/Application Support/Steam",
                         "/Applications/Steam.app",
                     }));
    EXPECT_EQ(index.entriesByCategory().size(), 1u);  // the unlisted vendor adds nothing

    const struct {
        const char* path;
        std::optional<std::string> title;
    } lookups[] = {
        {"/Users/ann/Library/Application Support/Steam/steamapps/common/Game/data.bin", "Steam Library"},
        {"/Users/ann/Library/Application Support/Steam/steamapps", "Steam Library"},
        {"/Users/ann/Library/Application Support/Steam/logs/x.txt", "Steam Support"},
        {"/Users/ann/Library/Application Support/Steam/./config/../config/a", "Steam (Shared)"},
        {"/Users/ann/Library/Application Support/SteamExtra", std::nullopt},
        {"/Volumes/Games/Steam/x", std::nullopt},
    };
    for (const auto& l : lookups) {
        const auto hint = index.hint(URL::file(l.path), StorageCategoryID::games);
        EXPECT_EQ(hint ? std::optional<std::string>(hint->artifactTitle) : std::nullopt, l.title) << l.path;
    }
    // The same path gives no hint when asked about a category the vendor is not filed under.
    EXPECT_FALSE(index.hint(URL::folder("/Users/ann/Library/Application Support/Steam"), StorageCategoryID::documents));

    const auto carved = index.hint(URL::folder("/Users/ann/Library/Application Support/Steam/config"),
                                   StorageCategoryID::games);
    ASSERT_TRUE(carved.has_value());
    EXPECT_EQ(carved->vendorID, "steam");
    EXPECT_EQ(carved->vendorName, "Vendor steam");
    // A carve-out has no artifact kind and reports itself as shared and dangerous, with the fixed
    // impact and action keys asserted below.
    EXPECT_EQ(carved->artifactKind, ArtifactKind::unknown);
    EXPECT_EQ(carved->artifactDataClass, ArtifactDataClass::shared);
    EXPECT_EQ(carved->riskLevel, RiskLevel::danger);
    EXPECT_EQ(carved->explanation, "Shared config.");
    EXPECT_EQ(carved->path, "/Users/ann/Library/Application Support/Steam/config");
    ASSERT_TRUE(carved->riskMetadata.has_value());
    EXPECT_EQ(carved->riskMetadata->userImpactKey, "vendor.risk.impact.shared_security_suite_data");
    EXPECT_EQ(carved->riskMetadata->recommendedActionKey, "vendor.risk.action.use_vendor_uninstaller_first");
    EXPECT_EQ(carved->riskMetadata->reversible, false);

    // Folders of definitions become roots, reduced to the innermost; app bundles, files and carve-outs never do.
    EXPECT_EQ(pathsOf(index.roots(StorageCategoryID::games)),
              (std::vector<std::string>{"/Users/ann/Library/Application Support/Steam/steamapps"}));
    EXPECT_TRUE(index.roots(StorageCategoryID::apps).empty());
    EXPECT_TRUE(index.roots(StorageCategoryID::other).empty());
}

TEST_F(VendorPathHintIndexTest, RootsKeepTheInnermostOfOverlappingFolders) {
    const auto dev = profile("xcode", {},
                             {definition(ArtifactKind::cache, {"/A/Data", "/A/Database"}),
                              definition(ArtifactKind::cache, {"/A/Data/Cache", "/A/Database"})});
    const VendorPathHintIndex index(VendorProfileRegistry({dev}), home_);
    // "/A/Data/Cache" replaces "/A/Data". "/A/Database" stays as a separate root because it is not
    // inside "/A/Data", despite sharing its string prefix.
    EXPECT_EQ(pathsOf(index.roots(StorageCategoryID::development)),
              (std::vector<std::string>{"/A/Data/Cache", "/A/Database"}));
    // A category with no roots has no key in the map at all.
    EXPECT_EQ(index.rootsByCategory().count(StorageCategoryID::games), 0u);
}

TEST_F(VendorPathHintIndexTest, FirstProfileWinsForTheSamePath) {
    const auto first = profile("slack", {}, {definition(ArtifactKind::cache, {"/A/Data"})});
    const auto second = profile("discord", {}, {definition(ArtifactKind::cache, {"/A/Data"})});
    const VendorPathHintIndex index(VendorProfileRegistry({first, second}), home_);
    // Both entries are kept, but the lookup below takes the one from the earlier profile.
    EXPECT_EQ(index.entriesByCategory().at(StorageCategoryID::communication).size(), 2u);
    EXPECT_EQ(index.hint(URL::file("/A/Data/x"), StorageCategoryID::communication)->vendorID, "slack");
}

TEST(VendorPathHintIndexCategoryTest, SixFixedSets) {
    const struct {
        const char* id;
        std::optional<StorageCategoryID> category;
    } cases[] = {
        {"zoom", StorageCategoryID::communication},   {"steam", StorageCategoryID::games},
        {"jetbrains", StorageCategoryID::development}, {"logic-pro", StorageCategoryID::photos},
        {"dropbox", StorageCategoryID::documents},    {"cisco-secure-client", StorageCategoryID::systemData},
        {"zoom-video", std::nullopt},                  {"Zoom", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VendorPathHintIndex::categoryForVendor(c.id), c.category) << c.id;
}

}  // namespace
}  // namespace pelko
