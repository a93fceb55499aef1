/*
 * Finds installed Metal toolchain and predictive code-completion model assets in catalog folders.
 * The live catalogs are two fixed system paths per kind. assetDirectories collects resolved,
 * deduplicated ".asset" folders; the two discover methods then read each folder's property list
 * and total its allocated file sizes. Folders or catalogs that could not be fully read are
 * reported in incompletePaths rather than failing the scan. Toolchains are returned newest build
 * first; the model reports its highest version and a total size only when every asset was sized.
 * An empty variant reports nothing installed.
 */
#include "system/inventories/XcodeComponentAssetScanner.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace pelko {

namespace {

using Status = XcodeComponentInstallationStatus;

/// An asset's Info.plist holds its few properties: a few kilobytes.
constexpr std::uint64_t maxAssetInfoSize = 1024 * 1024;

// Sorts and then removes adjacent duplicates. A folder that failed both reads is therefore
// reported once.
std::vector<std::string> sortedUnique(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::vector<URL> catalogs(std::initializer_list<const char*> paths) {
    std::vector<URL> urls;
    for (const char* path : paths) urls.push_back(URL::folder(path));
    return urls;
}

std::string numberText(const plist::Value& value) {
    // An integer above the signed 64-bit range is printed through its unsigned value, so it does
    // not come out negative.
    if (auto n = value.asInt64()) return value.isLargeUnsigned() ? std::to_string(*value.asUInt64()) : std::to_string(*n);
    if (auto r = value.asReal()) {
        // Plain decimal digits, never an exponent: a build of 1000000 reads "1000000", not "1e+06".
        char buffer[400];
        // A double up to about 1.8e308 prints in fixed notation as at most 309 integer digits plus
        // its fraction, which the 400-byte buffer holds. With no precision given, the shortest
        // exact form is printed, so 1.5 reads "1.5".
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *r, std::chars_format::fixed);
        if (error == std::errc()) return std::string(buffer, end);
    }
    return {};
}

}  // namespace

XcodeComponentAssetScanResult<std::vector<XcodeMetalToolchain>> EmptyXcodeComponentAssetScanner::discoverMetalToolchains() const {
    return {};
}

XcodeComponentAssetScanResult<XcodePredictiveCodeCompletionModel>
EmptyXcodeComponentAssetScanner::discoverPredictiveCodeCompletionModel() const {
    // The same "not installed" answer that the real scanner gives when it finds no asset folder.
    return {.value = {.status = Status::notInstalled, .version = std::nullopt, .sizeBytes = std::nullopt}, .incompletePaths = {}};
}

const std::vector<URL>& XcodeComponentAssetScanner::liveMetalAssetCatalogURLs() {
    // Built on the first call and returned by reference to every caller after it.
    static const platform::Everlasting urls(catalogs({"/System/Library/AssetsV2/com_apple_MobileAsset_MetalToolchain",
                                                      "/private/var/MobileAsset/AssetsV2/com_apple_MobileAsset_MetalToolchain"}));
    return *urls;
}

const std::vector<URL>& XcodeComponentAssetScanner::livePredictiveModelAssetCatalogURLs() {
    static const platform::Everlasting urls(catalogs({"/System/Library/AssetsV2/com_apple_MobileAsset_UAF_FM_CodeLM",
                                                      "/private/var/MobileAsset/AssetsV2/com_apple_MobileAsset_UAF_FM_CodeLM"}));
    return *urls;
}

XcodeComponentAssetScanResult<std::vector<URL>> XcodeComponentAssetScanner::assetDirectories(const std::vector<URL>& catalogURLs) {
    std::map<std::string, URL> byPath;
    std::vector<std::string> incomplete;
    for (const URL& catalog : catalogURLs) {
        // A missing catalog is skipped silently, since the asset may never have been downloaded.
        // Only a directory that exists but cannot be listed marks the scan incomplete.
        if (!fs::isDirectory(catalog.path())) continue;
        auto names = fs::listDirectory(catalog.path());
        if (!names) {
            incomplete.push_back(catalog.path());
            continue;
        }
        for (const std::string& name : names.value()) {
            if (name.empty() || name.front() == '.') continue;
            const URL entry = catalog.appendingPathComponent(name);
            if (entry.pathExtension() != "asset") continue;
            // The map keyed by resolved path collapses an asset reached through two catalogs or
            // through a link into one entry. It also returns the folders in path order.
            const URL resolved = entry.resolvingSymlinksInPath().standardized();
            byPath.emplace(resolved.path(), resolved);
        }
    }
    XcodeComponentAssetScanResult<std::vector<URL>> result;
    for (auto& [path, url] : byPath) result.value.push_back(url);
    result.incompletePaths = sortedUnique(std::move(incomplete));
    return result;
}

std::optional<plist::Value> XcodeComponentAssetScanner::assetProperties(const URL& asset) {
    // Reads at most maxAssetInfoSize bytes. Any read or parse failure yields no properties.
    auto bytes = fs::readFile(asset.appendingPathComponent("Info.plist").path(), maxAssetInfoSize);
    if (!bytes) return std::nullopt;
    auto info = plist::parse(bytes.value());
    if (!info || !info->asDictionary()) return std::nullopt;
    const plist::Value& properties = (*info)["MobileAssetProperties"];
    if (!properties.asDictionary()) return std::nullopt;
    return properties;
}

std::optional<std::int64_t> XcodeComponentAssetScanner::allocatedSize(const URL& asset) {
    if (!fs::isDirectory(asset.path())) return std::nullopt;
    // Hidden files are skipped, so they add nothing to the total.
    fs::DirectoryEnumerator enumerator(asset.path(), {.recursive = true, .skipsHiddenFiles = true});
    bool anyFailed = false;
    bool anyCounted = false;
    std::int64_t total = 0;
    while (const fs::DirectoryEnumerator::Entry* entry = enumerator.next()) {
        if (entry->type != fs::FileType::regular) continue;
        auto status = enumerator.status();
        auto size = status ? FileSizeCalculator::sizeInfo(status.value(), false, true) : std::nullopt;
        // One file whose status cannot be read makes the whole size unknown rather than an
        // undercount.
        if (!status) {
            anyFailed = true;
            continue;
        }
        if (!size) continue;
        anyCounted = true;
        // A zero-byte file still counts as counted, but only positive sizes are added.
        if (size->allocatedBytes >= 1) total = satAdd(total, size->allocatedBytes);
    }
    // An asset with no countable regular file, such as an empty folder, gets no size rather than
    // 0.
    if (enumerator.hadError() || anyFailed || !anyCounted) return std::nullopt;
    return total;
}

std::optional<std::string> XcodeComponentAssetScanner::firstStringValue(const plist::Value& properties,
                                                                        const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        const plist::Value& value = properties[key];
        // Keys are tried in order. A blank string moves on to the next key, while the first number
        // is returned as text even if its conversion came out empty.
        if (const std::string* s = value.stringPointer()) {
            std::string trimmed = text::trimmed(*s);
            if (!trimmed.empty()) return trimmed;
        } else if (value.type() == plist::Type::integer || value.type() == plist::Type::real) {
            return numberText(value);
        }
    }
    return std::nullopt;
}

XcodeComponentAssetScanResult<std::vector<XcodeMetalToolchain>> XcodeComponentAssetScanner::discoverMetalToolchains() const {
    auto folders = assetDirectories(metalAssetCatalogURLs_);
    std::vector<std::string> incomplete = folders.incompletePaths;
    std::vector<XcodeMetalToolchain> toolchains;
    for (const URL& folder : folders.value) {
        auto properties = assetProperties(folder);
        // A folder still yields a toolchain when its properties or size are missing. It is only
        // listed as incomplete, possibly twice, and the duplicate is removed by sortedUnique
        // below.
        if (!properties) incomplete.push_back(folder.path());
        auto size = allocatedSize(folder);
        if (!size) incomplete.push_back(folder.path());
        toolchains.push_back({.status = Status::installed,
                              .rawStatus = "installed",
                              .buildVersion = firstStringValue(properties.value_or(plist::Value(plist::Value::Dictionary{})),
                                                               {"Build", "BuildVersion", "_Build"}),
                              .toolchainIdentifier = "asset:" + folder.lastPathComponent(),
                              .assetURL = folder,
                              .toolchainSearchURL = std::nullopt,
                              .sizeBytes = size,
                              .hasTrustedLocation = false});
    }
    // Sorts by build version, falling back to the identifier. localizedStandardCompare reads digit
    // runs by value, so in descending order "10A" comes before "9B".
    auto key = [](const XcodeMetalToolchain& t) { return t.buildVersion.value_or(t.toolchainIdentifier.value_or("MetalToolchain")); };
    std::stable_sort(toolchains.begin(), toolchains.end(), [&](const auto& a, const auto& b) {
        return text::localizedStandardCompare(key(a), key(b)) == text::ComparisonResult::orderedDescending;
    });
    return {.value = std::move(toolchains), .incompletePaths = sortedUnique(std::move(incomplete))};
}

XcodeComponentAssetScanResult<XcodePredictiveCodeCompletionModel>
XcodeComponentAssetScanner::discoverPredictiveCodeCompletionModel() const {
    auto folders = assetDirectories(predictiveModelAssetCatalogURLs_);
    std::vector<std::string> incomplete = folders.incompletePaths;
    // No asset folder means not installed. A catalog that could not be listed is still reported as
    // incomplete.
    if (folders.value.empty()) {
        return {.value = {.status = Status::notInstalled, .version = std::nullopt, .sizeBytes = std::nullopt},
                .incompletePaths = sortedUnique(std::move(incomplete))};
    }
    std::optional<std::string> version;
    for (const URL& folder : folders.value) {
        auto properties = assetProperties(folder);
        if (!properties) {
            incomplete.push_back(folder.path());
            continue;
        }
        // The highest version across all readable assets wins. An asset with no version key is
        // skipped without marking it incomplete.
        auto candidate = firstStringValue(*properties, {"ContentVersion", "Version", "Build", "_ContentVersion"});
        // Versions compare with digit runs by value, so "10" is newer than "9".
        if (candidate && (!version || text::localizedStandardCompare(*candidate, *version) == text::ComparisonResult::orderedDescending))
            version = candidate;
    }
    bool everySized = true;
    std::int64_t sum = 0;
    for (const URL& folder : folders.value) {
        auto size = allocatedSize(folder);
        if (!size) {
            incomplete.push_back(folder.path());
            everySized = false;
            continue;
        }
        sum = satAdd(sum, *size);
    }
    std::optional<std::int64_t> sizeBytes;
    // The total is reported only when every asset was sized and the sum is positive. For example,
    // sizes 100 and unknown give no size.
    if (everySized && sum >= 1) sizeBytes = sum;
    return {.value = {.status = Status::installed, .version = version, .sizeBytes = sizeBytes},
            .incompletePaths = sortedUnique(std::move(incomplete))};
}

}  // namespace pelko
