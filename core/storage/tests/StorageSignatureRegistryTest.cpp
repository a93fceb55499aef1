/*
 * Tests how the signature registry loads its table. A missing resource and each malformed resource
 * listed here give back the whole built-in table, and a resource that decodes is kept exactly as
 * written. loadFrom writes a resource into a temporary Mac root and loads it through a resource
 * bundle at that path, so every case goes through the same load path as a shipped bundle. The
 * tests also check the two views derived from a table: the marker signatures of one category, and
 * the map from package extension to category.
 */
#include "core/storage/StorageSignatureRegistry.hpp"

#include "core/resources/CoreResourceBundle.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Kind = StorageSignatureRegistry::Signature::Kind;

StorageSignatureRegistry loadFrom(const testing::MacRoot& root, std::string_view contents) {
    root.createFile("/Resources/storage-signatures.json", contents);
    return StorageSignatureRegistry::load(CoreResourceBundle::atMacPath("/Resources"));
}

TEST(StorageSignatureRegistryTest, BuiltInTableStandsInForAMissingOrBadResource) {
    testing::MacRoot root;
    root.createDirectory("/Resources");
    const auto builtIn = StorageSignatureRegistry::builtIn();
    // The table's size and its first and last patterns fix its order, and the later index-based
    // checks depend on that order.
    ASSERT_EQ(builtIn.signatures.size(), 16u);
    EXPECT_EQ(builtIn.version, 1);
    EXPECT_EQ(builtIn.signatures[0].pattern, "photoslibrary");
    EXPECT_EQ(builtIn.signatures[15].pattern, "launcher_profiles.json");

    // Only the folder exists, so the resource is absent and load has to give back the built-in
    // table.
    EXPECT_EQ(StorageSignatureRegistry::load(CoreResourceBundle::atMacPath("/Resources")), builtIn);
    const struct {
        const char* name;
        const char* json;
    } rejected[] = {
        {"not JSON", "{"},
        {"kind in lower case", R"({"version":2,"signatures":[{"category":"games","kind":"markerfile","pattern":"x"}]})"},
        {"category capitalised", R"({"version":2,"signatures":[{"category":"Games","kind":"markerFile","pattern":"x"}]})"},
        {"missing pattern", R"({"version":2,"signatures":[{"category":"games","kind":"markerFile"}]})"},
        {"missing version", R"({"signatures":[]})"},
        {"one good, one bad",
         R"({"version":2,"signatures":[{"category":"games","kind":"markerFile","pattern":"a"},{"category":"games","kind":"x","pattern":"b"}]})"},
    };
    // Each rejected case must give the whole built-in table. The "one good, one bad" case shows
    // that a single bad entry throws away the good one too, with no partial table kept.
    for (const auto& c : rejected) EXPECT_EQ(loadFrom(root, c.json), builtIn) << c.name;
}

TEST(StorageSignatureRegistryTest, DecodedResourceIsTakenAsIs) {
    testing::MacRoot root;
    // The unknown top-level key "extra" is ignored, and a null reason decodes as no value.
    const auto registry = loadFrom(root, R"({"version":7,"extra":1,"signatures":[
        {"category":"photos","kind":"packageExtension","pattern":"PhotosLibrary","reason":null},
        {"category":"games","kind":"markerFile","pattern":"Game-*.INFO","reason":"GOG"},
        {"category":"games","kind":"packageExtension","pattern":"gamepkg"},
        {"category":"development","kind":"packageExtension","pattern":"photoslibrary"}]})");
    EXPECT_EQ(registry.version, 7);
    ASSERT_EQ(registry.signatures.size(), 4u);
    EXPECT_FALSE(registry.signatures[0].reason.has_value());
    EXPECT_EQ(registry.signatures[1].reason, "GOG");

    // Markers come back exactly as written, never a package extension of the same category.
    const auto markers = registry.markerSignatures(StorageCategoryID::games);
    // Of the three games signatures, only the markerFile one counts as a marker; the
    // packageExtension one is left out.
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].pattern, "Game-*.INFO");
    EXPECT_TRUE(registry.markerSignatures(StorageCategoryID::photos).empty());

    // Extensions are lower-cased; the later of two signatures for one extension decides.
    const std::map<std::string, StorageCategoryID> expected{{"gamepkg", StorageCategoryID::games},
                                                            {"photoslibrary", StorageCategoryID::development}};
    // "PhotosLibrary" lower-cases to "photoslibrary", the same key as the later development entry,
    // so development wins that key; "gamepkg" stays games.
    EXPECT_EQ(registry.packageCategoryByExtension(), expected);

    // An empty signatures list is accepted as it is and is not replaced by the built-in table,
    // unlike a resource with no version.
    const auto empty = loadFrom(root, R"({"version":7,"signatures":[]})");
    EXPECT_EQ(empty.version, 7);
    EXPECT_TRUE(empty.signatures.empty());
    EXPECT_TRUE(empty.markerSignatures(StorageCategoryID::games).empty());
    EXPECT_TRUE(empty.packageCategoryByExtension().empty());
}

TEST(StorageSignatureRegistryTest, ShippedResourceHoldsTheReferenceTable) {
    // The shipped resource must decode to exactly the built-in table, so the two stay in step.
    EXPECT_EQ(StorageSignatureRegistry::loadDefault(), StorageSignatureRegistry::builtIn());
    const auto markers = StorageSignatureRegistry::builtIn().markerSignatures(StorageCategoryID::games);
    // Six of the sixteen built-in signatures are games markers, and the first of them is a marker
    // directory.
    ASSERT_EQ(markers.size(), 6u);
    EXPECT_EQ(markers[0].kind, Kind::markerDirectory);
    EXPECT_EQ(markers[0].pattern, ".egstore");
}

}  // namespace
}  // namespace pelko
