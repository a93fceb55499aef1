/*
 * Checks the compact vendor catalog form in three ways. Encoding and then decoding must return
 * equal profiles. Any byte string that is not exactly one whole form must decode to nullopt.
 * VendorProfileRegistry::load must prefer a whole compact form and otherwise fall back to the JSON
 * files. The last test ties the shipped compact form to the shipped JSON files.
 */
#include "core/vendors/VendorCatalogCompactForm.hpp"

#include "core/resources/CoreResourceBundle.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "platform/json/Coding.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using vendortest::definition;
using vendortest::profile;

/// Two profiles that use every field, optional ones both present and absent.
std::vector<VendorProfile> sampleProfiles() {
    // One definition sets riskMetadata and confidence, with some optional keys present and others
    // nullopt. The other definition has no paths and no explanation.
    auto full = definition(ArtifactKind::appBundle, {"/Applications/Acme.app", "~/Library/Acme*"});
    full.riskMetadata = ArtifactRiskMetadata{.userImpact = "Gone for good.",
                                             .userImpactKey = std::nullopt,
                                             .reversible = false,
                                             .recommendedAction = std::nullopt,
                                             .recommendedActionKey = "acme.action"};
    full.confidence = 0.85;
    auto bare = definition(ArtifactKind::cache, {});
    bare.explanation.reset();
    // The non-ASCII name checks that text survives the round trip byte for byte.
    return {profile("acme", {{"com.acme.app"}, {"com.acme."}, {"Acme", "Ünïcode"}}, {full, bare},
                    {{"Shared", {"~/Library/Acme Shared"}, "shared by the suite"}}),
            profile("empty")};
}

TEST(VendorCatalogCompactFormTest, HoldsEveryFieldOfTheProfiles) {
    const auto profiles = sampleProfiles();
    EXPECT_EQ(decodeCompactVendorCatalog(encodeCompactVendorCatalog(profiles)), profiles);
    // An empty catalog must round-trip to an empty vector, not to nullopt.
    EXPECT_EQ(decodeCompactVendorCatalog(encodeCompactVendorCatalog({})), std::vector<VendorProfile>{});
}

TEST(VendorCatalogCompactFormTest, RefusesBytesThatAreNotOneWholeForm) {
    const std::string bytes = encodeCompactVendorCatalog(sampleProfiles());
    // Cut anywhere short of its end.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        // Every proper prefix is refused, including the empty one at length 0.
        EXPECT_EQ(decodeCompactVendorCatalog(std::string_view(bytes).substr(0, length)), std::nullopt) << length;
    }
    // One trailing byte is enough to be refused, so the form must end exactly where the bytes end.
    EXPECT_EQ(decodeCompactVendorCatalog(bytes + '\0'), std::nullopt);
    std::string otherVersion = bytes;
    // The test treats the first '1' in the bytes as the form's version and expects a different
    // value to be refused.
    otherVersion[otherVersion.find('1')] = '2';
    EXPECT_EQ(decodeCompactVendorCatalog(otherVersion), std::nullopt);
    std::string unknownCase = bytes;
    // An unknown enumerator name fails the whole decode instead of being skipped.
    unknownCase.replace(unknownCase.find("appBundle"), 9, "appBundlX");
    EXPECT_EQ(decodeCompactVendorCatalog(unknownCase), std::nullopt);
    // JSON text is not accepted in place of the compact form.
    EXPECT_EQ(decodeCompactVendorCatalog("{\"version\": 1}"), std::nullopt);
}

TEST(VendorCatalogCompactFormTest, TheRegistryReadsItWhereItIsWholeAndTheJSONFilesElse) {
    const auto acme = json::encode(sampleProfiles()[0]);
    const std::string index = R"({"version": 1, "vendors": [{"id": "acme", "file": "acme.json"}]})";
    const auto compact = encodeCompactVendorCatalog({profile("from-compact")});
    struct Case {
        const char* name;
        std::optional<std::string> compactFile;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"no compact form", std::nullopt, {"acme"}},
        {"a whole compact form", compact, {"from-compact"}},
        {"a damaged compact form", compact.substr(0, compact.size() - 1), {"acme"}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh root, so a compact file from one case cannot leak into the next.
        testing::MacRoot root;
        root.createFile("/res/vendors/index.json", index);
        root.createFile("/res/vendors/acme.json", acme);
        if (c.compactFile) root.createFile("/res/vendors/index.catalog", *c.compactFile);
        const auto registry = VendorProfileRegistry::load(CoreResourceBundle::atMacPath("/res"));
        std::vector<std::string> ids;
        for (const auto& p : registry.profiles()) ids.push_back(p.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

// The build writes the shipped catalog's compact form; it must hold exactly what the JSON files say.
TEST(VendorCatalogCompactFormTest, TheShippedFormHoldsTheJSONFilesProfiles) {
    const auto resources = CoreResourceBundle::shipped();
    const auto path = resources.pathForResource("index", "catalog", "vendors");
    ASSERT_TRUE(path.has_value()) << resources.folder();
    const auto fromFiles = VendorProfileRegistry::loadCatalogFiles(resources);
    ASSERT_FALSE(fromFiles.empty());
    // Decoding the compact form must give exactly what the JSON route loads.
    EXPECT_EQ(decodeCompactVendorCatalog(resources.contentsOfResource(*path).value_or("")), fromFiles);
    // loadDefault takes the compact form when one is present, so this checks that the route
    // actually used agrees with the JSON files.
    EXPECT_EQ(VendorProfileRegistry::loadDefault().profiles(), fromFiles);
}

}  // namespace
}  // namespace pelko
