/*
 * Checks the shipped vendor catalog. Every listed file must decode with the id its index entry
 * gives. Ids must be unique and the confidences in range. Every categorised vendor must have a
 * profile. Across profiles, no two path patterns may name the same or nested places. catalogPaths
 * splits each pattern into components, and overlap with sameItem compares two of them. A further
 * test pins down that comparison with hand-made pairs.
 */
#include "core/resources/CoreResourceBundle.hpp"
#include "core/vendors/VendorPathHintIndex.hpp"
#include "core/vendors/VendorMatching.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "platform/json/Coding.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace pelko {
namespace {

// The shipped catalog: every listed file decodes on its own, and every vendor the path hint index
// files under a category has a profile.
TEST(VendorCatalogTest, EveryShippedFileDecodes) {
    const auto resources = CoreResourceBundle::shipped();
    // The build stages the resources beside the library, which finds them there before any fallback.
    EXPECT_TRUE(resources.isHostPath());
    // Fails when the shipped resources are found by a fallback rather than beside the library.
    EXPECT_NE(resources.folder().find("/PelkoCoreResources"), std::string::npos) << resources.folder();
    const auto indexPath = resources.pathForResource("index", "json", "vendors");
    ASSERT_TRUE(indexPath.has_value()) << resources.folder();
    const auto index = json::decode<VendorProfileRegistry::Index>(*resources.contentsOfResource(*indexPath));
    ASSERT_FALSE(index.vendors.empty());
    std::set<std::string> ids;
    for (const auto& entry : index.vendors) {
        // Drops the last five characters, which assumes every entry ends in ".json".
        // loadCatalogFiles instead removes each ".json" it finds.
        const auto path = resources.pathForResource(entry.file.substr(0, entry.file.size() - 5), "json", "vendors");
        ASSERT_TRUE(path.has_value()) << entry.file;
        try {
            const auto profile = json::decode<VendorProfile>(*resources.contentsOfResource(*path));
            EXPECT_EQ(profile.id, entry.id) << entry.file;
            // insert's second is false for a repeated id, which flags a vendor listed twice.
            EXPECT_TRUE(ids.insert(profile.id).second) << "listed twice: " << profile.id;
            for (const auto& d : profile.artifacts) {
                EXPECT_FALSE(d.paths.empty()) << profile.id << ": " << d.title;
                EXPECT_GE(d.confidence, 0.0) << profile.id;
                EXPECT_LE(d.confidence, 1.0) << profile.id;
            }
        } catch (const json::DecodingError& e) {
            ADD_FAILURE() << entry.file << ": " << e.what();
        }
    }
    // Equal counts show that loading dropped no listed file.
    EXPECT_EQ(VendorProfileRegistry::loadDefault().profiles().size(), index.vendors.size());
}

TEST(VendorCatalogTest, EveryCategorisedVendorHasAProfile) {
    const auto registry = VendorProfileRegistry::loadDefault();
    std::set<std::string> ids;
    for (const auto& p : registry.profiles()) ids.insert(p.id);
    const char* const categorised[] = {
        "apple-mail", "microsoft-outlook", "microsoft-teams", "zoom", "cisco-jabber", "slack", "webex", "discord",
        "whatsapp", "telegram-desktop", "telegram", "signal", "thunderbird", "steam", "epic-games-launcher",
        "battle-net", "gog-galaxy", "heroic", "origin", "riot-client", "minecraft-launcher", "itch", "crossover",
        "xcode", "core-simulator", "swiftpm", "cocoapods", "carthage", "homebrew", "kubernetes-local",
        "android-studio", "jetbrains", "visual-studio-code", "unity", "docker-desktop", "utm", "rancher-desktop",
        "orbstack", "multipass", "vagrant", "unreal-engine", "java-toolchain", "parallels-desktop", "vmware-fusion",
        "virtualbox", "nodejs-toolchain", "python-toolchain", "apple-photos", "final-cut-pro", "garageband",
        "logic-pro", "icloud-drive", "microsoft-onedrive", "dropbox", "google-drive", "box-drive",
        "nextcloud-desktop", "synology-drive", "megasync", "pcloud-drive", "tresorit", "resilio-sync",
        "seafile-client", "safari", "arc-browser", "opera", "vivaldi", "time-machine", "mobile-sync", "backblaze",
        "carbon-copy-cloner", "archicad", "vectorworks", "automatic1111", "comfyui", "invokeai", "diffusionbee",
        "runpod", "malwarebytes", "bitdefender", "norton-360", "mcafee", "avast", "sophos", "eset", "trend-micro",
        "intego", "kaspersky", "sentinelone", "jamf", "cisco-secure-client",
        // vendors whose suites share folders
        "adobe", "microsoft-office", "google", "jetbrains", "mozilla"};
    for (const char* id : categorised) {
        EXPECT_TRUE(ids.count(id)) << "no profile for " << id;
        // The four suite vendors share folders and are only required to have a profile. Every
        // other id must also have a category in the path hint index.
        if (std::string(id) != "adobe" && std::string(id) != "microsoft-office" && std::string(id) != "google" &&
            std::string(id) != "mozilla") {
            EXPECT_TRUE(VendorPathHintIndex::categoryForVendor(id).has_value()) << id;
        }
    }
}

/// One path pattern of the shipped catalog, split into components; "~" and relative patterns
/// start with a "~" component.
struct CatalogPath {
    std::string vendor;
    std::string title;
    std::string pattern;
    // True for a carve-out's path, which the overlap test exempts.
    bool carveOut;
    std::vector<std::string> components;
};

std::vector<CatalogPath> catalogPaths(const VendorProfileRegistry& registry) {
    std::vector<CatalogPath> out;
    const auto add = [&out](const VendorProfile& p, const std::string& title, const std::string& pattern, bool carveOut) {
        const std::string trimmed = text::trimmed(pattern);
        std::vector<std::string> components;
        // An absolute pattern starts directly with its first name. Any other pattern, with or
        // without "~", gets one leading "~". For example, "~/Library/Caches" and "Library/Caches"
        // both give {"~","Library","Caches"}, while "/Library" gives {"Library"}.
        if (trimmed.empty() || trimmed.front() != '/') components.push_back("~");
        for (auto& piece : text::splitDroppingEmpty(trimmed, "/")) {
            // A "~" piece is dropped wherever it stands, so it is never counted twice.
            if (piece != "~") components.push_back(std::move(piece));
        }
        out.push_back({p.id, title, pattern, carveOut, std::move(components)});
    };
    for (const auto& p : registry.profiles()) {
        for (const auto& d : p.artifacts)
            for (const auto& path : d.paths) add(p, d.title, path, false);
        for (const auto& c : p.carveOuts)
            for (const auto& path : c.paths) add(p, c.title, path, true);
    }
    return out;
}

/// Whether the two components can name one item: literal names as the volume compares them
/// (without case), a wildcard as the resolver matches it (with case) against the other.
bool sameItem(const std::string& a, const std::string& b) {
    const bool wildA = a.find('*') != std::string::npos, wildB = b.find('*') != std::string::npos;
    // Two literals compare case-insensitively, so "Adobe" and "adobe" name one item.
    if (!wildA && !wildB) return text::lowercased(a) == text::lowercased(b);
    const auto literal = [](std::string s) {
        std::erase(s, '*');
        return s;
    };
    // When both components are wild, the stars are stripped from the one being matched. For
    // example, "com.microsoft.edgemac*" matches "com.microsoft.edgemac.Dev". The glob match is
    // case-sensitive, so "tm*.kext" does not match "TMProtection.kext".
    return (wildA && vendorGlobMatches(a, wildB ? literal(b) : b)) || (wildB && vendorGlobMatches(b, wildA ? literal(a) : a));
}

/// Equal, or one inside the other.
bool overlap(const CatalogPath& a, const CatalogPath& b) {
    // Only the shorter length is compared, so a path that is a component prefix of the other
    // counts as nested. "Chrome" against "Chrome Beta" differs at the last component and does not
    // overlap.
    const std::size_t n = std::min(a.components.size(), b.components.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!sameItem(a.components[i], b.components[i])) return false;
    }
    return true;
}

// A product's findings name only its own places: across profiles, no two paths are equal or
// nested (wildcards included) unless one of them is a carve-out, which reports a shared folder
// as shared and dangerous.
TEST(VendorCatalogTest, NoProfileClaimsAnotherProfilesPlaces) {
    const auto paths = catalogPaths(VendorProfileRegistry::loadDefault());
    ASSERT_FALSE(paths.empty());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            const auto& a = paths[i];
            const auto& b = paths[j];
            // Pairs within one vendor, and any pair that includes a carve-out, may overlap.
            if (a.vendor == b.vendor || a.carveOut || b.carveOut) continue;
            EXPECT_FALSE(overlap(a, b)) << a.vendor << " \"" << a.title << "\" " << a.pattern << " and " << b.vendor
                                        << " \"" << b.title << "\" " << b.pattern;
        }
    }
}

TEST(VendorCatalogTest, TheOverlapRuleTellsNestedPathsFromNeighbours) {
    const auto at = [](std::string vendor, std::string pattern) {
        // Builds a one-profile registry around the pattern and returns its only catalog path.
        return catalogPaths(VendorProfileRegistry(std::vector<VendorProfile>{
                                vendortest::profile(vendor, {}, {vendortest::definition(ArtifactKind::cache, {pattern})})}))
            .front();
    };
    struct Case {
        const char* a;
        const char* b;
        bool overlapping;
    } cases[] = {
        {"~/Library/Application Support/Google/Chrome", "~/Library/Application Support/Google/Chrome", true},
        {"~/Library/Application Support/Google/Chrome", "Library/Application Support/Google/Chrome/Default", true},
        {"~/Library/Caches/Adobe", "~/Library/Caches/adobe/Photoshop", true},
        {"~/Library/Application Support/Microsoft Edge*", "~/Library/Application Support/Microsoft Edge Beta", true},
        {"~/Library/Caches/com.microsoft.edgemac*", "~/Library/Caches/com.microsoft.edgemac.Dev*", true},
        {"/Users/Shared/Epic Games", "/Users/Shared/Epic Games/UE_*", true},
        {"~/Library/Application Support/Google/Chrome", "~/Library/Application Support/Google/Chrome Beta", false},
        {"~/Library/Caches/com.acme.*", "~/Library/Caches/org.acme.app", false},
        {"/Library/Extensions/tm*.kext", "/Library/Extensions/TMProtection.kext", false},
        {"~/.vscode/extensions", "/.vscode/extensions", false},
    };
    for (const auto& c : cases) EXPECT_EQ(overlap(at("a", c.a), at("b", c.b)), c.overlapping) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace pelko
