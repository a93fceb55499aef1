// Entry points for what tools and apps hand over: launchd jobs, entitlements, the Xcode tool's
// JSON, package-manager listings, Steam's library list, app bundles' information and the keyed
// archives of asset descriptors.
#include "core/storage/SteamLibraryFolders.hpp"
#include "fuzz/FuzzEntry.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/plist/PropertyList.hpp"
#include "system/inventories/AppleIntelligenceAssetsService.hpp"
#include "system/inventories/XcodeComponentService.hpp"
#include "system/inventories/XcodeComponentServiceError.hpp"
#include "system/scanners/EntitlementsReader.hpp"
#include "system/scanners/HomebrewService.hpp"
#include "system/scanners/LaunchdScanner.hpp"

using namespace pelko;
using fuzz::require;

namespace {

/// A private folder for the inputs these decoders read from disk, removed when the program ends.
struct Scratch {
    std::string path = fs::makeTemporaryDirectory("pelko-fuzz.").value();
    ~Scratch() { (void)fs::removeAll(path); }
};

const std::string& scratch() {
    static const Scratch folder;
    return folder.path;
}

}  // namespace

// An app's Info.plist: whatever it says, the executable it names lies inside the bundle.
PELKO_FUZZ_ENTRY(Bundle) {
    const std::string bundle = scratch() + "/Fuzz.app";
    require(fs::createDirectory(bundle + "/Contents", {.withIntermediateDirectories = true}).ok(), "the bundle is made");
    require(fs::writeFile(bundle + "/Contents/Info.plist", bytes).ok(), "the input is written");
    auto opened = platform::Bundle::open(URL::folder(bundle));
    if (!opened) return;
    if (auto executable = opened->executableURL()) {
        require(fs::isSameOrDescendant(executable->path(), bundle) && executable->path() != bundle,
                "a bundle's executable lies inside it");
    }
}

// An asset descriptor's keyed archive (shared objects, references in loops): it decodes, the same
// way each time, or is refused.
PELKO_FUZZ_ENTRY(KeyedArchive) {
    plist::Value::Dictionary fields{
        {"assetDescriptor", plist::Value::data(plist::Value::Data(bytes.begin(), bytes.end()))}};
    plist::Value::Dictionary outer{{"SUCorePersistedStatePolicySecureCodedObjectsFields", plist::Value(std::move(fields))}};
    auto file = plist::writeBinary(plist::Value(std::move(outer)));
    require(file.ok(), "the descriptor is written");
    const std::string path = scratch() + "/descriptor.plist";
    require(fs::writeFile(path, *file).ok(), "the input is written");
    const auto outcome = AppleIntelligenceAssetsService::decodeDescriptor(URL::file(path));
    const auto again = AppleIntelligenceAssetsService::decodeDescriptor(URL::file(path));
    require(again.descriptor == outcome.descriptor && again.error == outcome.error, "a descriptor decodes the same way");
}

PELKO_FUZZ_ENTRY(LaunchdJob) {
    (void)LaunchdScanner::parseJob(bytes, URL::file("/Library/LaunchAgents/com.example.job.plist"));
}

PELKO_FUZZ_ENTRY(Entitlements) { (void)EntitlementsReader::parseEntitlements(bytes); }

PELKO_FUZZ_ENTRY(XcodeJSON) {
    try {
        (void)XcodeComponentService::decodeMetalToolchain(bytes);
    } catch (const XcodeComponentServiceError&) {
        // The tool's answer could not be read: the service's own error.
    }
}

PELKO_FUZZ_ENTRY(HomebrewListing) {
    const HomebrewInstallation installation{URL::file("/opt/homebrew/bin/brew"), URL::folder("/opt/homebrew")};
    for (auto kind : {HomebrewPackageKind::formula, HomebrewPackageKind::cask}) {
        for (const auto& package : HomebrewService::parseListing(std::string(bytes), kind, installation)) {
            require(!package.name.empty(), "a listed package has a name");
        }
    }
}

PELKO_FUZZ_ENTRY(SteamLibraryFolders) { (void)parseSteamLibraryFolderPaths(bytes); }
