#include "core/resources/CoreResourceBundle.hpp"
#include "core/vendors/VendorPathHintIndex.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pelko {
namespace {

// The shipped catalog: every listed file decodes on its own, and every vendor the path hint index
// files under a category has a profile.
TEST(VendorCatalogTest, EveryShippedFileDecodes) {
    const auto resources = CoreResourceBundle::shipped();
    // The build stages the resources beside the library, which finds them there before any fallback.
    EXPECT_TRUE(resources.isHostPath());
    EXPECT_NE(resources.folder().find("/PelkoCoreResources"), std::string::npos) << resources.folder();
    const auto indexPath = resources.pathForResource("index", "json", "vendors");
    ASSERT_TRUE(indexPath.has_value()) << resources.folder();
    const auto index = json::decode<VendorProfileRegistry::Index>(*resources.contentsOfResource(*indexPath));
    ASSERT_FALSE(index.vendors.empty());
    std::set<std::string> ids;
    for (const auto& entry : index.vendors) {
        const auto path = resources.pathForResource(entry.file.substr(0, entry.file.size() - 5), "json", "vendors");
        ASSERT_TRUE(path.has_value()) << entry.file;
        try {
            const auto profile = json::decode<VendorProfile>(*resources.contentsOfResource(*path));
            EXPECT_EQ(profile.id, entry.id) << entry.file;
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
        if (std::string(id) != "adobe" && std::string(id) != "microsoft-office" && std::string(id) != "google" &&
            std::string(id) != "mozilla") {
            EXPECT_TRUE(VendorPathHintIndex::categoryForVendor(id).has_value()) << id;
        }
    }
}

}  // namespace
}  // namespace pelko
