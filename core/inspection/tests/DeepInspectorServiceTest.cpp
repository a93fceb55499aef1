/*
 * Checks that the vendor-profile inspector matches apps by bundle-identifier prefix and returns
 * artifacts only for matching apps. Each returned explanation ends with the vendor source note
 * exactly once, and an artifact without an explanation stays without one.
 */
#include "core/inspection/DeepInspectorService.hpp"

#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using vendortest::definition;
using vendortest::profile;

// The three definitions cover a default explanation, one that already ends with the source note,
// and none at all.
TEST(DeepInspectorServiceTest, VendorArtifactsNoteTheirSourceOnce) {
    testing::MacRoot root({.home = "/Users/u"});
    root.createDirectory("/Users/u/Library/Caches/com.acme.editor");
    root.createDirectory("/Users/u/Library/Logs/Acme");
    root.createDirectory("/Users/u/Library/Acme Notes");

    auto cache = definition(ArtifactKind::cache, {"~/Library/Caches/com.acme.editor"});
    auto noted = definition(ArtifactKind::logs, {"~/Library/Logs/Acme"});
    // Already ends with the note, so the inspector must not append it a second time.
    noted.explanation = "Logs.\n\nSource: Layer C (Vendor Inspector)";
    auto bare = definition(ArtifactKind::unknown, {"~/Library/Acme Notes"});
    // Clearing the explanation checks that the inspector does not invent one from the note alone.
    bare.explanation.reset();
    const DeepInspectorService service(VendorProfileRegistry({profile("acme", {.bundleIDPrefixes = {"com.acme."}},
                                                                      {cache, noted, bare})}));

    const AppEntity editor{.name = "Acme Editor", .bundleID = "com.acme.editor",
                           .bundleURL = URL::folder("/Applications/Acme Editor.app")};
    const AppEntity other{.name = "Other", .bundleID = "org.other", .bundleURL = URL::folder("/Applications/Other.app")};
    EXPECT_TRUE(service.hasVendorProfileMatch(editor));
    EXPECT_FALSE(service.hasVendorProfileMatch(other));
    // An app with no matching profile yields no artifacts.
    EXPECT_TRUE(service.inspect(other, {}, {}).empty());

    const auto artifacts = service.inspect(editor, {}, {});
    ASSERT_EQ(artifacts.size(), 3u);
    // Keyed by kind because the test does not rely on the order of the returned artifacts.
    std::map<ArtifactKind, std::optional<std::string>> explanations;
    for (const auto& a : artifacts) explanations[a.kind] = a.explanation;
    // The cache definition keeps its default text and gains the source note once.
    EXPECT_EQ(explanations[ArtifactKind::cache], "Acme data.\n\nSource: Layer C (Vendor Inspector)");
    EXPECT_EQ(explanations[ArtifactKind::logs], "Logs.\n\nSource: Layer C (Vendor Inspector)");
    EXPECT_EQ(explanations[ArtifactKind::unknown], std::nullopt);
}

}  // namespace
}  // namespace pelko
